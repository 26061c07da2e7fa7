/*
 * Checks the exact bytes SerializeResponse produces for answers that small handler lambdas write
 * into a ResponseWriter. Each table row pairs a handler and a WireFraming with the full expected
 * text, so field order and blank lines count as well. The generated Date depends on the clock, so
 * it is matched by pattern and then cut out by WithoutDate before the comparison. Separate tests
 * cover a Date set by the handler, which is fixed and can be compared whole, and WantsClose.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "internal/platform/http/response_wire.h"

namespace crv::http {
namespace {

// The wire text without its Date line, which changes every second.
std::string WithoutDate(std::string wire) {
  size_t at = wire.find("\r\nDate: ");
  // The erased range starts after the line break before "Date" and takes in the one that ends the
  // line. The count is (end + 2) - (at + 2), which shortens to end - at.
  if (at != std::string::npos) wire.erase(at + 2, wire.find("\r\n", at + 2) - at);
  return wire;
}

TEST(SerializeResponseTest, FramesTheBufferedAnswer) {
  struct Case {
    std::string name;
    std::function<void(ResponseWriter&)> handler;
    WireFraming framing;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing written is an empty 200",
       [](ResponseWriter&) {},
       {},
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"Write implies 200",
       [](ResponseWriter& w) {
         // Set in lower case to show that the name goes out in canonical form.
         w.headers().Set("content-type", "text/plain");
         w.Write("hi");
       },
       {},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi"},
      {"first status wins, later header changes are not sent",
       [](ResponseWriter& w) {
         w.headers().Set("Location", "/login");
         // The headers are copied at this call, so Location is sent while X-Late, set afterwards,
         // is not; the 500 is ignored because a status is already recorded.
         w.WriteHeader(303);
         w.WriteHeader(500);
         w.headers().Set("X-Late", "1");
       },
       {},
       "HTTP/1.1 303 See Other\r\nLocation: /login\r\nContent-Length: 0\r\n\r\n"},
      {"the real length replaces the handler's framing headers",
       [](ResponseWriter& w) {
         w.headers().Set("Content-Length", "999");
         w.headers().Set("Transfer-Encoding", "chunked");
         w.Write("ab");
       },
       {},
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"},
      {"HEAD keeps the length the handler announced",
       [](ResponseWriter& w) { w.headers().Set("Content-Length", "42"); },
       {.head = true},
       "HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n"},
      {"HEAD drops a body the handler wrote but keeps its length",
       [](ResponseWriter& w) { w.Write("abc"); },
       {.head = true},
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"},
      {"HEAD without body or length announces none",
       [](ResponseWriter&) {},
       {.head = true},
       "HTTP/1.1 200 OK\r\n\r\n"},
      {"204 never carries a body",
       [](ResponseWriter& w) {
         w.WriteHeader(204);
         // The writer still stores this byte; it is the serializer that leaves out both the body
         // and its length for 204.
         w.Write("x");
       },
       {},
       "HTTP/1.1 204 No Content\r\n\r\n"},
      {"closing connection",
       [](ResponseWriter& w) { w.WriteHeader(404); },
       {.keep_alive = false},
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0 keep-alive is announced",
       [](ResponseWriter&) {},
       {.http10 = true},
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"unknown status code",
       [](ResponseWriter& w) { w.WriteHeader(599); },
       {},
       "HTTP/1.1 599 status code 599\r\nContent-Length: 0\r\n\r\n"},
      {"invalid names dropped, line breaks in values neutralised",
       [](ResponseWriter& w) {
         w.headers().Add("Bad Name", "1");
         w.headers().Add("", "2");
         w.headers().Add("X-Split", "a\r\nInjected: yes");
       },
       {},
       "HTTP/1.1 200 OK\r\nX-Split: a  Injected: yes\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh writer for each row, since its first status and its body would otherwise carry over.
    ResponseWriter w;
    tc.handler(w);
    std::string wire = SerializeResponse(w, tc.framing);
    // Must run on the untouched text, before WithoutDate removes the line being matched.
    EXPECT_THAT(wire,
                ::testing::ContainsRegex(
                    "\r\nDate: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT\r\n"));
    EXPECT_EQ(WithoutDate(wire), tc.want);
  }
}

// The lower-case "date" must stop a second Date from being generated. It comes before
// Content-Length because copied fields precede the generated ones.
TEST(SerializeResponseTest, AHandlerDateIsKept) {
  ResponseWriter w;
  w.headers().Set("date", "Thu, 01 Jan 2026 00:00:00 GMT");
  EXPECT_EQ(SerializeResponse(w, {}),
            "HTTP/1.1 200 OK\r\nDate: Thu, 01 Jan 2026 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n");
}

// Name and value both differ in case from what WantsClose looks for, and a writer without the
// field must give false.
TEST(WantsCloseTest, SeesTheHandlersConnectionClose) {
  ResponseWriter keep;
  EXPECT_FALSE(WantsClose(keep));
  ResponseWriter close;
  close.headers().Set("connection", "Close");
  EXPECT_TRUE(WantsClose(close));
}

}  // namespace
}  // namespace crv::http
