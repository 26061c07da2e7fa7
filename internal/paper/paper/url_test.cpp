/*
 * Checks ParseUrlReference through its result alone: a table of references with the parts expected
 * from each, a list of texts that must fail with the exact error message, and one input whose
 * decoded bytes are compared. Each table runs in a loop inside a single test, and its assertions
 * print the input text, so a failure names its row. The check of ok() comes before the fields are
 * read.
 */
#include "internal/paper/paper/url.h"

#include <gtest/gtest.h>

namespace crv::paper {
namespace {

TEST(ParseUrlReference, Components) {
  // Rows are filled by position, so the order of these fields matters. The bools tell an absent
  // part from an empty one: "?" expects query true with empty text, "" expects false.
  struct Case {
    const char* text;
    const char* scheme;
    bool authority;
    bool userinfo;
    const char* host;
    const char* path;
    bool query;
    const char* query_text;
    bool fragment;
    const char* fragment_text;
  };
  const Case cases[] = {
      {"", "", false, false, "", "", false, "", false, ""},
      {"#", "", false, false, "", "", false, "", true, ""},
      {"#sec-1", "", false, false, "", "", false, "", true, "sec-1"},
      {"#a%20b%2Fc", "", false, false, "", "", false, "", true, "a b/c"},
      {"#a#b", "", false, false, "", "", false, "", true, "a#b"},
      {"260101-001-abcdef.html", "", false, false, "", "260101-001-abcdef.html", false, "", false, ""},
      {"260101-001-abcdef.html#x?y", "", false, false, "", "260101-001-abcdef.html", false, "", true, "x?y"},
      {"a%2Fb?", "", false, false, "", "a/b", true, "", false, ""},
      {"a?x=%41#f", "", false, false, "", "a", true, "x=%41", true, "f"},
      {"a.css%20x", "", false, false, "", "a.css x", false, "", false, ""},
      {"a+b", "", false, false, "", "a+b", false, "", false, ""},
      {"./a", "", false, false, "", "./a", false, "", false, ""},
      {"./a:b", "", false, false, "", "./a:b", false, "", false, ""},
      {"https://example.org/x", "https", true, false, "example.org", "/x", false, "", false, ""},
      {"HTTP://Example.org", "http", true, false, "Example.org", "", false, "", false, ""},
      {"http:/x", "http", false, false, "", "/x", false, "", false, ""},
      {"http://", "http", true, false, "", "", false, "", false, ""},
      {"http://u:p@h:8080/x", "http", true, true, "h", "/x", false, "", false, ""},
      {"http://@h", "http", true, true, "h", "", false, "", false, ""},
      {"http://[::1]:80/", "http", true, false, "[::1]", "/", false, "", false, ""},
      {"//host/p", "", true, false, "host", "/p", false, "", false, ""},
      {"///p", "", true, false, "", "/p", false, "", false, ""},
      {"mailto:a@b", "mailto", false, false, "", "a@b", false, "", false, ""},
      {"a+b-c.d:x", "a+b-c.d", false, false, "", "x", false, "", false, ""},
      {"?", "", false, false, "", "", true, "", false, ""},
  };
  for (const Case& c : cases) {
    Result<UrlReference> r = ParseUrlReference(c.text);
    // Ends the whole test at the first rejected row, so later rows are not run.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
    EXPECT_EQ(r->scheme, c.scheme) << c.text;
    EXPECT_EQ(r->has_authority, c.authority) << c.text;
    EXPECT_EQ(r->has_userinfo, c.userinfo) << c.text;
    EXPECT_EQ(r->host, c.host) << c.text;
    EXPECT_EQ(r->path, c.path) << c.text;
    EXPECT_EQ(r->has_query, c.query) << c.text;
    EXPECT_EQ(r->query, c.query_text) << c.text;
    EXPECT_EQ(r->has_fragment, c.fragment) << c.text;
    EXPECT_EQ(r->fragment, c.fragment_text) << c.text;
  }
}

TEST(ParseUrlReference, Invalid) {
  // "1a:b" fails on its first character, "a_b:c" on a later one, and "8o" on the port's digit
  // check.
  const char* cases[] = {
      "%", "a%", "a%2", "a%zz", "a%2g", "#%", "#x%4",  // malformed escapes, also in fragments
      "a?%x",                                          // and in queries
      ":x", "1a:b", "a b:c", "a_b:c",                  // colon in a first segment that is no scheme
      "http://[::1", "http://[::1]x", "http://h:8o/",  // bad IP literal or port
  };
  for (const char* text : cases) {
    Result<UrlReference> r = ParseUrlReference(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.message(), "invalid URL") << text;
  }
}

TEST(ParseUrlReference, DecodesToRawBytes) {
  Result<UrlReference> r = ParseUrlReference("%00%ff%E4%B8%AD");
  ASSERT_TRUE(r.ok());
  // The explicit length 5 is needed because the literal starts with a NUL, where a plain C string
  // would end.
  EXPECT_EQ(r->path, std::string("\0\xff\xe4\xb8\xad", 5));
}

}  // namespace
}  // namespace crv::paper
