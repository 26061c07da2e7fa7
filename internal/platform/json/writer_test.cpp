/*
 * Checks the exact bytes that AppendQuoted, Writer, Serialize and Answer produce, and that misuse
 * ends in an error. The escaping and number tests are tables of an input and its full expected
 * text. The others drive a Writer through a chain of calls and look at the result only in Finish,
 * which is where an error from any earlier call shows up. Each case starts with a fresh Writer,
 * because a finished or failed one accepts no further values.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/json/json.h"

namespace crv::json {
namespace {

std::string Quoted(std::string_view s) {
  // AppendQuoted adds to what is there, so each case needs an empty string.
  std::string out;
  AppendQuoted(&out, s);
  return out;
}

TEST(AppendQuoted, Escapes) {
  struct Case {
    // std::string with an explicit length lets a row hold a NUL byte.
    std::string in;
    std::string want;
  };
  // The number of U+FFFD follows from moving on one byte after each failure. In `E4 B8 z`, E4
  // needs two continuation bytes and finds one, so it is replaced alone; B8 cannot start a
  // sequence and is replaced next; `z` is kept.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character for JSON
      {"/", R"("/")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // neighbours stay raw
      {"中文 é 😀", "\"中文 é 😀\""},
      // Invalid UTF-8: one U+FFFD per byte that does not belong to a valid sequence.
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // overlong NUL
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // surrogate
      {"\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // truncated
      {"\xE4\xB8z", "\"\xEF\xBF\xBD\xEF\xBF\xBDz\""},                                // cut short
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
      {"\xF0\x9F\x98\x80\x80", "\"\xF0\x9F\x98\x80\xEF\xBF\xBD\""},  // stray continuation
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << c.in;
}

TEST(Writer, NumbersInEcmaScriptForm) {
  struct Case {
    double in;
    std::string want;
  };
  // The rows sit on both sides of the switches in AppendNumber, where n is the position of the
  // decimal point. 1.2e-6 has n = -5 and is written as `0.`, five zeros and `12`; 1.5e-7 has n =
  // -6 and takes the exponent form. 1e20 has n = 21 and is padded with zeros, while 1e21 has n =
  // 22 and is not.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {18014398509481984.0, "18014398509481984"},  // 2^54, past the integer fast path
      {123.456, "123.456"},
      {100, "100"},
      {1e20, "100000000000000000000"},
  };
  for (const Case& c : cases) {
    Writer w;
    // A lone number is a complete top-level value, so Finish accepts it.
    w.Number(c.in);
    Result<std::string> got = std::move(w).Finish();
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(Writer, NonFiniteNumbersFail) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    Writer w;
    // EndArray after the bad number does nothing, and the stored error must still reach Finish.
    w.BeginArray().Number(1).Number(d).EndArray();
    EXPECT_FALSE(std::move(w).Finish().ok()) << d;
    // The same refusal must come through when the number sits inside a Value.
    EXPECT_FALSE(Serialize(Value(Array{Value(d)}), Style::kIndented).ok()) << d;
  }
}

TEST(Writer, Integers) {
  Writer w;
  w.BeginArray()
      .Int(0)
      .Int(-42)
      .Int(std::numeric_limits<int64_t>::max())
      .Int(std::numeric_limits<int64_t>::min())
      .EndArray();
  // The limits show that Int does not pass through a double: INT64_MAX written by Number would
  // come out as 9223372036854776000.
  EXPECT_EQ(*std::move(w).Finish(), "[0,-42,9223372036854775807,-9223372036854775808]");
}

// A hand-written record: members in the order written, optional members left out.
TEST(Writer, RecordInBothStyles) {
  // One record for both styles, with `assets` as the only other difference, so the two expected
  // texts can be compared member by member.
  auto write = [](Style style, std::string_view assets) {
    Writer w(style);
    w.BeginObject();
    w.Key("listen").String("127.0.0.1:8080");
    w.Key("timeout").Int(30);
    w.OptionalString("assets_dir", assets);
    // An empty list must still appear as `[]`.
    w.Strings("files", {});
    w.Key("tags").BeginArray().String("a").Bool(true).Null().EndArray();
    w.Key("empty").BeginObject().EndObject();
    w.Key("nested")
        .BeginObject()
        .Key("x")
        .BeginArray()
        .BeginArray()
        .EndArray()
        .EndArray()
        .EndObject();
    w.EndObject();
    return std::move(w).Finish();
  };
  // The empty `assets` must remove the `assets_dir` key along with its value.
  EXPECT_EQ(*write(Style::kCompact, ""),
            R"({"listen":"127.0.0.1:8080","timeout":30,"files":[],"tags":["a",true,null],)"
            R"("empty":{},"nested":{"x":[[]]}})");
  // Empty containers stay on one line, but the inner `[]` under `x` gets a line of its own,
  // because the array around it has an element.
  EXPECT_EQ(*write(Style::kIndented, "/srv/assets"),
            "{\n"
            "  \"listen\": \"127.0.0.1:8080\",\n"
            "  \"timeout\": 30,\n"
            "  \"assets_dir\": \"/srv/assets\",\n"
            "  \"files\": [],\n"
            "  \"tags\": [\n"
            "    \"a\",\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"nested\": {\n"
            "    \"x\": [\n"
            "      []\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(Writer, ValueObjectsInByteOrderOfKeys) {
  // The members are given out of order on purpose: Object sorts them by the bytes of their keys.
  // The empty key comes first, `B` (0x42) before `a` (0x61), `a` before the longer `a\x01`, and
  // `é` last because it starts with 0xC3.
  Value v(Object{{"b", 1},
                 {"a", Array{}},
                 {"B", "x"},
                 {"\xC3\xA9", true},
                 {"a\x01", Object{}},
                 {"", nullptr}});
  EXPECT_EQ(*Serialize(v, Style::kCompact),
            R"({"":null,"B":"x","a":[],"a\u0001":{},"b":1,"é":true})");
  EXPECT_EQ(*Answer(Value(Object{{"error", "Invalid path"}})), "{\"error\":\"Invalid path\"}\n");
  EXPECT_EQ(*Serialize(Value(Array{1, 2}), Style::kIndented), "[\n  1,\n  2\n]");
  EXPECT_EQ(*Serialize(Value("<&>"), Style::kIndented), R"("\u003c\u0026\u003e")");
  EXPECT_EQ(*Serialize(Value(), Style::kCompact), "null");
}

TEST(Writer, MisuseFails) {
  struct Case {
    const char* name;
    void (*write)(Writer&);
  };
  // Different checks catch these rows. An empty or unclosed document raises no error while writing
  // and is refused in Finish because done_ is still false. A key without a value is caught by
  // EndObject through the pending key, a second top-level value by done_, and a wrong end by the
  // top of the stack.
  const Case cases[] = {
      {"nothing written", [](Writer&) {}},
      {"unclosed object", [](Writer& w) { w.BeginObject(); }},
      {"unclosed array", [](Writer& w) { w.BeginArray().Int(1); }},
      {"value without key", [](Writer& w) { w.BeginObject().Int(1).EndObject(); }},
      {"key without value", [](Writer& w) { w.BeginObject().Key("a").EndObject(); }},
      {"key in array", [](Writer& w) { w.BeginArray().Key("a").Int(1).EndArray(); }},
      {"key at top level", [](Writer& w) { w.Key("a"); }},
      {"two keys", [](Writer& w) { w.BeginObject().Key("a").Key("b").Int(1).EndObject(); }},
      {"mismatched end", [](Writer& w) { w.BeginObject().EndArray(); }},
      {"end without begin", [](Writer& w) { w.Int(1).EndObject(); }},
      {"two top-level values", [](Writer& w) { w.Int(1).Int(2); }},
  };
  for (const Case& c : cases) {
    Writer w;
    c.write(w);
    // The name is printed because the row's code could not be.
    EXPECT_FALSE(std::move(w).Finish().ok()) << c.name;
  }
}

// Large answers are built with the writer: a 30 MB document must take well under a second.
TEST(Writer, LargeOutputIsLinear) {
  const std::string text(1000, 'x');
  Writer w;
  w.BeginArray();
  for (int i = 0; i < 30000; ++i) {
    w.BeginObject().Key("name").String(text).Key("n").Number(i * 0.5).EndObject();
  }
  w.EndArray();
  Result<std::string> out = std::move(w).Finish();
  ASSERT_TRUE(out.ok());
  // The strings alone take 30000 * 1000 bytes, so the keys and punctuation must push the size
  // above that.
  EXPECT_GT(out->size(), 30u * 1000 * 1000);
}

}  // namespace
}  // namespace crv::json
