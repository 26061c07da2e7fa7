/*
 * Checks media-type parsing with one table of accepted inputs and one of malformed inputs, and
 * then the path helper BaseName. The accepted rows compare the whole parameter map, so an
 * unexpected extra parameter fails as well as a missing one.
 */
#include <gtest/gtest.h>

#include "internal/platform/mime/mime.h"

namespace crv::mime {
namespace {

TEST(ParseMediaType, AcceptedForms) {
  struct Case {
    const char* input;
    const char* type;
    std::map<std::string, std::string> params;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "multipart/form-data", {{"boundary", "abc"}}},
      {"Multipart/Form-Data; BOUNDARY=\"a b\"", "multipart/form-data", {{"boundary", "a b"}}},
      {"application/json", "application/json", {}},
      {"  text/plain ; charset=UTF-8 ;", "text/plain", {{"charset", "UTF-8"}}},
      {"form-data; name=\"files\"; filename=\"x.png\"",
       "form-data",
       {{"name", "files"}, {"filename", "x.png"}}},
      {"form-data; filename=\"a\\\"b\\\\c\"", "form-data", {{"filename", "a\"b\\c"}}},
      {"form-data; filename*=UTF-8''%E6%95%B0.png", "form-data", {{"filename", "数.png"}}},
      {"form-data; filename=\"plain\"; filename*=utf-8'zh'x%2Fy",
       "form-data",
       {{"filename", "x/y"}}},
      {"form-data; filename*0=\"a/\"; filename*1=b", "form-data", {{"filename", "a/b"}}},
      {"form-data; filename*0*=UTF-8''%41; filename*1*=%42; filename*2=C",
       "form-data",
       {{"filename", "ABC"}}},
      // A charset we don't read leaves the extended value out.
      {"form-data; filename*=ISO-8859-1''%E9", "form-data", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Result<MediaType> mt = ParseMediaType(c.input);
    // Stops the test before mt is dereferenced without a value.
    ASSERT_TRUE(mt.ok()) << mt.message();
    EXPECT_EQ(mt->type, c.type);
    EXPECT_EQ(mt->params, c.params);
  }
}

TEST(ParseMediaType, MalformedInputs) {
  // Most rows break one rule each: "te xt/plain" has a space where "/" must follow the first
  // token, and "a=1; A=2" repeats a name once lower-cased.
  const char* cases[] = {
      "",
      "text/",
      "/plain",
      "text/plain/x",
      "te xt/plain",
      "text/plain; x",
      "text/plain; =1",
      "text/plain; a=1; A=2",
      "text/plain; a=\"open",
      "text/plain; a=",
      "text/plain junk",
      "text/plain; a=\"x\nb\"",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(ParseMediaType(c).ok()) << c;
  }
}

TEST(BaseName, KeepsLastElement) {
  EXPECT_EQ(BaseName(""), "");
  EXPECT_EQ(BaseName("a.png"), "a.png");
  EXPECT_EQ(BaseName("dir/a.png"), "a.png");
  // The trailing slash is dropped before the last element is taken, so the result is "dir", not
  // empty.
  EXPECT_EQ(BaseName("dir/"), "dir");
  // Stripping stops at one character, which keeps the root as it is.
  EXPECT_EQ(BaseName("/"), "/");
  // A backslash is an ordinary character here, not a separator.
  EXPECT_EQ(BaseName("a\\b"), "a\\b");
}

}  // namespace
}  // namespace crv::mime
