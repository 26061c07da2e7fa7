// Finding the first of a few bytes in a run of text, eight bytes at a time. The tokenizer
// and the serializer spend most of their time copying text between the few bytes that
// need attention; a word-wide test finds those bytes several times faster than a loop over
// single bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace crv::html::internal {

// Whether some byte of `word` is zero.
inline uint64_t HasZeroByte(uint64_t word) {
  return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
}

inline uint64_t Broadcast(unsigned char byte) { return 0x0101010101010101ull * byte; }

// The first byte in [p, end) equal to a, b, c or d; end when there is none.
inline const char* FindAnyOf4(const char* p, const char* end, char a, char b, char c, char d) {
  const uint64_t wa = Broadcast(static_cast<unsigned char>(a));
  const uint64_t wb = Broadcast(static_cast<unsigned char>(b));
  const uint64_t wc = Broadcast(static_cast<unsigned char>(c));
  const uint64_t wd = Broadcast(static_cast<unsigned char>(d));
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((HasZeroByte(word ^ wa) | HasZeroByte(word ^ wb) | HasZeroByte(word ^ wc) |
         HasZeroByte(word ^ wd)) != 0) {
      break;  // the byte is among these eight; the loop below finds which
    }
    p += 8;
  }
  while (p < end && *p != a && *p != b && *p != c && *p != d) ++p;
  return p;
}

}  // namespace crv::html::internal
