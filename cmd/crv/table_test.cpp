#include "cmd/crv/table.h"

#include <gtest/gtest.h>

namespace crv::client {
namespace {

TEST(DisplayWidthTest, CountsColumnsOnATerminal) {
  struct Case {
    std::string text;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"数学", 4},
      {"第 50 周", 8},
      {"（全角）", 8},          // fullwidth parentheses
      {"ｱ", 1},                 // halfwidth katakana
      {"한글", 4},              // hangul syllables
      {"e\xcc\x81", 1},         // e and a combining acute accent
      {"\xf0\x9f\x93\x9a", 2},  // an emoji
      {"\xf0\xa0\x80\x80", 2},  // a supplementary-plane ideograph
      {"\xff\xfe", 2},          // malformed bytes count one each
      {"a\tb", 2},              // control characters take no column
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(FormatTableTest, AlignsColumnsByDisplayWidth) {
  EXPECT_EQ(FormatTable({{"SUBJECT", "PAPERS", "TITLE"},
                         {"数学", "3", "圆内格点"},
                         {"计算机科学", "12", "a\nb"},
                         {"x"}}),
            "SUBJECT     PAPERS  TITLE\n"
            "数学        3       圆内格点\n"
            "计算机科学  12      a b\n"
            "x\n");
}

}  // namespace
}  // namespace crv::client
