/*
 * Pins down which texts Parse accepts and refuses, what it stores, and how the resulting Value
 * reads, compares and writes back. Most tests are tables whose rows go through Parse and are
 * checked against an expected Value or integer, with the input printed on failure. Serialize joins
 * in where a parsed tree must survive the way back to text. The tests share no state, so their
 * order does not matter.
 */
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/json/json.h"

namespace crv::json {
namespace {

TEST(Parse, AcceptsOneValue) {
  struct Case {
    std::string in;
    Value want;
  };
  const Case cases[] = {
      {"null", Value()},
      {" \t\r\n true \n", Value(true)},
      {"false", Value(false)},
      {"0", Value(0)},
      {"-0", Value(0)},
      {"-12.5e1", Value(-125.0)},
      {R"("a\u00e9\ud83d\ude00\n\"\/")", Value("a\xC3\xA9\xF0\x9F\x98\x80\n\"/")},
      {R"("\u0000")", Value(std::string("\0", 1))},
      {"[]", Value(Array{})},
      {"[1,[2,{}],\"x\"]", Value(Array{1, Array{2, Object{}}, "x"})},
      {R"({"b":1,"a":{"c":null}})", Value(Object{{"a", Object{{"c", nullptr}}}, {"b", 1}})},
      // Repeated keys keep the last value; keys differing in case are distinct.
      {R"({"t":1,"T":2,"t":3})", Value(Object{{"T", 2}, {"t", 3}})},
      {R"({"t":[1,2],"t":"x"})", Value(Object{{"t", "x"}})},
      // Invalid UTF-8 inside strings becomes U+FFFD, one per byte.
      {"\"a\xFF\xC0\x80z\"", Value("a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz")},
      {"{\"k\xFE\":1}", Value(Object{{"k\xEF\xBF\xBD", 1}})},
      // Escaped surrogates outside a high-low pair become U+FFFD too.
      {R"("\ud800")", Value("\xEF\xBF\xBD")},
      {R"("\uDC00x")", Value("\xEF\xBF\xBDx")},
      {R"("\ud800\u0041")", Value("\xEF\xBF\xBD"
                                  "A")},
      {R"("\ud800\ud800\udc00")", Value("\xEF\xBF\xBD\xF0\x90\x80\x80")},
      {R"("\udbff\udfff")", Value("\xF4\x8F\xBF\xBF")},
      {R"(["\\ud800","\"\ud800"])", Value(Array{"\\ud800", "\"\xEF\xBF\xBD"})},
      {R"({"\ud800":"\ud800"})", Value(Object{{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}})},
  };
  for (const Case& c : cases) {
    Result<Value> got = Parse(c.in);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(Parse, Refuses) {
  // These are std::string so that rows with a NUL can carry their length: a plain literal for the
  // second-last `{}` row would end at the NUL and leave `{}`, which parses.
  const std::string cases[] = {
      "",
      "   ",
      "{} {}",
      "1 2",
      "{}x",
      "[1,]",
      "{\"a\":1,}",
      "{'a':1}",
      "01",
      "1.",
      ".5",
      "+1",
      "NaN",
      "Infinity",
      "1e400",
      "-1e400",
      "tru",
      "\"unterminated",
      "\"tab\there\"",
      "\"\\x\"",
      "\\ud800",         // outside a string it is a syntax error, not a character
      "\xEF\xBB\xBF{}",  // byte order mark
      "\x0c{}",          // form feed is not JSON white space
      "/* c */ {}",
      "{} // c",
      "\xFF",
      "[1]\xFF",
      std::string("{}\0", 3),  // a NUL is no end of text: what follows it counts too
      std::string("{}\0{}", 5),
      std::string("\0{}", 3),
      std::string("\"a\0b\"", 5),
  };
  for (const std::string& c : cases) {
    Result<Value> got = Parse(c);
    EXPECT_FALSE(got.ok()) << c;
    if (!got.ok()) {
      // The early refusals in Parse, the decoder's messages and the fallback message share this
      // prefix.
      EXPECT_TRUE(got.message().starts_with("invalid JSON")) << got.message();
    }
  }
}

TEST(Parse, NestingDepthIsCapped) {
  auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // The decoder compares its stack size with the cap before it opens a container, so exactly
  // kMaxDepth open at once pass and one more fails.
  EXPECT_TRUE(Parse(nested(kMaxDepth, '[', ']')).ok());
  EXPECT_FALSE(Parse(nested(kMaxDepth + 1, '[', ']')).ok());
  std::string objects;
  for (int i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  // The innermost `1` is not a container and adds nothing to the depth.
  objects += "1" + std::string(kMaxDepth, '}');
  Result<Value> deep = Parse(objects);
  ASSERT_TRUE(deep.ok());
  // The deepest accepted value survives copying, comparing and writing.
  Value copy = *deep;
  EXPECT_EQ(copy, *deep);
  // The input is already compact and needs no escapes, so the written text must have the same
  // length.
  EXPECT_EQ(Serialize(copy, Style::kCompact)->size(), objects.size());
  Result<std::string> indented = Serialize(copy, Style::kIndented);
  ASSERT_TRUE(indented.ok());
  EXPECT_EQ(*Parse(*indented), *deep);
  // Hostile input far beyond the cap fails without exhausting the stack.
  EXPECT_FALSE(Parse(nested(1000000, '[', ']')).ok());
  // Parsing stops at the first bracket past the cap, before the missing ends could matter.
  EXPECT_FALSE(Parse(std::string(1000000, '[')).ok());
}

TEST(Parse, NumbersAsIntegers) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  // The answer depends on how the literal was stored. Integers that fit int64 keep their exact
  // value, longer ones are marked out of range, and forms with a point or exponent are judged by
  // their double: `3e1` is whole and gives 30, `1e19` is whole but not below 2^63.
  const Case cases[] = {
      {"30", 30},
      {"-30", -30},
      {"30.0", 30},
      {"3e1", 30},
      {"1.5", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"1e19", std::nullopt},
      {"-9223372036854775809", std::nullopt},  // its double is exactly -2^63
      {"-9.223372036854775808e18", INT64_MIN},
      {"9007199254740993", 9007199254740993},  // exact beyond 2^53
      {"\"30\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<Value> v = Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in;
    EXPECT_EQ(v->AsInt(), c.want) << c.in;
  }
}

TEST(Value, ConstructedIntegersStayExact) {
  // Kept only as a double, INT64_MAX would round up to 2^63 and AsInt would refuse it.
  EXPECT_EQ(Value(INT64_MAX).AsInt(), INT64_MAX);
  EXPECT_EQ(Value(INT64_MIN).AsInt(), INT64_MIN);
  EXPECT_EQ(Value(uint64_t{UINT64_MAX}).AsInt(), std::nullopt);
  EXPECT_EQ(Value(7u).AsInt(), 7);
  EXPECT_EQ(Value(2.5).AsInt(), std::nullopt);
  EXPECT_EQ(Value(2.0).AsInt(), 2);
}

TEST(Parse, RoundTripThroughWriter) {
  // The text is spelled just as the compact writer spells it, with sorted keys and lower-case
  // escapes. `1e21` in place of `1e+21` would parse to the same value but fail the comparison.
  const std::string text =
      R"({"a":[1,1.5,-0.000001,1e-7,1e+21,"\u003c\u2028é"],"b":{"":null,"k":false},"c":"\u0000"})";
  Result<Value> v = Parse(text);
  ASSERT_TRUE(v.ok()) << v.message();
  EXPECT_EQ(*Serialize(*v, Style::kCompact), text);
}

TEST(Value, Accessors) {
  Value v = *Parse(R"({"s":"x","n":2})");
  ASSERT_NE(v.Find("s"), nullptr);
  EXPECT_EQ(v.Find("s")->StringOr(), "x");
  EXPECT_EQ(v.Find("n")->StringOr("none"), "none");
  EXPECT_EQ(v.Find("S"), nullptr);
  EXPECT_EQ(Value(1).Find("s"), nullptr);
  EXPECT_NE(Value(1), Value("1"));
  // Equality looks at the numeric value, not at whether an integer or a double was given.
  EXPECT_EQ(Value(2), Value(2.0));
  EXPECT_NE(Value(Array{1}), Value(Array{1, 2}));
}

}  // namespace
}  // namespace crv::json
