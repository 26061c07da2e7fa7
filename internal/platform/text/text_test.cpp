/*
 * Table-driven checks of the escaping and parsing functions: each test lists inputs beside the
 * exact result and loops over them. Strings holding a NUL are built with an explicit length,
 * because a plain literal would end at the NUL. Error cases look only at ok(), so the wording of
 * the messages is not pinned here.
 */
#include "internal/platform/text/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace crv::text {
namespace {

TEST(EscapeHTML, FiveCharactersOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain 数学 text", "plain 数学 text"},
      {"<a href=\"x\">Tom & Jerry's</a>",
       "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"},
      {"&amp;", "&amp;amp;"},  // already-escaped text is escaped again
      {"`=/\\\n\t", "`=/\\\n\t"},
      {std::string("a\0b\xFF", 4), std::string("a\0b\xFF", 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeHTML(c.in), c.out);
}

TEST(EscapePathSegment, KeepsOnlyTheSafeSet) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-_.~$&+:=@", "AZaz09-_.~$&+:=@"},
      {"a b/c?d#e%f", "a%20b%2Fc%3Fd%23e%25f"},
      {"!'()*,;[]", "%21%27%28%29%2A%2C%3B%5B%5D"},
      {"数学", "%E6%95%B0%E5%AD%A6"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.out);
}

// Decoding is strict about the two characters after a "%": "/%%41" fails because the first "%" is
// followed by "%4", even though "%41" alone is a valid escape.
TEST(UnescapePath, DecodesEscapesAndRejectsBadOnes) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // nullopt: error
  };
  const Case cases[] = {
      {"", ""},
      {"/crv/a.html", "/crv/a.html"},
      {"/subjects/%E6%95%B0%e5%ad%a6", "/subjects/数学"},
      {"/a+b", "/a+b"},  // "+" is not a space in a path
      {"/a%2Fb", "/a/b"},
      {"/%00", std::string("/\0", 2)},
      {"/%252F", "/%2F"},  // decoded once only
      {"/%", std::nullopt},
      {"/%4", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%4g", std::nullopt},
      {"/%%41", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::string> got = UnescapePath(c.in);
    if (c.out) {
      // ASSERT leaves the test at once, so *got is not read from an error result.
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.message();
      EXPECT_EQ(*got, *c.out) << c.in;
    } else {
      EXPECT_FALSE(got.ok()) << c.in;
    }
  }
}

// Pairs are split before they are decoded, which is why "na+me%3D=x" keeps an "=" inside the name
// and "x=%26%3B" stays one pair.
TEST(ParseQuery, PairsInOrder) {
  struct Case {
    std::string in;
    std::vector<QueryPair> out;
  };
  const Case cases[] = {
      {"", {}},
      {"&&", {}},
      {"a=1", {{"a", "1"}}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"&a=1&&b&", {{"a", "1"}, {"b", ""}}},
      {"q=", {{"q", ""}}},
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"q=a+b%20c%2B", {{"q", "a b c+"}}},
      {"na+me%3D=x", {{"na me=", "x"}}},
      {"s=%E6%95%B0%e5%ad%a6", {{"s", "数学"}}},
      {"x=%26%3B", {{"x", "&;"}}},  // escaped separators are data
      {"?a=1", {{"?a", "1"}}},
  };
  for (const Case& c : cases) {
    Result<std::vector<QueryPair>> got = ParseQuery(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.message();
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

// One bad pair fails the whole input: "a=1&b=%" gives an error, not the good first pair.
TEST(ParseQuery, Errors) {
  const char* bad[] = {"a=1;b=2", ";",     "a;b",   "a=1&b=;", "a=%",
                       "a=%2",    "a=%G1", "%zz=1", "a=1&b=%", "ok=1&a=%x1"};
  for (const char* in : bad) EXPECT_FALSE(ParseQuery(in).ok()) << in;
}

}  // namespace
}  // namespace crv::text
