// End-to-end tests of Server over loopback sockets, with a small raw-socket client so that
// the exact bytes on the wire (framing, header names, closes) are visible.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/http/http.h"
#include "internal/platform/http/raw_client_testing.h"

namespace crv::http {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_util::RawClient;

// A Server listening on an ephemeral loopback port, served from a background thread.
class TestServer {
 public:
  // Binds to port 0, so the system picks a free port and tests never compete for a fixed one. The
  // constructor returns only after the listening callback has reported the real address, so a
  // client can connect as soon as the object exists.
  explicit TestServer(Handler handler, ServerOptions options = {})
      : server_(std::move(handler), std::move(options)) {
    std::promise<std::string> bound;
    std::future<std::string> address = bound.get_future();
    // Started in the constructor body rather than the initializer list, because the thread uses
    // server_, done_ and result_, and all of them must be constructed by then.
    thread_ = std::thread([this, &bound] {
      result_ =
          server_.ListenAndServe("127.0.0.1:0", [&bound](std::string a) { bound.set_value(a); });
      // Set only after result_ has been assigned, so a test can see that serving ended without
      // joining the thread.
      done_.set_value();
    });
    std::string a = address.get();
    port_ = std::stoi(a.substr(a.rfind(':') + 1));
  }
  // Shutdown makes ListenAndServe return, and without that the join would block. It also runs when
  // a test has already shut the server down, and the joinable check covers tests where Wait() has
  // already joined the thread.
  ~TestServer() {
    (void)server_.Shutdown(Clock::now() + std::chrono::seconds(2));
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  Server& server() { return server_; }
  // Waits for ListenAndServe to return and gives its result.
  Status Wait() {
    // The join also makes the serving thread's write to result_ visible here. It can be done only
    // once per object, and it blocks until something else, such as Shutdown, ends the serving.
    thread_.join();
    return result_;
  }
  // Waits on a shared future, which is not used up by waiting, so this can be called repeatedly
  // and before Wait().
  bool ServingEndedWithin(milliseconds timeout) {
    return done_future_.wait_for(timeout) == std::future_status::ready;
  }

 private:
  Server server_;
  std::thread thread_;
  std::promise<void> done_;
  // Members are initialized in declaration order, so done_ has to stay above this line.
  std::shared_future<void> done_future_ = done_.get_future().share();
  Status result_;
  int port_ = 0;
};

// The path goes in unescaped, so tests can send broken escapes as they are. Every field in `extra`
// must end with its own CRLF, because the CRLF added last is the blank line that ends the header
// block.
std::string Get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extra) + "\r\n";
}

// Answers with the method and the decoded path.
void EchoPath(Request& r, ResponseWriter& w) {
  w.headers().Set("Content-Type", "text/plain");
  w.Write(r.method + " " + r.path);
}

TEST(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestServer s(EchoPath);
  RawClient c(s.port());
  ASSERT_TRUE(c.connected());
  c.Send(Get("/one"));
  RawClient::Response a = c.ReadResponse();
  c.Send(Get("/two%20x"));
  RawClient::Response b = c.ReadResponse();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "GET /one");
  // HTTP/1.1 connections persist by default, so a kept-alive answer needs no Connection field.
  EXPECT_EQ(a.Header("Connection"), "<absent>");
  EXPECT_EQ(b.body, "GET /two x");
  // Two pipelined requests in one write are both answered in order.
  c.Send(Get("/three") + Get("/four"));
  // Both requests can reach the server in a single read. Bytes that follow the first request must
  // therefore be kept and parsed as the second one, not thrown away with the first.
  EXPECT_EQ(c.ReadResponse().body, "GET /three");
  EXPECT_EQ(c.ReadResponse().body, "GET /four");
}

TEST(ServerTest, ConnectionPersistenceFollowsVersionAndConnectionFields) {
  struct Case {
    std::string name;
    std::string request;
    bool kept_alive;
    std::string connection;  // Connection field of the answer
  };
  // The default depends on the version: 1.1 stays open unless told to close, 1.0 closes unless
  // asked to keep alive, and in that case the answer has to confirm it. A handler can also force
  // the close by setting the field itself.
  const std::vector<Case> cases = {
      {"HTTP/1.1", Get("/"), true, "<absent>"},
      {"HTTP/1.1 asking to close", Get("/", "Connection: close\r\n"), false, "close"},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", false, "close"},
      {"HTTP/1.0 asking to keep alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true,
       "keep-alive"},
      {"handler closing", Get("/close"), false, "close"},
  };
  TestServer s([](Request& r, ResponseWriter& w) {
    if (r.path == "/close") w.headers().Set("Connection", "close");
    w.Write("ok");
  });
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawClient c(s.port());
    c.Send(tc.request);
    RawClient::Response r = c.ReadResponse();
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.Header("Connection"), tc.connection);
    // The header alone proves little, so the behaviour is checked too: either a second request is
    // answered on the same socket, or the server really closes it.
    if (tc.kept_alive) {
      c.Send(Get("/"));
      EXPECT_EQ(c.ReadResponse().body, "ok");
    } else {
      EXPECT_TRUE(c.ClosedWithin(milliseconds(3000)));
    }
  }
}

TEST(ServerTest, AClientThatDoesNotReadItsAnswerIsCutAtTheWriteLimit) {
  // 32 MiB, or 33554432 bytes. It has to be more than the socket buffers on both sides can absorb,
  // otherwise the server could finish writing without ever being blocked by the client.
  constexpr size_t kAnswer = 32 << 20;
  ServerOptions o;
  o.write_timeout = milliseconds(300);
  TestServer s([](Request&, ResponseWriter& w) { w.Write(std::string(kAnswer, 'a')); }, o);
  RawClient c(s.port());
  c.Send(Get("/"));
  // Once the answer starts arriving the write phase has begun; from then on the client
  // reads nothing for well over the write limit.
  ASSERT_TRUE(c.WaitReadable(milliseconds(30000)));
  // Four times the write limit of 300 ms, so the limit has expired by the time the client looks at
  // the socket again.
  std::this_thread::sleep_for(milliseconds(1200));
  // Whatever the socket buffers held arrives, then the connection ends short of the answer.
  EXPECT_TRUE(c.ClosedWithin(milliseconds(5000))) << c.pending().size() << " bytes received";
  EXPECT_LT(c.pending().size(), kAnswer);
}

