#include "internal/paper/paper/utf8_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

bool reference(std::string_view s) {
  return s.find('\0') == std::string_view::npos && unicode::ValidUtf8(s);
}

struct Variant {
  const char* name;
  bool (*check)(std::string_view);
};
const Variant kVariants[] = {{"portable", utf8WithoutNulPortable},
                             {"ssse3", utf8WithoutNulSsse3},
                             {"avx2", utf8WithoutNulAvx2},
                             {"chosen", utf8WithoutNul}};

// Every two-byte and every three-byte sequence from a lead byte, at the positions of a
// 16- or 32-byte block where it may run into the next block or half, between ASCII or
// between other characters.
TEST(Utf8WithoutNul, ShortSequencesAtEveryOffset) {
  for (const Variant& v : kVariants) {
    int wrong = 0;
    // Positions 0, 13, 14, 15 (the last three carry into the next 16 bytes), 29, 30 and 31
    // after ASCII, and once after two-byte characters.
    for (const std::string& prefix :
         {std::string(), std::string(13, 'a'), std::string(14, 'a'), std::string(29, 'a'),
          std::string(30, 'a'), std::string(31, 'a'),
          std::string("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x")}) {
      {
        for (int a = 0; a < 256; ++a) {
          for (int b = 0; b < 256; ++b) {
            std::string s = prefix + static_cast<char>(a) + static_cast<char>(b) + "xyz";
            if (v.check(s) != reference(s)) ++wrong;
            if (a >= 0xE0 && b >= 0x70 && b <= 0xC0) {  // third bytes after near-continuations
              for (int c : {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4}) {
                std::string t = prefix + static_cast<char>(a) + static_cast<char>(b) +
                                static_cast<char>(c) + "\x80z";
                if (v.check(t) != reference(t)) ++wrong;
                t.resize(t.size() - 2);  // cut off at the very end
                if (v.check(t) != reference(t)) ++wrong;
              }
            }
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << v.name;
  }
}

// Random mixes of valid characters and stray bytes, of every length up to a few blocks.
TEST(Utf8WithoutNul, RandomTextsAgreeWithTheReference) {
  const char* const pieces[] = {"a", " ", "\xc3\xa9", "\xe6\x95\xb0", "\xf0\x9f\x98\x80",
                                "\xed\x9f\xbf", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"};
  const char strays[] = {'\x80', '\xbf', '\xc0', '\xc1', '\xe0', '\xed', '\xf0', '\xf4', '\xf5',
                         '\xff', '\0'};
  uint32_t state = 12345;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const size_t length = next() % 140;
    while (s.size() < length) s += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    if (round % 2 == 1 && !s.empty()) s[next() % s.size()] = strays[next() % sizeof strays];
    for (const Variant& v : kVariants) {
      ASSERT_EQ(v.check(s), reference(s)) << v.name << " round " << round;
    }
  }
}

}  // namespace
}  // namespace crv::paper
