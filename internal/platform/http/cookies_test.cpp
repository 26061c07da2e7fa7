/*
 * Pins the text formats on both sides of the cookie code: a table pairs Cookie header lines with
 * the cookies ReadCookies must return, in order, and two exact strings fix what FormatSetCookie
 * writes. Each table row builds its own Headers, so rows share no state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/http/http.h"

namespace crv::http {
namespace {

TEST(ReadCookiesTest, ParsesEveryCookieHeaderAndSkipsInvalidPairs) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<Cookie> want;
  };
  const std::vector<Case> cases = {
      {{"a=1; b=2", "c=3"}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {{"  a=1  ;;  b=2;"}, {{"a", "1"}, {"b", "2"}}},
      {{"crv_session=\"tok\""}, {{"crv_session", "tok"}}},
      {{"flag"}, {{"flag", ""}}},
      {{"e="}, {{"e", ""}}},
      {{"=x; a=1"}, {{"a", "1"}}},              // empty name
      {{"a(b=1; c d=2; ok=3"}, {{"ok", "3"}}},  // names that are not tokens
      {{"a=b c; d=e,f; g=h\\i; j=\"k; l=ok"},
       {{"l", "ok"}}},              // values outside the cookie-value set
      {{"a=\"in\"side\""}, {}},     // a quote inside the value
      {{"x=1=2"}, {{"x", "1=2"}}},  // only the first "=" splits
      {{"__Host-crv_session=t1; __Host-crv_session=t2"},
       {{"__Host-crv_session", "t1"}, {"__Host-crv_session", "t2"}}},
      {{}, {}},
  };
  for (const Case& tc : cases) {
    Headers h;
    // A reader that looked beyond Cookie headers would return an extra a=1 here, which even the
    // row without lines would catch.
    h.Add("X-Other", "a=1");
    for (const std::string& line : tc.lines) h.Add("cookie", line);
    // The row without lines has no lines[0], so its failure label falls back to an empty string.
    EXPECT_EQ(ReadCookies(h), tc.want) << (tc.lines.empty() ? "" : tc.lines[0]);
  }
}

TEST(FormatSetCookieTest, WritesTheSessionCookieShape) {
  EXPECT_EQ(FormatSetCookie({"crv_session", "abc", 604800, false}),
            "crv_session=abc; Path=/; Max-Age=604800; HttpOnly; SameSite=Strict");
  // Max-Age=0 must still be written out, since it is what deletes the cookie.
  EXPECT_EQ(FormatSetCookie({"__Host-crv_session", "", 0, true}),
            "__Host-crv_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict");
}

}  // namespace
}  // namespace crv::http