TEST(ServerTest, RequestCarriesTargetPartsHeadersInOrderAndPeer) {
  // A promise can be fulfilled only once, so this handler relies on the test sending exactly one
  // request.
  std::promise<Request> seen;
  TestServer s([&](Request& r, ResponseWriter& w) {
    // The request belongs to the server and is inspected here after the handler has returned, so
    // the wanted fields are copied out. The body is left behind.
    Request copy;
    copy.method = r.method;
    copy.target = r.target;
    copy.path = r.path;
    copy.raw_query = r.raw_query;
    copy.headers = r.headers;
    copy.content_length = r.content_length;
    copy.remote_address = r.remote_address;
    seen.set_value(std::move(copy));
    w.WriteHeader(204);
  });
  RawClient c(s.port());
  c.Send(
      "GET /a%2Fb/%E4%B8%AD?x=%41&y=1+2 HTTP/1.1\r\nHost: test\r\nOrigin: https://one\r\n"
      "cookie: a=1\r\nORIGIN: https://two\r\nCookie: b=2\r\n\r\n");
  EXPECT_EQ(c.ReadResponse().status, 204);
  Request r = seen.get_future().get();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/a%2Fb/%E4%B8%AD?x=%41&y=1+2");
  // The path is fully decoded: %2F becomes an ordinary slash and %E4%B8%AD becomes three UTF-8
  // bytes. The query below keeps its escapes and its plus sign, so decoding it is left to whoever
  // parses it.
  EXPECT_EQ(r.path, "/a/b/\xE4\xB8\xAD");
  EXPECT_EQ(r.raw_query, "x=%41&y=1+2");
  // Lookup ignores case, so "Origin" also finds the field sent as "ORIGIN", and repeated fields
  // come back in the order they arrived.
  EXPECT_THAT(r.headers.Values("Origin"), ElementsAre("https://one", "https://two"));
  EXPECT_THAT(r.headers.Values("Cookie"), ElementsAre("a=1", "b=2"));
  // Host, Origin, cookie, ORIGIN and Cookie: repeated fields are stored separately, not merged,
  // which makes index 2 the first cookie field.
  ASSERT_EQ(r.headers.size(), 5u);
  EXPECT_EQ(r.headers.fields()[2].name, "cookie");  // as sent
  // No Content-Length is reported as an empty optional, which keeps it distinct from a declared
  // length of 0.
  EXPECT_FALSE(r.content_length.has_value());
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // client's port after the colon differs from run to run.
  EXPECT_EQ(r.remote_address.rfind("127.0.0.1:", 0), 0u) << r.remote_address;
}

TEST(ServerTest, AnswerHeaderNamesAreCanonicalOnTheWire) {
  TestServer s([](Request&, ResponseWriter& w) {
    // Canonical form has a capital at the start of each hyphen-separated part and lower case
    // elsewhere, whatever case the handler used.
    w.headers().Set("x-corvanth-raw-sha256", "abc");
    w.headers().Set("CONTENT-SECURITY-POLICY", "default-src 'none'");
    // Two spellings of one name: both values must survive as separate lines, in the order they
    // were added.
    w.headers().Add("link", "<a>");
    w.headers().Add("Link", "<b>");
    // The value holds a CRLF followed by what looks like another field. The check below requires
    // only that no line on the wire starts with Set-Cookie; it does not fix what happens to the
    // rest of the value.
    w.headers().Set("X-Injected", "a\r\nSet-Cookie: evil=1");
    w.Write("x");
  });
  RawClient c(s.port());
  c.Send(Get("/"));
  RawClient::Response r = c.ReadResponse();
  EXPECT_THAT(r.head, HasSubstr("\r\nX-Corvanth-Raw-Sha256: abc\r\n"));
  EXPECT_THAT(r.head, HasSubstr("\r\nContent-Security-Policy: default-src 'none'\r\n"));
  EXPECT_THAT(r.head, HasSubstr("\r\nLink: <a>\r\nLink: <b>\r\n"));
  EXPECT_THAT(r.head, Not(HasSubstr("\r\nSet-Cookie")));
  // The handler never sets a length, so the server derives it from the one byte written.
  EXPECT_EQ(r.Header("Content-Length"), "1");
}

TEST(ServerTest, HeadAnswersCarryNoBodyEvenWhenTheHandlerWritesOne) {
  TestServer s([](Request&, ResponseWriter& w) {
    w.headers().Set("Content-Type", "text/css");
    w.Write("body{}");
  });
  RawClient c(s.port());
  c.Send("HEAD /site.css HTTP/1.1\r\nHost: t\r\n\r\n");
  // The flag tells the client not to wait for the announced six bytes, since a HEAD answer
  // describes a body that never follows.
  RawClient::Response h = c.ReadResponse(/*head_request=*/true);
  EXPECT_EQ(h.status, 200);
  // The length of "body{}", the same value a GET of this resource would carry.
  EXPECT_EQ(h.Header("Content-Length"), "6");
  EXPECT_EQ(h.Header("Content-Type"), "text/css");
  // Had a body been sent, it would now be taken for the start of the next answer.
  c.Send(Get("/next"));
  RawClient::Response g = c.ReadResponse();
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, "body{}");
}

