// Finding the first of a few bytes in a run of text, sixteen bytes at a time. The tokenizer
// and the serializer spend most of their time copying text between the few bytes that
// need attention; a vector compare finds those bytes several times faster than a loop over
// single bytes. SSE2 is part of every x86-64 processor; elsewhere eight bytes at a time.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace crv::html::internal {

// Whether some byte of `word` is zero.
inline uint64_t HasZeroByte(uint64_t word) {
  return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
}

inline uint64_t Broadcast(unsigned char byte) { return 0x0101010101010101ull * byte; }

// The first byte in [p, end) equal to a, b, c or d; end when there is none.
inline const char* FindAnyOf4(const char* p, const char* end, char a, char b, char c, char d) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  const __m128i vd = _mm_set1_epi8(d);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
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
#endif
  while (p < end && *p != a && *p != b && *p != c && *p != d) ++p;
  return p;
}

}  // namespace crv::html::internal
