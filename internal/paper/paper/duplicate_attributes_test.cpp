#include <gtest/gtest.h>

#include <string>

#include "internal/paper/paper/paper_internal.h"

namespace crv::paper {
namespace {

TEST(DuplicateAttributes, Table) {
  struct Case {
    const char* tag;
    bool duplicate;
  };
  const Case cases[] = {
      {"<p>", false},
      {"<p class=a id=b>", false},
      {"<p class=a CLASS=b>", true},
      {"<p title=\"a=b\" title=c>", true},
      {"<p title=\"x title=y\" id=z>", false},  // names inside quoted values are skipped
      {"<p title='x title=y' id=z>", false},
      {"<p a b a>", true},  // bare names count too
      {"<p a/a>", true},    // "/" separates attributes
      {"<p =a a>", true},   // a stray "=" is stepped over, "a" is a name
      {"<p =\"a\" b>", false},
      {"<p a = \"1\" b = 2 a = 3>", true},  // white space around "="
      {"<p a=\"never closed a=1>", false},  // an unclosed quote runs to the end
      {"<p\ta\n=1\fb\r=2 A=3>", true},
      {"<img src=x alt=\"\" />", false},
      {"<br/>", false},
      {"<p a=1>b a=2", false},  // the scan ends at ">"
      {"<p a=x>y", false},
      {"<p data-x data-X>", true},
      {"<p\xc3\xa9=1 \xc3\xa9=2>", false},  // one name: the tag name ends at white space only
      // Names are lower-cased code point by code point, beyond ASCII too.
      {"<p \xc3\xa9=1 \xc3\x89=2>", true},     // é and É
      {"<p title=a t\xc4\xb0tle=b>", true},    // U+0130 lowers to "i"
      {"<p data-k data-\xe2\x84\xaa>", true},  // the Kelvin sign lowers to "k"
      {"<p \xc3\xa9 e \xc3\xa8>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duplicateAttributes(c.tag), c.duplicate) << c.tag;
  }
}

TEST(DuplicateAttributes, LongAttributeLists) {
  // Repeats are found wherever they fall relative to the first sixteen names.
  std::string tag = "<p";
  for (int i = 0; i < 40; ++i) tag += " a" + std::to_string(i) + "=x";
  EXPECT_FALSE(duplicateAttributes(tag + ">"));
  for (const char* repeat : {" A3", " a15", " A16", " a39", " A20=\"y\""}) {
    EXPECT_TRUE(duplicateAttributes(tag + repeat + ">")) << repeat;
  }
  // Thousands of names: the set grows several times and still finds a repeat in any case.
  std::string many = "<p";
  for (int i = 0; i < 5000; ++i) many += " n" + std::to_string(i);
  EXPECT_FALSE(duplicateAttributes(many + ">"));
  EXPECT_TRUE(duplicateAttributes(many + " N2500>"));
  EXPECT_TRUE(
      duplicateAttributes(tag + " \xc3\xa9 \xc3\x89>"));  // lower-cased past the first sixteen
  EXPECT_TRUE(duplicateAttributes(tag + " A\xe2\x84\xaa ak>"));
}

}  // namespace
}  // namespace crv::paper