// Answers every refused request through the callback, as an application with base headers
// and a JSON error body would.
ServerOptions WithProtocolErrors(std::vector<std::pair<int, std::string>>* seen) {
  ServerOptions o;
  // The callback keeps the raw pointer and runs while the server handles a connection, so the
  // vector must outlive the server. Tests declare it before the TestServer and look at it only
  // after an answer has arrived.
  o.on_protocol_error = [seen](int status, std::string_view message, ResponseWriter& w) {
    // The message comes as a string_view, so it is copied into a string to remain usable after the
    // callback returns.
    seen->emplace_back(status, std::string(message));
    w.headers().Set("X-Content-Type-Options", "nosniff");
    w.headers().Set("Content-Type", "application/json; charset=utf-8");
    w.WriteHeader(status);
    w.Write("{\"error\":\"" + std::string(message) + "\"}\n");
  };
  return o;
}

// A request whose header block (request line through the blank line) is exactly `size` bytes.
std::string RequestWithHeaderBlockOf(size_t size) {
  std::string head = "GET /big HTTP/1.1\r\nHost: t\r\nX-Pad: ";
  std::string tail = "\r\n\r\n";
  // The fixed text takes 35 + 4 bytes, so a size of 16384 gets 16345 padding characters. A size
  // below 39 would wrap the unsigned subtraction and ask for an enormous string.
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

TEST(ServerTest, RequestsTheHttpLayerRefusesGetTheCallbackAnswerAndAClose) {
  struct Case {
    std::string name;
    std::string request;
    int status;           // expected answer status
    std::string message;  // message given to the callback; empty: the handler answered
  };
  // The size limit is inclusive: 16384 bytes pass and 16385 do not. The endless line never sends
  // its blank line, so it must be refused on size alone. Host must appear exactly once on
  // HTTP/1.1, counted without regard to case; HTTP/1.0 may omit it but not repeat it, and an empty
  // value counts as present.
  const std::vector<Case> cases = {
      {"header block at the limit", RequestWithHeaderBlockOf(16 * 1024), 200, ""},
      {"header block one byte over", RequestWithHeaderBlockOf(16 * 1024 + 1), 431,
       "Request header fields too large"},
      {"endless header line", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'), 431,
       "Request header fields too large"},
      {"bad escape in path", Get("/a%zz"), 400, "Invalid path"},
      {"truncated escape in path", Get("/a%4"), 400, "Invalid path"},
      {"bad escape survives a query", Get("/%G0?x=1"), 400, "Invalid path"},
      {"garbage request line", "hello there\r\n\r\n", 400, "Bad request"},
      {"header without colon", "GET / HTTP/1.1\r\nHost t\r\n\r\n", 400, "Bad request"},
      {"unknown protocol version", "GET / HTTP/2.0\r\nHost: t\r\n\r\n", 400, "Bad request"},
      {"relative target", Get("index.html"), 400, "Bad request"},
      {"transfer coding other than chunked",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n", 400, "Bad request"},
      {"length and chunked together",
       "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       400, "Bad request"},
      {"two different lengths",
       "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
       "Bad request"},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", 400,
       "Missing or repeated Host header"},
      {"Host twice", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", 400,
       "Missing or repeated Host header"},
      {"Host twice on HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400,
       "Missing or repeated Host header"},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200, ""},
      {"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 200, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<std::pair<int, std::string>> seen;
    TestServer s(EchoPath, WithProtocolErrors(&seen));
    RawClient c(s.port());
    c.Send(tc.request);
    RawClient::Response r = c.ReadResponse();
    // Without a parsed answer the remaining checks mean nothing, and ASSERT leaves the whole test,
    // not just this case.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, tc.status);
    // These are the accepted requests: EchoPath answered them, so the callback must not have run
    // and the connection need not close.
    if (tc.message.empty()) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, "{\"error\":\"" + tc.message + "\"}\n");
    // The callback does not set this field. The server adds it, because after a refused request it
    // cannot rely on where the next one would start.
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(c.ClosedWithin(milliseconds(3000)));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(tc.status, tc.message));
  }
}

TEST(ServerTest, WithoutCallbackRefusalsAreAnsweredInPlainText) {
  TestServer s(EchoPath);
  RawClient c(s.port());
  // A percent sign with no digits after it is a truncated escape. The default answer is the same
  // message the callback would receive, followed by a newline.
  c.Send(Get("/%"));
  RawClient::Response r = c.ReadResponse();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Invalid path\n");
}

TEST(ServerTest, TimeLimitsCloseSlowAndIdleConnections) {
  ServerOptions o;
  // The two limits are far apart, 300 ms against 1500 ms, so the time at which a connection closes
  // shows which of them was applied.
  o.read_header_timeout = milliseconds(300);
  o.idle_timeout = milliseconds(1500);
  TestServer s(EchoPath, o);

  // Headers that never finish are cut at the header limit, with an answer saying so.
  RawClient slow(s.port());
  Clock::time_point start = Clock::now();
  slow.Send("GET / HTTP/1.1\r\nHost: t\r\n");
  RawClient::Response cut = slow.ReadResponse(false, milliseconds(3000));
  // Slightly less than the 300 ms limit, because the connection was opened just before `start` was
  // taken and its time may already have been running.
  EXPECT_GE(Clock::now() - start, milliseconds(250));
  EXPECT_EQ(cut.status, 408);
  EXPECT_EQ(cut.Header("Connection"), "close");
  EXPECT_TRUE(slow.ClosedWithin(milliseconds(3000)));

  // A connection that never sends anything gets the header limit as well.
  RawClient silent(s.port());
  // Only the close is checked here, not whether an answer comes first.
  EXPECT_TRUE(silent.ClosedWithin(milliseconds(3000)));

  // A kept-alive connection is closed after the idle time, not after the header time.
  RawClient idle(s.port());
  idle.Send(Get("/"));
  ASSERT_EQ(idle.ReadResponse().status, 200);
  start = Clock::now();
  EXPECT_TRUE(idle.ClosedWithin(milliseconds(5000)));
  // 1000 ms lies between the two limits. Closing by the header limit would come after about 300 ms
  // and fail here, while the idle limit of 1500 ms passes with room to spare.
  EXPECT_GE(Clock::now() - start, milliseconds(1000));
}

