/*
 * Tables and short examples fix the behaviour of the ASCII helpers: classes and digit values at
 * the edges of their ranges, then case folding, then trimming. Bytes of 0x80 and above appear
 * among the inputs to show that they belong to no class and are never folded.
 */
#include "internal/platform/ascii/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace crv::ascii {
namespace {

// The classes at their edges: the bytes just outside each range, and bytes above 0x7F
// (which <cctype> may count as letters in some locales).
TEST(Ascii, ClassesAtTheirEdges) {
  // Each row gives the answer of every class for one byte; IsAlnum has no column and is derived
  // from digit and alpha. 'F' shows the hex split: IsHex accepts it with value 15, IsLowerHex does
  // not. Only '\v' separates IsSpace from IsHtmlSpace.
  struct Case {
    char c;
    bool digit, alpha, hex, lower_hex, blank, html_space, space;
    int hex_value;
  } cases[] = {
      {'0', true, false, true, true, false, false, false, 0},
      {'9', true, false, true, true, false, false, false, 9},
      {'/', false, false, false, false, false, false, false, -1},  // '0' - 1
      {':', false, false, false, false, false, false, false, -1},  // '9' + 1
      {'a', false, true, true, true, false, false, false, 10},
      {'F', false, true, true, false, false, false, false, 15},
      {'f', false, true, true, true, false, false, false, 15},
      {'g', false, true, false, false, false, false, false, -1},
      {'G', false, true, false, false, false, false, false, -1},
      {'@', false, false, false, false, false, false, false, -1},  // 'A' - 1
      {'[', false, false, false, false, false, false, false, -1},  // 'Z' + 1
      {'`', false, false, false, false, false, false, false, -1},  // 'a' - 1
      {'{', false, false, false, false, false, false, false, -1},  // 'z' + 1
      {' ', false, false, false, false, true, true, true, -1},
      {'\t', false, false, false, false, true, true, true, -1},
      {'\n', false, false, false, false, false, true, true, -1},
      {'\f', false, false, false, false, false, true, true, -1},
      {'\r', false, false, false, false, false, true, true, -1},
      {'\v', false, false, false, false, false, false, true, -1},
      {'\xC3', false, false, false, false, false, false, false, -1},
      {'\xA0', false, false, false, false, false, false, false, -1},
  };
  for (const Case& c : cases) {
    // Going through unsigned char prints '\xC3' as 195 even where char is signed, and a number
    // stays readable for control characters.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(IsDigit(c.c), c.digit);
    EXPECT_EQ(IsAlpha(c.c), c.alpha);
    EXPECT_EQ(IsAlnum(c.c), c.digit || c.alpha);
    EXPECT_EQ(IsHex(c.c), c.hex);
    EXPECT_EQ(IsLowerHex(c.c), c.lower_hex);
    EXPECT_EQ(HexValue(c.c), c.hex_value);
    EXPECT_EQ(IsBlank(c.c), c.blank);
    EXPECT_EQ(IsHtmlSpace(c.c), c.html_space);
    EXPECT_EQ(IsSpace(c.c), c.space);
  }
}

TEST(Ascii, CaseFoldsOnlyAsciiLetters) {
  EXPECT_EQ(ToLower("Content-TYPE: [X]\xC3\x84"), "content-type: [x]\xC3\x84");
  EXPECT_EQ(Upper('a'), 'A');
  // '{' follows 'z' and '@' precedes 'A', so a range one too wide would turn them into '[' and
  // '`'.
  EXPECT_EQ(Upper('{'), '{');
  EXPECT_EQ(Lower('@'), '@');
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Bearer", "bearer", true},
      {"TEXT/HTML", "text/html", true},
      {"", "", true},
      {"hidden", "hidde", false},
      {"[", "{", false},                // '[' is 'Z' + 1: not a letter, not folded
      {"\xC3\x84", "\xC3\xA4", false},  // no folding beyond ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    if (c.equal) {
      // The added tail makes the first string longer than the prefix. The empty pair shows that an
      // empty prefix matches.
      EXPECT_TRUE(StartsWithFold(std::string(c.a) + "tail", c.b)) << c.a << " / " << c.b;
    }
  }
  // A string shorter than the prefix must fail even though all its bytes match.
  EXPECT_FALSE(StartsWithFold("ab", "abc"));
  EXPECT_FALSE(StartsWithFold("[x", "{"));
}

TEST(Ascii, Trim) {
  EXPECT_EQ(Trim(" \t a b \t ", IsBlank), "a b");
  // Trimming stops at the first byte outside the class, so the newlines also protect the blanks
  // behind them.
  EXPECT_EQ(Trim("\n a \n", IsBlank), "\n a \n");
  EXPECT_EQ(Trim("\n a \v", IsSpace), "a");
  EXPECT_EQ(Trim(" \t ", IsBlank), "");
  EXPECT_EQ(TrimRight("  a  ", IsBlank), "  a");
}

}  // namespace
}  // namespace crv::ascii
