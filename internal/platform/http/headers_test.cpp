/*
 * Checks header name capitalisation and the lookup, replace and delete rules of Headers. The
 * Headers tests each start from a fresh Sample(), so changes made in one don't reach another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/http/http.h"

namespace crv::http {
namespace {

using ::testing::ElementsAre;

TEST(CanonicalHeaderNameTest, CapitalisesEachHyphenatedWord) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x-corvanth-raw-sha256", "X-Corvanth-Raw-Sha256"},
      {"CONTENT-SECURITY-POLICY", "Content-Security-Policy"},
      {"etag", "Etag"},
      {"www-authenticate", "Www-Authenticate"},
      {"a--b-", "A--B-"},
      {"x-1abc", "X-1abc"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderName(in), want) << in;
}

// Origin appears twice, in different case and with Accept between, so the tests can tell
// case-blind matching from exact matching and see whether order survives a change.
Headers Sample() {
  Headers h;
  h.Add("Origin", "a");
  h.Add("Accept", "text/html");
  h.Add("origin", "b");
  h.Add("Cookie", "c=1");
  return h;
}

TEST(HeadersTest, LookupIgnoresCaseAndKeepsOrder) {
  Headers h = Sample();
  EXPECT_EQ(h.Get("ORIGIN"), "a");
  EXPECT_THAT(h.Values("Origin"), ElementsAre("a", "b"));
  EXPECT_EQ(h.Count("origin"), 2u);
  EXPECT_TRUE(h.Has("cookie"));
  EXPECT_FALSE(h.Has("Authorization"));
  // Get gives an empty string for an absent field, so only Has and Count can show the difference
  // once an empty one is added below.
  EXPECT_EQ(h.Get("Authorization"), "");
  EXPECT_TRUE(h.Values("Authorization").empty());
  // A field given with an empty value is still present.
  h.Add("Authorization", "");
  EXPECT_TRUE(h.Has("authorization"));
  EXPECT_EQ(h.Count("authorization"), 1u);
}

TEST(HeadersTest, SetReplacesEveryFieldAtTheFirstOnesPlace) {
  Headers h = Sample();
  h.Set("ORIGIN", "z");
  // Four fields less the second origin leaves three.
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h.fields()[0], (Headers::Field{"ORIGIN", "z"}));
  EXPECT_EQ(h.fields()[1].name, "Accept");
  EXPECT_EQ(h.fields()[2].name, "Cookie");
  // With no X-New to replace, Set appends at the end.
  h.Set("X-New", "1");
  EXPECT_EQ(h.fields().back(), (Headers::Field{"X-New", "1"}));
}

TEST(HeadersTest, DelRemovesEveryFieldOfTheName) {
  Headers h = Sample();
  h.Del("origin");
  EXPECT_FALSE(h.Has("Origin"));
  EXPECT_EQ(h.size(), 2u);
  // Deleting an absent name must leave the list as it was.
  h.Del("missing");
  EXPECT_EQ(h.size(), 2u);
}

}  // namespace
}  // namespace crv::http