TEST(ServerTest, AKeptAliveConnectionGetsTheFullHeaderTimeOnceItsRequestStarts) {
  ServerOptions o;
  o.read_header_timeout = milliseconds(1000);
  o.idle_timeout = milliseconds(10000);
  TestServer s(EchoPath, o);
  RawClient c(s.port());
  c.Send(Get("/first"));
  ASSERT_EQ(c.ReadResponse().status, 200);
  // If the header time ran from the end of the previous answer, it would expire during this pause
  // at 1000 ms. It must start with the first byte of the next request, which then needs only about
  // 200 ms of it.
  std::this_thread::sleep_for(milliseconds(1300));  // idle, longer than the header limit
  c.Send("GET /second HTTP/1.1\r\n");
  std::this_thread::sleep_for(milliseconds(200));
  c.Send("Host: t\r\n\r\n");
  EXPECT_EQ(c.ReadResponse().body, "GET /second");
}

TEST(ServerTest, ASlowHandlerDoesNotStallOtherConnections) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  TestServer s([&](Request& r, ResponseWriter& w) {
    if (r.path == "/slow") {
      // Fulfilled once, since a single /slow request is sent. It tells the test that the handler
      // is really running before the fast clients start.
      entered.set_value();
      released.wait();
    }
    w.Write(r.path);
  });
  RawClient slow(s.port());
  slow.Send(Get("/slow"));
  entered.get_future().wait();
  // Each round opens a new connection, so accepting, reading and handling must all go on while the
  // slow handler is blocked.
  for (int i = 0; i < 3; ++i) {
    RawClient fast(s.port());
    fast.Send(Get("/fast"));
    RawClient::Response r = fast.ReadResponse(false, milliseconds(2000));
    EXPECT_EQ(r.body, "/fast");
  }
  // The checks in the loop do not leave the test when they fail, so this line is reached and the
  // handler is not still blocked when the server is destroyed.
  release.set_value();
  EXPECT_EQ(slow.ReadResponse().body, "/slow");
}

