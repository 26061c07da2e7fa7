#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/unicode/unicode.h"

namespace crv::unicode {
namespace {

// Validity worked out from the code points, apart from the checker's byte ranges.
bool reference(std::string_view s, bool refuse_nul) {
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 == 0 && refuse_nul) return false;
    const size_t len = b0 < 0x80                 ? 1
                       : b0 >= 0xC0 && b0 < 0xE0 ? 2
                       : b0 >= 0xE0 && b0 < 0xF0 ? 3
                       : b0 >= 0xF0 && b0 < 0xF8 ? 4
                                                 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

struct Variant {
  const char* name;
  bool refuse_nul;
  bool (*check)(std::string_view);
};
const Variant kVariants[] = {
    {"portable", false,
     [](std::string_view s) { return ValidUtf8On(Utf8Path::kPortable, Nul::kAllowed, s); }},
    {"ssse3", false,
     [](std::string_view s) { return ValidUtf8On(Utf8Path::kSsse3, Nul::kAllowed, s); }},
    {"avx2", false,
     [](std::string_view s) { return ValidUtf8On(Utf8Path::kAvx2, Nul::kAllowed, s); }},
    {"chosen", false, ValidUtf8},
    {"portable without NUL", true,
     [](std::string_view s) { return ValidUtf8On(Utf8Path::kPortable, Nul::kRefused, s); }},
    {"ssse3 without NUL", true,
     [](std::string_view s) { return ValidUtf8On(Utf8Path::kSsse3, Nul::kRefused, s); }},
    {"avx2 without NUL", true,
     [](std::string_view s) { return ValidUtf8On(Utf8Path::kAvx2, Nul::kRefused, s); }},
    {"chosen without NUL", true, ValidUtf8WithoutNul},
};

// The named malformations, each alone, after 15 and 31 ASCII bytes (so that it straddles a
// vector block) and before a long ASCII tail.
TEST(ValidUtf8, NamedCases) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;  // NUL allowed; without NUL it is valid only when it holds no NUL
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "abc", true},
      {"NUL", std::string("a\0b", 3), true},
      {"smallest and largest of each length",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
      {"last before the surrogates", "\xED\x9F\xBF", true},
      {"lone continuation", "\x80", false},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong two-byte", "\xC1\xBF", false},
      {"overlong three-byte", "\xE0\x9F\xBF", false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
      {"surrogate U+D800", "\xED\xA0\x80", false},
      {"surrogate U+DFFF", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF", "\xFF", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
      {"truncated three-byte", "\xE6\x95", false},
      {"truncated four-byte", "\xF0\x9F\x98", false},
      {"ASCII inside a sequence", "\xE3\x41\x80", false},
  };
  for (const Case& c : cases) {
    for (const std::string& prefix : {std::string(), std::string(15, 'a'), std::string(31, 'a')}) {
      for (const std::string& suffix : {std::string(), std::string(40, 'z')}) {
        const std::string s = prefix + c.bytes + suffix;
        const bool has_nul = s.find('\0') != std::string::npos;
        for (const Variant& v : kVariants) {
          EXPECT_EQ(v.check(s), c.valid && !(v.refuse_nul && has_nul))
              << c.what << ", " << v.name << ", after " << prefix.size();
        }
      }
    }
  }
}

// Every two-byte and every three-byte sequence from a lead byte, at the positions of a
// 16- or 32-byte block where it may run into the next block or half, between ASCII or
// between other characters.
TEST(ValidUtf8, ShortSequencesAtEveryOffset) {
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
            if (v.check(s) != reference(s, v.refuse_nul)) ++wrong;
            if (a >= 0xE0 && b >= 0x70 && b <= 0xC0) {  // third bytes after near-continuations
              for (int c : {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4}) {
                std::string t = prefix + static_cast<char>(a) + static_cast<char>(b) +
                                static_cast<char>(c) + "\x80z";
                if (v.check(t) != reference(t, v.refuse_nul)) ++wrong;
                t.resize(t.size() - 2);  // cut off at the very end
                if (v.check(t) != reference(t, v.refuse_nul)) ++wrong;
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
TEST(ValidUtf8, RandomTextsAgreeWithTheReference) {
  const char* const pieces[] = {"a",
                                " ",
                                "\xc3\xa9",
                                "\xe6\x95\xb0",
                                "\xf0\x9f\x98\x80",
                                "\xed\x9f\xbf",
                                "\xef\xbf\xbf",
                                "\xf4\x8f\xbf\xbf"};
  const char strays[] = {'\x80', '\xbf', '\xc0', '\xc1', '\xe0', '\xed',
                         '\xf0', '\xf4', '\xf5', '\xff', '\0'};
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
      ASSERT_EQ(v.check(s), reference(s, v.refuse_nul)) << v.name << " round " << round;
    }
  }
}

}  // namespace
}  // namespace crv::unicode
