/*
 * Checks the URL splitter through tables of inputs and expected pieces. Each row runs on its own
 * with no shared state, and the input text is streamed into most checks so that a failure names
 * its row. Accepted references, refused references, bare authorities and host forms have separate
 * tests, because the parser leaves host forms unchecked and reports every refusal with the same
 * message.
 */
#include "internal/platform/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

namespace crv::url {
namespace {

TEST(ParseUrlReference, Components) {
  // There is no column for the port, which the second table below covers, and `userinfo` only says
  // whether an "@" was seen; its text is compared in the SplitAuthority test.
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
  // Several rows pin the order of the cuts. In "#x?y" the "?" comes after the "#", so it stays in
  // the fragment and no query is reported. "mailto:a@b" has no "//", so its "@" stays in the path.
  // "///p" has an authority that is present but empty, and the third slash begins the path.
  const Case cases[] = {
      {"", "", false, false, "", "", false, "", false, ""},
      {"#", "", false, false, "", "", false, "", true, ""},
      {"#sec-1", "", false, false, "", "", false, "", true, "sec-1"},
      {"#a%20b%2Fc", "", false, false, "", "", false, "", true, "a b/c"},
      {"#a#b", "", false, false, "", "", false, "", true, "a#b"},
      {"260101-001-abcdef.html", "", false, false, "", "260101-001-abcdef.html", false, "", false,
       ""},
      {"260101-001-abcdef.html#x?y", "", false, false, "", "260101-001-abcdef.html", false, "",
       true, "x?y"},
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
    // ASSERT leaves the whole test at the first refused row, so the lines below never read the
    // value of a failed Result; the EXPECT lines let the remaining rows run.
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
  for (const auto& [text, has_port, port] : {std::tuple{"http://h/", false, ""},
                                             {"http://h:/", true, ""},
                                             {"http://h:8080", true, "8080"},
                                             {"http://[::1]:1/", true, "1"}}) {
    Result<UrlReference> r = ParseUrlReference(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r->has_port, has_port) << text;
    EXPECT_EQ(r->port, port) << text;
  }
}

TEST(ParseUrlReference, Invalid) {
  // The scheme rows fail at different points: ":x" because nothing precedes the colon, "1a:b" on
  // its first character, "a b:c" and "a_b:c" on a later one.
  const char* cases[] = {
      "%",
      "a%",
      "a%2",
      "a%zz",
      "a%2g",
      "#%",
      "#x%4",  // malformed escapes, also in fragments
      "a?%x",  // and in queries
      ":x",
      "1a:b",
      "a b:c",
      "a_b:c",  // colon in a first segment that is no scheme
      "http://[::1",
      "http://[::1]x",
      "http://h:8o/",  // bad IP literal or port
  };
  for (const char* text : cases) {
    Result<UrlReference> r = ParseUrlReference(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.message(), "invalid URL") << text;
  }
}

TEST(SplitAuthority, Pieces) {
  struct Case {
    const char* text;
    bool ok;
    bool userinfo;
    const char* user;
    const char* host;
    bool port;
    const char* port_text;
  };
  // In "[::1]]:1" the first "]" closes the literal and the second stands where only ":" may
  // follow. "[]" is accepted because the split looks only at delimiters; IsIPLiteral is what turns
  // down an empty inside.
  const Case cases[] = {
      {"", true, false, "", "", false, ""},
      {"host", true, false, "", "host", false, ""},
      {"host:", true, false, "", "host", true, ""},
      {"host:8080", true, false, "", "host", true, "8080"},
      {"a:b:80", true, false, "", "a:b", true, "80"},  // the last colon
      {"u:p@h:1", true, true, "u:p", "h", true, "1"},
      {"a@b@c", true, true, "a@b", "c", false, ""},  // the last "@"
      {"[::1]", true, false, "", "[::1]", false, ""},
      {"[::1]:443", true, false, "", "[::1]", true, "443"},
      {"[]", true, false, "", "[]", false, ""},
      {"[::1", false, false, "", "", false, ""},
      {"[::1]x", false, false, "", "", false, ""},
      {"[::1]]:1", false, false, "", "", false, ""},
  };
  for (const Case& c : cases) {
    std::optional<Authority> a = SplitAuthority(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    // A refused row has no pieces to compare; its remaining columns are only filler.
    if (!a) continue;
    EXPECT_EQ(a->has_userinfo, c.userinfo) << c.text;
    EXPECT_EQ(a->userinfo, c.user) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->has_port, c.port) << c.text;
    EXPECT_EQ(a->port, c.port_text) << c.text;
  }
}

TEST(HostForms, RegNameAndIPLiteral) {
  // A dotted IPv4 address needs no case of its own, since digits and dots are ordinary name
  // characters.
  for (const char* ok : {"", "example.org", "a-b_c~d", "x!$&'()*+,;=", "%41b", "127.0.0.1"}) {
    EXPECT_TRUE(IsRegName(ok)) << ok;
  }
  // "\xC3\xA9" is well-formed UTF-8 but still refused: bytes beyond ASCII have to be written as
  // escapes.
  for (const char* bad : {"a b", "a:b", "a/b", "a@b", "%4", "%zz", "h\n", "\xC3\xA9"}) {
    EXPECT_FALSE(IsRegName(bad)) << bad;
  }
  for (const char* ok : {"::1", "fe80::1", "::ffff:127.0.0.1", "ABCD:ef::"}) {
    EXPECT_TRUE(IsIPLiteral(ok)) << ok;
  }
  for (const char* bad : {"", "1.2.3.4", "zz", "::g", "v1.x"})
    EXPECT_FALSE(IsIPLiteral(bad)) << bad;
}

TEST(ParseUrlReference, DecodesToRawBytes) {
  Result<UrlReference> r = ParseUrlReference("%00%ff%E4%B8%AD");
  ASSERT_TRUE(r.ok());
  // The length 5 is needed because the first byte is NUL; without it the expected string would end
  // there and be empty.
  EXPECT_EQ(r->path, std::string("\0\xff\xe4\xb8\xad", 5));
}

}  // namespace
}  // namespace crv::url