TEST(ServerTest, ConcurrentClientsEachGetTheirOwnAnswers) {
  constexpr int kClients = 12;
  constexpr int kRequests = 15;
  TestServer s([](Request& r, ResponseWriter& w) {
    Result<std::string> body = r.body.ReadAll(1 << 16);
    w.Write(r.path + "|" + (body.ok() ? *body : body.message()));
  });
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      RawClient c(s.port());
      for (int j = 0; j < kRequests; ++j) {
        std::string path = "/c" + std::to_string(i) + "/r" + std::to_string(j);
        // Lengths run from 0 to 14 * 97 = 1358 bytes, well inside the handler's 65536, and each
        // client has its own letter from 'a' to 'l'. A body delivered to the wrong connection
        // would therefore show up.
        std::string body(static_cast<size_t>(j * 97), static_cast<char>('a' + i));
        c.Send("POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
        // Client threads only count matches in an atomic. The single check after the joins expects
        // 12 * 15 = 180.
        if (c.ReadResponse().body == path + "|" + body) ++good;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(good.load(), kClients * kRequests);
}

TEST(ServerTest, ManyBlockedHandlersStillLeaveRoomForMore) {
  constexpr int kBlocked = 12;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  ServerOptions o;
  // Twelve blocked handlers are six times this minimum, so the fast request can be answered only
  // if the server adds workers when the existing ones are busy.
  o.min_workers = 2;
  TestServer s(
      [&](Request& r, ResponseWriter& w) {
        if (r.path == "/block") {
          ++entered;
          released.wait();
        }
        w.Write("ok");
      },
      o);
  std::vector<std::unique_ptr<RawClient>> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    blocked.push_back(std::make_unique<RawClient>(s.port()));
    blocked.back()->Send(Get("/block"));
  }
  RawClient fast(s.port());
  fast.Send(Get("/fast"));
  EXPECT_EQ(fast.ReadResponse(false, milliseconds(3000)).body, "ok");
  // All the handlers wait on copies of one shared state, so one call frees them together.
  release.set_value();
  for (auto& c : blocked) EXPECT_EQ(c->ReadResponse().body, "ok");
  EXPECT_EQ(entered.load(), kBlocked);
}

// Reads the whole body and answers with it.
void EchoBody(Request& r, ResponseWriter& w) {
  // The bodies sent to this handler here are at most 100 bytes, far below the 1 MiB limit. A
  // failed read turns into a 400 carrying the error text.
  Result<std::string> body = r.body.ReadAll(1 << 20);
  if (!body.ok()) {
    w.WriteHeader(400);
    w.Write(body.message());
    return;
  }
  w.Write(*body);
}

TEST(ServerTest, BodiesArriveWithLengthOrChunkedFraming) {
  TestServer s([](Request& r, ResponseWriter& w) {
    std::string framing = r.has_transfer_encoding
                              ? "chunked"
                              : "length " + std::to_string(r.content_length.value_or(0));
    // The limit of 8 MiB leaves room for the 3 MiB body sent last, so no case here is cut by it.
    Result<std::string> body = r.body.ReadAll(8 << 20);
    w.Write(framing + ":" + (body.ok() ? *body : body.message()));
  });
  RawClient c(s.port());
  c.Send("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(c.ReadResponse().body, "length 5:hello");
  // Two chunks, of 5 bytes "hello" and 6 bytes " world", then the zero-size chunk that ends the
  // body. The handler must see the joined text with no framing in it.
  c.Send(
      "POST /b HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
      "world\r\n0\r\n\r\n");
  EXPECT_EQ(c.ReadResponse().body, "chunked:hello world");
  // A large body, sent in pieces, on the same connection.
  std::string big(3 << 20, 'z');
  c.Send("POST /c HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) +
         "\r\n\r\n");
  // The first 1000 bytes go out alone and the pause keeps them apart from the rest, so the server
  // has to go on collecting a body that is only partly there.
  c.Send(big.substr(0, 1000));
  std::this_thread::sleep_for(milliseconds(50));
  c.Send(big.substr(1000));
  RawClient::Response r = c.ReadResponse();
  EXPECT_EQ(r.body, "length 3145728:" + big);
}

TEST(ServerTest, ReadAllStopsOneByteAfterTheLimit) {
  std::promise<std::pair<size_t, bool>> seen;
  TestServer s([&](Request& r, ResponseWriter& w) {
    Result<std::string> body = r.body.ReadAll(4096);
    // A failed read is recorded as size 0, which the check for 4097 below would reject, so an
    // error cannot pass for a cut body.
    seen.set_value({body.ok() ? body->size() : 0, r.body.finished()});
    w.Write("done");
  });
  RawClient c(s.port());
  c.Send("POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n" +
         std::string(5000, 'a'));
  RawClient::Response r = c.ReadResponse();
  EXPECT_EQ(r.body, "done");
  auto [size, finished] = seen.get_future().get();
  // Going one byte past the limit lets a caller tell an oversized body from one that fits exactly:
  // any size above 4096 means too long. Here 5000 - 4097 = 903 bytes stay unread.
  EXPECT_EQ(size, 4097u);
  EXPECT_FALSE(finished);
  // The rest of the body was left unread, so the connection does not carry another request.
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(c.ClosedWithin(milliseconds(3000)));
}

TEST(ServerTest, ExpectContinueIsAnsweredOnlyWhenTheHandlerReads) {
  TestServer s([](Request& r, ResponseWriter& w) {
    if (r.path == "/refuse") {
      w.WriteHeader(413);
      w.Write("too large");
      return;
    }
    EchoBody(r, w);
  });
  {
    RawClient c(s.port());
    c.Send("POST /read HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    // The interim answer is exactly 25 bytes, 21 for the status line text and 4 for the two CRLFs.
    // The client holds its body back until this arrives, so it shows that the handler's read
    // triggered it.
    EXPECT_EQ(c.ReadExactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
    c.Send("hello");
    RawClient::Response r = c.ReadResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    // The body was read to its end, so the connection stays usable.
    EXPECT_EQ(r.Header("Connection"), "<absent>");
  }
  {
    RawClient c(s.port());
    c.Send("POST /refuse HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    RawClient::Response r = c.ReadResponse();
    // The first thing received is the final status, so no 100 was sent before it. The announced
    // five bytes were never sent or read, and the connection must close because the server cannot
    // tell whether they will still come.
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(c.ClosedWithin(milliseconds(3000)));
  }
}

TEST(ServerTest, UnreadBodyClosesTheConnectionAfterAnIntactAnswer) {
  struct Case {
    std::string name;
    size_t read;  // bytes the handler reads
    bool kept_alive;
  };
  const std::vector<Case> cases = {
      {"nothing read", 0, false},
      {"part read", 10, false},
      {"all read", 200000, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestServer s([&](Request& r, ResponseWriter& w) {
      // ReadAll goes one byte past its limit at most, so the middle case takes no more than 11
      // bytes. With a limit of 200000 the whole body is consumed.
      if (tc.read > 0) (void)r.body.ReadAll(tc.read);
      w.Write(std::string(100000, 'r'));
    });
    RawClient c(s.port());
    c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 200000\r\n\r\n" +
           std::string(200000, 'b'));
    RawClient::Response r = c.ReadResponse();
    EXPECT_EQ(r.status, 200);
    // Closing a socket that still has unread input can make TCP reset the connection and destroy
    // data on its way to the client. Getting all 100000 bytes shows that the answer survives the
    // close.
    EXPECT_EQ(r.body.size(), 100000u);
    if (tc.kept_alive) {
      c.Send(Get("/again"));
      EXPECT_EQ(c.ReadResponse().status, 200);
    } else {
      EXPECT_EQ(r.Header("Connection"), "close");
      EXPECT_TRUE(c.ClosedWithin(milliseconds(3000)));
    }
  }
}

TEST(ServerTest, BodyFailuresReachTheHandlerByKind) {
  struct Case {
    std::string name;
    std::string head;
    std::string body;
    bool close_write;  // client closes its side after the body
    BodyError want;
    int answer;  // status on the wire: the handler's 400, or 408 when a time limit cut the body
    // These defaults, like the 20 s used in some rows, are longer than the 5 s the test waits for
    // the handler. Only the limit a row shortens can therefore produce its timeout.
    milliseconds read_timeout = milliseconds(10000);
    milliseconds preread_timeout = milliseconds(10000);
    // Bodies declared longer than this are streamed to the handler. The 100-byte bodies below fit
    // by default, so rows that want streaming lower it.
    size_t preread = 64 * 1024;
  };
  // With a preread of 4, the 10 bytes sent already cover it, so the 500 ms limit is met and the
  // 1000 ms request limit cuts the body. With a preread of 50 the same 10 bytes fall short, and
  // the short limit applies. In the chunk row "a" announces 10 bytes but only 3 follow.
  const std::vector<Case> cases = {
      {"connection closed before the length", "Content-Length: 100", std::string(10, 'x'), true,
       BodyError::kEndedEarly, 400},
      {"connection closed inside a chunk", "Transfer-Encoding: chunked", "a\r\nabc", true,
       BodyError::kEndedEarly, 400},
      {"connection closed inside a streamed body", "Content-Length: 100", std::string(10, 'x'),
       true, BodyError::kEndedEarly, 400, milliseconds(10000), milliseconds(10000), 4},
      {"body stalls past the request limit", "Content-Length: 100", std::string(10, 'x'), false,
       BodyError::kTimedOut, 408, milliseconds(500)},
      {"small body stalls past the short limit", "Content-Length: 100", std::string(10, 'x'), false,
       BodyError::kTimedOut, 408, milliseconds(20000), milliseconds(500)},
      {"streamed body stalls past the request limit", "Content-Length: 100", std::string(10, 'x'),
       false, BodyError::kTimedOut, 408, milliseconds(1000), milliseconds(500), 4},
      {"streamed body stalls in its first bytes past the short limit", "Content-Length: 100",
       std::string(10, 'x'), false, BodyError::kTimedOut, 408, milliseconds(20000),
       milliseconds(500), 50},
      // The client is asked for its body only once the handler reads, and the short limit
      // runs from then on.
      {"body after 100 Continue stalls past the short limit",
       "Content-Length: 100\r\nExpect: 100-continue", std::string(10, 'x'), false,
       BodyError::kTimedOut, 408, milliseconds(20000), milliseconds(500)},
      {"malformed chunk size", "Transfer-Encoding: chunked", "zz\r\nabc\r\n0\r\n\r\n", false,
       BodyError::kMalformed, 400},
      // A chunk header that never ends is not gathered in memory without bound.
      {"endless chunk extension", "Transfer-Encoding: chunked", "1;" + std::string(200000, 'a'),
       false, BodyError::kMalformed, 400},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::promise<std::pair<BodyError, BodyError>> seen;
    ServerOptions o;
    o.read_timeout = tc.read_timeout;
    o.body_preread_timeout = tc.preread_timeout;
    o.body_preread_bytes = tc.preread;
    TestServer s(
        [&](Request& r, ResponseWriter& w) {
          Result<std::string> first = r.body.ReadAll(1000);
          char byte;
          // Reading again after a failure must report the same kind of error, not an end of body
          // or a fresh wait.
          Result<size_t> again = r.body.Read(&byte, 1);  // errors are sticky
          seen.set_value({BodyErrorOf(first.status()), BodyErrorOf(again.status())});
          // The handler answers 400 in every row. For the rows that expect 408 the server replaces
          // that status, since a time limit ended the request.
          w.WriteHeader(400);
        },
        o);
    RawClient c(s.port());
    c.Send("POST / HTTP/1.1\r\nHost: t\r\n" + tc.head + "\r\n\r\n" + tc.body);
    // Only the sending side is closed: the server sees the end of input while the client can still
    // read the answer.
    if (tc.close_write) c.ShutdownWrite();
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto [first, again] = future.get();
    EXPECT_EQ(first, tc.want);
    EXPECT_EQ(again, tc.want);
    RawClient::Response r = c.ReadResponse();
    // The row with Expect gets its interim 100 first, so the final answer is the next one.
    if (r.status == 100) r = c.ReadResponse();
    EXPECT_EQ(r.status, tc.answer);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(c.ClosedWithin(milliseconds(3000)));
  }
}

// A body declared longer than the preread reaches its handler unread, so a client that
// waits for the answer before sending it is refused at once rather than cut at a limit.
TEST(ServerTest, AHandlerCanRefuseALongBodyBeforeAnyOfItArrives) {
  // The handler answers without touching the body, and the client has sent none of it. If the
  // server waited for body bytes before calling the handler, this answer would be late or would be
  // a timeout.
  TestServer s([](Request&, ResponseWriter& w) { w.WriteHeader(413); });
  RawClient c(s.port());
  c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n");
  RawClient::Response r = c.ReadResponse(false, milliseconds(3000));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.Header("Connection"), "close");
}

// Only a body longer than the preread needs a streaming place: with the one place
// held by a stalled upload, another upload waits for it, while requests with small bodies
// and plain GETs are served at once.
TEST(ServerTest, StreamedBodiesWaitForAPlaceWithoutHoldingUpOthers) {
  // With a preread of 16 the 100-byte uploads have to be streamed, while the 5-byte login does
  // not. One of the two workers is held by the first upload, so the second upload must wait
  // without occupying the other.
  ServerOptions o;
  o.max_body_streams = 1;
  o.body_preread_bytes = 16;
  o.min_workers = 1;
  o.max_workers = 2;
  std::atomic<int> streams_started{0};
  TestServer s(
      [&](Request& r, ResponseWriter& w) {
        // Counts handler calls for uploads, which shows whether a waiting upload has reached its
        // handler.
        if (r.path == "/upload") ++streams_started;
        if (r.method == "POST") {
          EchoBody(r, w);
          return;
        }
        EchoPath(r, w);
      },
      o);
  const std::string upload_head = "POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n";
  RawClient first(s.port());
  // Half of the body is more than the 16-byte preread, so the handler starts, then blocks on the
  // missing 50 bytes and keeps the only streaming place.
  first.Send(upload_head + std::string(50, 'a'));
  std::this_thread::sleep_for(milliseconds(200));
  RawClient second(s.port());
  second.Send(upload_head + std::string(100, 'b'));  // all of it, but no place yet
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(streams_started.load(), 1);

  RawClient small(s.port());
  small.Send("POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(small.ReadResponse(false, milliseconds(3000)).body, "hello");
  RawClient page(s.port());
  page.Send(Get("/page"));
  EXPECT_EQ(page.ReadResponse(false, milliseconds(3000)).body, "GET /page");
  // A zero timeout only polls. The second upload must still be unanswered although requests that
  // arrived after it have been served.
  EXPECT_FALSE(second.WaitReadable(milliseconds(0)));

  // Completing the first body ends its handler and frees the place, and the second upload then
  // proceeds without sending anything more.
  first.Send(std::string(50, 'a'));
  EXPECT_EQ(first.ReadResponse().body, std::string(100, 'a'));
  EXPECT_EQ(second.ReadResponse().body, std::string(100, 'b'));
  EXPECT_EQ(streams_started.load(), 2);
}

// A streamed request that finds no free place within its whole-request limit is cut there.
TEST(ServerTest, ARequestWaitingTooLongForAStreamingPlaceGets408) {
  ServerOptions o;
  o.max_body_streams = 1;
  o.body_preread_bytes = 16;
  o.read_timeout = milliseconds(800);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  TestServer s(
      [&](Request& r, ResponseWriter& w) {
        // The atomic increment gives the value 1 to exactly one call, so only the first handler
        // blocks.
        if (++calls == 1) released.wait();  // holds the only place without reading further
        EchoBody(r, w);
      },
      o);
  const std::string upload =
      "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x');
  RawClient holder(s.port());
  holder.Send(upload);
  // Gives the first upload time to take the place before the second one arrives.
  std::this_thread::sleep_for(milliseconds(200));
  RawClient waiter(s.port());
  waiter.Send(upload);
  RawClient::Response r = waiter.ReadResponse(false, milliseconds(5000));
  EXPECT_EQ(r.status, 408);
  EXPECT_TRUE(waiter.ClosedWithin(milliseconds(3000)));
  // The waiter was refused while still queued, so its handler never ran.
  EXPECT_EQ(calls.load(), 1);
  // Frees the first handler before the server is destroyed at the end of the scope. The objects
  // the handler refers to are declared before the server and so outlive it.
  release.set_value();
}

// Connections beyond the cap are told so at once instead of waiting unserved.
TEST(ServerTest, ConnectionsBeyondTheCapAreAnswered503AndClosed) {
  std::vector<std::pair<int, std::string>> seen;
  ServerOptions o = WithProtocolErrors(&seen);
  o.max_connections = 3;
  TestServer s(EchoPath, o);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawClient>(s.port()));
    held.back()->Send(Get("/held"));
    // Waiting for each answer makes sure the server has taken the connection before the next one
    // is opened. The sockets stay open and idle, and idle connections still count towards the cap
    // of 3.
    ASSERT_EQ(held.back()->ReadResponse().status, 200);
  }
  RawClient over(s.port());
  over.Send(Get("/over"));
  RawClient::Response r = over.ReadResponse(false, milliseconds(3000));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.body, "{\"error\":\"Too many connections\"}\n");
  EXPECT_TRUE(over.ClosedWithin(milliseconds(3000)));
  // A place that frees up is taken by the next connection.
  held.pop_back();
  // The server has to notice the closed socket before its place is free, and the pause allows for
  // that.
  std::this_thread::sleep_for(milliseconds(200));
  RawClient next(s.port());
  next.Send(Get("/next"));
  EXPECT_EQ(next.ReadResponse().body, "GET /next");
}

TEST(ServerTest, ClientsThatStallTheirBodiesDoNotHoldUpOthers) {
  ServerOptions o;
  // With a single worker, one POST handler blocked on its 98 missing bytes would hold up every
  // other request. The page can be served only if short bodies are collected before a worker is
  // given the request.
  o.min_workers = 1;
  o.max_workers = 1;
  TestServer s(
      [](Request& r, ResponseWriter& w) {
        if (r.method == "POST") {
          EchoBody(r, w);
          return;
        }
        EchoPath(r, w);
      },
      o);
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<RawClient>(s.port()));
    stalled.back()->Send("POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nab");
  }
  std::this_thread::sleep_for(milliseconds(100));
  RawClient c(s.port());
  c.Send(Get("/page"));
  RawClient::Response r = c.ReadResponse(false, milliseconds(3000));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "GET /page");
}

