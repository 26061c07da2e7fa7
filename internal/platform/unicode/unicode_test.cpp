/*
 * Table-driven tests of decoding, encoding, validity, the character lookups, lower-casing and
 * splitting at white space. Inputs sit at the edges of ranges, where a wrong bound would show: the
 * first and last code point of an encoded length, or the neighbours of a category. Malformed bytes
 * recur across the text tests, because one bad byte has to count as one code point, turn into one
 * U+FFFD when text is written, and stay untouched when a view into the input is returned. The
 * tests share no state and can run in any order.
 */
#include "internal/platform/unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crv::unicode {
namespace {

TEST(DecodeFirst, WellFormedAndMalformedSequences) {
  struct Case {
    // A std::string rather than a char pointer, so that the case of a single NUL byte keeps its
    // length of 1.
    std::string bytes;
    char32_t code_point;
    int length;
  };
  const Case cases[] = {
      {"", kReplacementChar, 0},
      {"A", U'A', 1},
      {std::string("\0", 1), 0, 1},
      {"\xC2\x80", 0x80, 2},  // smallest two-byte
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},        // smallest three-byte
      {"\xEF\xBF\xBD", 0xFFFD, 3},       // a real U+FFFD is three bytes
      {"\xF0\x90\x80\x80", 0x10000, 4},  // smallest four-byte
      {"\xF4\x8F\xBF\xBFrest", 0x10FFFF, 4},
      {"\x80", kReplacementChar, 1},              // lone continuation
      {"\xC0\x80", kReplacementChar, 1},          // overlong NUL
      {"\xC1\xBF", kReplacementChar, 1},          // overlong
      {"\xE0\x9F\xBF", kReplacementChar, 1},      // overlong three-byte
      {"\xF0\x8F\xBF\xBF", kReplacementChar, 1},  // overlong four-byte
      {"\xED\xA0\x80", kReplacementChar, 1},      // surrogate U+D800
      {"\xED\xBF\xBF", kReplacementChar, 1},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", kReplacementChar, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kReplacementChar, 1},
      {"\xFF", kReplacementChar, 1},
      {"\xE3\x80", kReplacementChar, 1},      // truncated
      {"\xE3\x41\x80", kReplacementChar, 1},  // non-continuation inside
  };
  for (const Case& c : cases) {
    Decoded d = DecodeFirst(c.bytes);
    EXPECT_EQ(d.code_point, c.code_point) << testing::PrintToString(c.bytes);
    // The length is what tells the U+FFFD results apart: 3 for a real one, 1 for a malformed byte,
    // 0 for empty input.
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(AppendUtf8, RoundTripsAndReplacesNonScalarValues) {
  // Values on both sides of the steps from two to three bytes (7FF, 800) and from three to four
  // (FFFF, 10000). U+FFFF is a noncharacter but still a scalar value, so it must survive.
  for (char32_t cp : {U'\0', U'~', char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                      char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    AppendUtf8(s, cp);
    Decoded d = DecodeFirst(s);
    EXPECT_EQ(d.code_point, cp);
    // DecodeFirst ignores whatever follows the first sequence, so this check is the one that
    // catches extra bytes appended after it.
    EXPECT_EQ(static_cast<std::size_t>(d.length), s.size());
  }
  // The first and last surrogate, and the first value past U+10FFFF.
  for (char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string s;
    AppendUtf8(s, cp);
    EXPECT_EQ(s, "\xEF\xBF\xBD");
  }
}

TEST(Utf8Text, ValidityCountingAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::size_t count;
    std::string repaired;
  };
  // The truncated E6 95 shows the rule: E6 lacks its third byte and is replaced alone, then 95 is
  // a lone continuation and is replaced too, giving a count of 2.
  const Case cases[] = {
      {"", true, 0, ""},
      {"abc", true, 3, "abc"},
      {"数学", true, 2, "数学"},
      {"a\xF0\x9F\x98\x80z", true, 3, "a\xF0\x9F\x98\x80z"},
      // Every bad byte is replaced and counted on its own.
      {"a\xFF\xFE", false, 3, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE6\x95", false, 2, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80x", false, 3, "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", false, 3, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(ValidUtf8(c.in), c.valid);
    EXPECT_EQ(CountCodePoints(c.in), c.count);
    EXPECT_EQ(ToValidUtf8(c.in), c.repaired);
  }
}

TEST(IsOther, CategoryCMembers) {
  // Includes both ends of the surrogates, unassigned U+0378 and a value above U+10FFFF, which must
  // be answered without reading past the tables.
  const char32_t other[] = {0x0000, 0x001F,  0x007F,  0x009F,   0x00AD,  0x0378, 0x200B,
                            0x2060, 0xFEFF,  0xD800,  0xDFFF,   0xE000,  0xF8FF, 0xFFFE,
                            0xFFFF, 0xE0001, 0xF0000, 0x10FFFF, 0x110000};
  // The cast makes the code point print as a number, in hex; C++20 deletes stream output of
  // char32_t to a narrow stream.
  for (char32_t cp : other) EXPECT_TRUE(IsOther(cp)) << std::hex << static_cast<unsigned>(cp);
  // U+00AE and U+0377 directly adjoin members of the list above, so a range one too long fails
  // here.
  const char32_t not_other[] = {U' ',   U'A',   U'~',   0x00A0, 0x00AE,  0x0377, 0x037A,
                                0x2028, 0x3000, 0x6570, 0xFFFD, 0x1F600, 0x20000};
  for (char32_t cp : not_other) EXPECT_FALSE(IsOther(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(IsWhiteSpace, WhiteSpaceProperty) {
  const char32_t space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                            0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp : space) EXPECT_TRUE(IsWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
  // U+0008 and U+000E lie just outside the range 0009-000D, and U+200B just past 200A. U+200B,
  // U+2060 and U+FEFF are invisible yet lack the property.
  const char32_t not_space[] = {0x00,   0x08,   0x0E,   0x1C,   0x1F,  U'a',
                                0x180E, 0x200B, 0x2060, 0xFEFF, 0xFFFD};
  for (char32_t cp : not_space)
    EXPECT_FALSE(IsWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(SimpleLower, Mapping) {
  struct Case {
    char32_t in, out;
  };
  // Mappings go both ways in value: U+0178 drops by 0x79 to U+00FF, while U+13A0 rises to U+AB70,
  // so the delta has to be signed.
  const Case cases[] = {
      {U'A', U'a'},     {U'Z', U'z'},         {U'a', U'a'},       {U'@', U'@'},
      {U'[', U'['},     {0x00C0, 0x00E0},     {0x00D7, 0x00D7},  // × has no case
      {0x0100, 0x0101}, {0x0101, 0x0101},  // alternating pairs: only the upper maps
      {0x012E, 0x012F}, {0x0130, 0x0069},  // İ maps to plain i (simple mapping)
      {0x0178, 0x00FF}, {0x03A3, 0x03C3},     {0x03C2, 0x03C2},  // final sigma stays
      {0x0410, 0x0430}, {0x1E9E, 0x00DF},     {0x2126, 0x03C9},   {0x212A, U'k'},
      {0x13A0, 0xAB70}, {0xFF21, 0xFF41},     {0x10400, 0x10428}, {0x1E900, 0x1E922},
      {0x6570, 0x6570}, {0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SimpleLower(c.in), c.out) << std::hex << static_cast<unsigned>(c.in);
}

TEST(ToLower, TextWithMixedScriptsAndBadBytes) {
  struct Case {
    std::string in, out;
  };
  // The output size can differ from the input either way: the Kelvin sign goes from three bytes to
  // one, a bad byte from one to three. Literals are split after \xFF because a hex escape would
  // otherwise take the B as another digit.
  const Case cases[] = {
      {"", ""},
      {"Hello, WORLD 123", "hello, world 123"},
      {"ÀÉÎ ΣΑΣ Привет", "àéî σασ привет"},
      {"数学 ABC", "数学 abc"},
      {"İ", "i"},             // shorter than its input
      {"\xE2\x84\xAA", "k"},  // Kelvin sign
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},                     // bad byte becomes U+FFFD
      {"\xC3", "\xEF\xBF\xBD"},  // truncated sequence
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  // White space at the end has to be matched as a whole sequence: a closing E3 80 80 goes, but the
  // stray bytes 80 80 stay, though they look like its tail.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"a", "a"},
      {" \t\r\n a b \v\f", "a b"},
      {"\xE3\x80\x80数学\xE3\x80\x80", "数学"},                    // U+3000 ideographic space
      {"\xC2\xA0x\xC2\x85", "x"},                                  // U+00A0, U+0085
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                          // U+2028, U+2029
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not space
      {" \xFF ", "\xFF"},                                          // bad bytes are kept
      {" \x80\x80 ", "\x80\x80"},
      {"\xA0", "\xA0"},  // a lone byte A0 is not U+00A0
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Fields, SplitsAtRunsOfWhiteSpace) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // The run E3 80 80 C2 A0 holds two different spaces and still makes a single break, with no
  // empty piece between them.
  const Case cases[] = {
      {"", {}},
      {" \t\n", {}},
      {"one", {"one"}},
      {"  Bearer   tok  ", {"Bearer", "tok"}},
      {"a\xE3\x80\x80\xC2\xA0"
       "b\tc",
       {"a", "b", "c"}},
      {"x\xFFy z", {"x\xFFy", "z"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // The pieces are views into c.in, copied here into strings so that the vectors have the same
    // type for the comparison.
    for (std::string_view f : Fields(c.in)) got.emplace_back(f);
    EXPECT_EQ(got, c.out) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace crv::unicode
