/*
 * Runs a table of targets through ParseTarget, comparing the error code first and then the path
 * and raw query. The rows cover the accepted forms, escapes that must be decoded exactly once, and
 * targets that must be refused.
 */
#include <gtest/gtest.h>

#include "internal/platform/http/request_target.h"

namespace crv::http {
namespace {

TEST(ParseTargetTest, SplitsAndDecodesThePathOnly) {
  struct Case {
    std::string target;
    TargetError error;
    std::string path;
    std::string query;
  };
  using std::string_literals::operator""s;
  // The s suffix on "/a\0b" keeps all four characters; built from a plain literal, the string
  // would stop at the NUL.
  const std::vector<Case> cases = {
      {"/", TargetError::kNone, "/", ""},
      {"/a%20b?x=%20&y=+", TargetError::kNone, "/a b", "x=%20&y=+"},
      {"/a+b", TargetError::kNone, "/a+b", ""},
      {"/a?b?c", TargetError::kNone, "/a", "b?c"},
      {"/?", TargetError::kNone, "/", ""},
      {"/%2e%2E//x/", TargetError::kNone, "/..//x/", ""},  // decoded once, never cleaned
      {"/%252F", TargetError::kNone, "/%2F", ""},
      {"/%5C", TargetError::kNone, "/\\", ""},
      {"/a%00b", TargetError::kNone, "/a\0b"s, ""},
      {"/x?%zz", TargetError::kNone, "/x", "%zz"},  // the query is not decoded here
      {"http://host:8080/p%41?q=1", TargetError::kNone, "/pA", "q=1"},
      {"http://host", TargetError::kNone, "/", ""},
      {"http://host?q", TargetError::kNone, "/", "q"},
      {"*", TargetError::kNone, "*", ""},
      {"/%", TargetError::kBadEscape, "", ""},
      {"/%4", TargetError::kBadEscape, "", ""},
      {"/%4g", TargetError::kBadEscape, "", ""},
      {"/%%41", TargetError::kBadEscape, "", ""},
      {"", TargetError::kMalformed, "", ""},
      {"a/b", TargetError::kMalformed, "", ""},
      {"://x/", TargetError::kMalformed, "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.target);
    ParsedTarget got;
    // A wrong code ends the whole test here, so later rows are not run.
    ASSERT_EQ(ParseTarget(tc.target, &got), tc.error);
    // A bad escape can leave the output partly filled, so refused targets are compared by code
    // alone.
    if (tc.error != TargetError::kNone) continue;
    EXPECT_EQ(got.path, tc.path);
    EXPECT_EQ(got.raw_query, tc.query);
  }
}

}  // namespace
}  // namespace crv::http