TEST(ServerTest, AbandonDropsTheConnectionWithoutAnAnswer) {
  TestServer s([](Request&, ResponseWriter& w) {
    // A status is chosen first, to show that Abandon discards even an answer that has been
    // started.
    w.WriteHeader(200);
    w.Abandon();
  });
  RawClient c(s.port());
  c.Send(Get("/"));
  EXPECT_TRUE(c.ClosedWithin(milliseconds(3000)));
  // Not a single byte arrived, not even a status line.
  EXPECT_EQ(c.pending(), "");
  // The server keeps serving.
  RawClient d(s.port());
  d.Send(Get("/"));
  EXPECT_TRUE(d.ClosedWithin(milliseconds(3000)));
}

TEST(ServerTest, ShutdownClosesIdleConnectionsAtOnce) {
  TestServer s(EchoPath);
  RawClient idle(s.port());
  idle.Send(Get("/"));
  ASSERT_EQ(idle.ReadResponse().status, 200);
  RawClient never_spoke(s.port());
  // Allows the server to accept the second connection, which sends nothing, so that Shutdown has
  // it to close.
  std::this_thread::sleep_for(milliseconds(50));

  Clock::time_point start = Clock::now();
  Status st = s.server().Shutdown(Clock::now() + std::chrono::seconds(5));
  EXPECT_TRUE(st.ok()) << st.message();
  // The deadline is 5 s away, so returning within 2 s shows that Shutdown did not wait for the
  // idle clients to leave.
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  // An orderly stop is reported as its own status, which callers test with IsServerClosed. Wait
  // joins the thread here, so the destructor later skips its join.
  EXPECT_TRUE(IsServerClosed(s.Wait()));
  EXPECT_TRUE(idle.ClosedWithin(milliseconds(1000)));
  EXPECT_TRUE(never_spoke.ClosedWithin(milliseconds(1000)));
  // A new connection is refused because the listening socket is gone.
  EXPECT_FALSE(RawClient(s.port()).connected());
}

