#include <gtest/gtest.h>

#include <random>
#include <string>

#include "internal/platform/text/text.h"

namespace crv::text {
namespace {

std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// The folding hash is the plain hash of the ASCII-lowered text, for every byte value at every
// place of a word and in the tail.
TEST(KeyedHash, FoldingLowersAsciiLettersOnly) {
  for (size_t length : {1, 7, 8, 9, 16, 23}) {
    for (int byte = 0; byte < 256; ++byte) {
      for (size_t at = 0; at < length; ++at) {
        std::string s(length, 'Q');
        s[at] = static_cast<char>(byte);
        ASSERT_EQ(KeyedHashFoldAscii(s), KeyedHash(AsciiLower(s)))
            << "length " << length << ", byte " << byte << " at " << at;
      }
    }
  }
}

TEST(KeyedHash, SpreadsNamesThatDifferLittle) {
  // Names one letter apart land in different places of a small table about as often as
  // random values would.
  std::mt19937 random(7);
  int same_bucket = 0;
  constexpr int kPairs = 20000;
  for (int i = 0; i < kPairs; ++i) {
    std::string a = "data-" + std::to_string(random());
    std::string b = a;
    b[random() % b.size()] ^= 1;
    if ((KeyedHash(a) & 255) == (KeyedHash(b) & 255)) ++same_bucket;
  }
  EXPECT_LT(same_bucket, kPairs / 256 * 2);
  EXPECT_NE(KeyedHash(""), KeyedHash(std::string(1, '\0')));
}

}  // namespace
}  // namespace crv::text
