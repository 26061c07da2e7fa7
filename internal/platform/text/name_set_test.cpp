#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/text/text.h"

namespace crv::text {
namespace {

// Whether `second` is found as a repeat after `first` was added.
template <bool FoldCase>
bool Repeats(std::string_view first, std::string_view second) {
  NameSet<FoldCase> set;
  set.Reset(0);
  EXPECT_TRUE(set.Insert(first));
  return !set.Insert(second);
}

TEST(NameSet, CaseFoldingCoversEveryByteOfEveryWord) {
  struct Case {
    std::string a, b;
    bool folded, exact;
  };
  const Case cases[] = {
      {"class", "class", true, true},
      {"class", "CLASS", true, false},
      {"abcdefgh", "ABCDEFGH", true, false},                    // exactly one word
      {"abcdefghijklmnopq", "abcdefghijklmnopQ", true, false},  // the tail after two words
      {"xyzxyzxyzA", "xyzxyzxyza", true, false},
      {"AZ", "az", true, false},                         // both ends of the letters
      {"@", "`", false, false},                          // 0x40 and 0x60 are not letters
      {"[", "{", false, false},                          // 0x5B and 0x7B neither
      {"\xC1\xDA", "\xE1\xFA", false, false},            // nor bytes with the high bit
      {"data-\xC3\x89", "data-\xC3\xA9", false, false},  // nor letters beyond ASCII
      {"ab", "abc", false, false},
      {"abcdefgh", "abcdefghi", false, false},  // a second word of one byte
      {"", "", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Repeats<true>(c.a, c.b), c.folded) << c.a << " / " << c.b;
    EXPECT_EQ(Repeats<false>(c.a, c.b), c.exact) << c.a << " / " << c.b;
  }
  // A NUL inside the name is part of it.
  EXPECT_FALSE(Repeats<false>(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(NameSet, FindsTheFirstRepeatWhileGrowing) {
  std::vector<std::string> names;
  for (int i = 0; i < 100000; ++i) names.push_back("n" + std::to_string(i));
  NameSet<true> set;
  set.Reset(4);
  for (const std::string& name : names) ASSERT_TRUE(set.Insert(name)) << name;
  EXPECT_FALSE(set.Insert("N99999"));
  EXPECT_FALSE(set.Insert("n0"));
  EXPECT_TRUE(set.Insert("n100000"));
}

}  // namespace
}  // namespace crv::text