// Connections that arrive just as a stop begins: a stop may queue work on a connection
// before the connection's own task has started, and the stop must still end at once.
TEST(ServerTest, ShutdownIsPromptForConnectionsArrivingAsItBegins) {
  int slow = 0;
  // The overlap between connecting and stopping depends on timing, so it is tried many times with
  // a fresh server each round.
  for (int round = 0; round < 100; ++round) {
    TestServer s(EchoPath);
    std::atomic<bool> stop{false};
    std::thread clients([&] {
      while (!stop) RawClient c(s.port());  // connect, then close at once
    });
    std::this_thread::sleep_for(milliseconds(5));
    const Clock::time_point start = Clock::now();
    Status st = s.server().Shutdown(Clock::now() + std::chrono::seconds(3));
    // A round counts as slow if Shutdown fails or takes more than half of its 3 s deadline. A wait
    // that ends only at the deadline is thus caught.
    if (!st.ok() || Clock::now() - start > milliseconds(1500)) ++slow;
    // The clients stop only after Shutdown has returned, so connection attempts continue
    // throughout the stop. The thread uses the server and the flag by reference and must be joined
    // before either goes out of scope.
    stop = true;
    clients.join();
  }
  EXPECT_EQ(slow, 0);
}

TEST(ServerTest, ShutdownLetsARequestInProgressFinish) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer s([&](Request&, ResponseWriter& w) {
    entered.set_value();
    released.wait();
    w.Write("finished");
  });
  RawClient c(s.port());
  c.Send(Get("/"));
  entered.get_future().wait();

  // Shutdown blocks until the request is done, so it needs its own thread. The async policy
  // guarantees one; a deferred call would not run until get().
  auto shutdown = std::async(std::launch::async, [&] {
    return s.server().Shutdown(Clock::now() + std::chrono::seconds(10));
  });
  // The listener closes at once and serving ends, while the request still runs.
  EXPECT_TRUE(s.ServingEndedWithin(milliseconds(2000)));
  EXPECT_FALSE(RawClient(s.port()).connected());
  // A timeout is the wanted result: Shutdown is still waiting for the handler, well within its 10
  // s.
  EXPECT_EQ(shutdown.wait_for(milliseconds(200)), std::future_status::timeout);

  release.set_value();
  RawClient::Response r = c.ReadResponse();
  EXPECT_EQ(r.body, "finished");
  // The client asked for a persistent connection and the handler set nothing, so the server adds
  // this because it is stopping.
  EXPECT_EQ(r.Header("Connection"), "close");
  ASSERT_EQ(shutdown.wait_for(milliseconds(3000)), std::future_status::ready);
  EXPECT_TRUE(shutdown.get().ok());
  EXPECT_TRUE(IsServerClosed(s.Wait()));
}

TEST(ServerTest, ShutdownReturnsAtTheDeadlineWhenAHandlerIsStuck) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Held by pointer so the test can destroy the server at a chosen moment, after the handler has
  // been released.
  auto s = std::make_unique<TestServer>([&](Request&, ResponseWriter& w) {
    entered.set_value();
    released.wait();
    w.Write("late");
  });
  RawClient c(s->port());
  c.Send(Get("/"));
  entered.get_future().wait();

  Clock::time_point start = Clock::now();
  Status st = s->server().Shutdown(Clock::now() + milliseconds(300));
  Clock::duration took = Clock::now() - start;
  // Reaching the deadline with work left is an error, unlike the orderly stop in the other tests.
  // The two time bounds show that Shutdown used the 300 ms it was given and did not wait for the
  // handler.
  EXPECT_FALSE(st.ok());
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_TRUE(c.ClosedWithin(milliseconds(1000)));
  // The connection is dropped with no partial answer, and the "late" text written afterwards has
  // nowhere to go.
  EXPECT_EQ(c.pending(), "");

  // Let the stuck worker go before the server object ends, so nothing outlives the test.
  release.set_value();
  // The handler still has to wake up and return after set_value, and it uses the server's writer
  // while doing so.
  std::this_thread::sleep_for(milliseconds(200));
  s.reset();
}

TEST(ServerTest, ListenFailuresAreErrorsWithTheReason) {
  TestServer running(EchoPath);
  struct Case {
    std::string address;
    std::string message_part;
  };
  // The first row takes the port that `running` is holding. 99999 is above 65535, the highest
  // port, and an IPv6 address without brackets leaves it unclear where the port begins.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + std::to_string(running.port()), "Address already in use"},
      {"127.0.0.1", "invalid address"},
      {"127.0.0.1:99999", "invalid address"},
      {"::1:80", "invalid address"},
      {"192.0.2.1:0", "bind"},  // not an address of this machine
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.address);
    Server server(EchoPath);
    // Called on the test's own thread, since each of these calls must fail and return instead of
    // serving.
    Status st = server.ListenAndServe(tc.address);
    EXPECT_FALSE(st.ok());
    // A failure to listen must not look like an orderly stop, or a caller would take a broken
    // start for a normal exit.
    EXPECT_FALSE(IsServerClosed(st));
    EXPECT_THAT(st.message(), HasSubstr(tc.message_part));
  }
  // Shutdown before serving: ListenAndServe reports the orderly stop at once.
  Server stopped(EchoPath);
  // A deadline of "now" is enough, because there are no connections to wait for. The stop is
  // remembered, so a later ListenAndServe returns instead of starting to serve.
  EXPECT_TRUE(stopped.Shutdown(Clock::now()).ok());
  EXPECT_TRUE(IsServerClosed(stopped.ListenAndServe("127.0.0.1:0")));
}

}  // namespace
}  // namespace crv::http
