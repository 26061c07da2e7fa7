// The UTF-8 validity check: the portable path and the table-lookup paths for SSSE3 and
// AVX2, and the choice between them.
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CRV_X86 1
#endif

#include "internal/platform/unicode/unicode.h"

namespace crv::unicode {
namespace {

// One byte or sequence at a time: the quickest way through short texts.
template <bool kRefuseNul>
bool ValidSequences(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kRefuseNul && c == 0) return false;
      ++i;
      continue;
    }
    const std::size_t len = ValidSequenceLength(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Runs of ASCII eight bytes at a time; each run of other bytes ends at an ASCII byte, which
// no multi-byte sequence contains, so the runs can be validated one by one.
template <bool kRefuseNul>
bool PortableCheck(std::string_view data) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const char* p = data.data();
  const char* const end = p + data.size();
  while (p < end) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      // A byte with its high bit set (or, when refused, a zero byte) ends the fast path.
      const uint64_t stop = kRefuseNul ? (word | ((word - kOnes) & ~word)) : word;
      if ((stop & kHighs) != 0) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (kRefuseNul && c == 0) return false;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const char* run_end = p + 1;
    while (run_end < end && static_cast<unsigned char>(*run_end) >= 0x80) ++run_end;
    if (!ValidSequences<false>(std::string_view(p, run_end - p))) return false;
    p = run_end;
  }
  return true;
}

}  // namespace

#if defined(CRV_X86)
namespace {

// Error classes of the table-lookup validation. Each byte pair (the previous byte and
// this one) is looked up three times: by the previous byte's high nibble, its low nibble
// and this byte's high nibble; a class set in all three is an error, except that the
// "two continuations" class is wanted exactly where a three- or four-byte lead two or
// three bytes back asks for a third or fourth byte.
constexpr uint8_t kTooShort = 1 << 0;      // a lead, then no continuation
constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;     // E0, then 80-9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4, then 90-BF; F5-FF
constexpr uint8_t kSurrogate = 1 << 4;     // ED, then A0-BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0 or C1, then a continuation
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5-FF, then 80-8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0, then 80-8F
constexpr uint8_t kTwoConts = 1 << 7;      // a continuation after a continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

constexpr uint8_t kHigh = kCarry | kTooLarge | kTooLarge1000;
constexpr uint8_t kCont8 =
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
constexpr uint8_t kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
constexpr uint8_t kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;

// The three lookup tables, by nibble.
alignas(16) constexpr uint8_t kFirstHigh[16] = {kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTooLong,
                                                kTwoConts,
                                                kTwoConts,
                                                kTwoConts,
                                                kTwoConts,
                                                kTooShort | kOverlong2,
                                                kTooShort,
                                                kTooShort | kOverlong3 | kSurrogate,
                                                kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr uint8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                               kCarry | kOverlong2,
                                               kCarry,
                                               kCarry,
                                               kCarry | kTooLarge,
                                               kHigh,
                                               kHigh,
                                               kHigh,
                                               kHigh,
                                               kHigh,
                                               kHigh,
                                               kHigh,
                                               kHigh,
                                               kHigh | kSurrogate,
                                               kHigh,
                                               kHigh};
alignas(16) constexpr uint8_t kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kCont8,    kCont9,    kContAB,   kContAB,   kTooShort, kTooShort, kTooShort, kTooShort};

// The vector operations of the validation, for 16-byte (SSSE3) and 32-byte (AVX2) blocks.
// AVX2 shuffles and byte shifts work within each 16-byte half, so the tables are repeated
// in both halves and the bytes before a block are gathered across the halves first.
struct Sse {
  using V = __m128i;
  static constexpr size_t kBytes = 16;
  __attribute__((target("ssse3"))) static V Load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
  }
  __attribute__((target("ssse3"))) static V Table(const uint8_t* t) { return Load(t); }
  __attribute__((target("ssse3"))) static V Zero() { return _mm_setzero_si128(); }
  __attribute__((target("ssse3"))) static V Splat(uint8_t b) {
    return _mm_set1_epi8(static_cast<char>(b));
  }
  __attribute__((target("ssse3"))) static V And(V a, V b) { return _mm_and_si128(a, b); }
  __attribute__((target("ssse3"))) static V Or(V a, V b) { return _mm_or_si128(a, b); }
  __attribute__((target("ssse3"))) static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  __attribute__((target("ssse3"))) static V Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  __attribute__((target("ssse3"))) static V SubSat(V a, V b) { return _mm_subs_epu8(a, b); }
  __attribute__((target("ssse3"))) static V HighNibbles(V a) {
    return _mm_and_si128(_mm_srli_epi16(a, 4), _mm_set1_epi8(0x0F));
  }
  __attribute__((target("ssse3"))) static V Lookup(V table, V index) {
    return _mm_shuffle_epi8(table, index);
  }
  __attribute__((target("ssse3"))) static bool AnyHigh(V a) { return _mm_movemask_epi8(a) != 0; }
  // Whether both are all zero (taken by reference, as callers are not built for the type).
  __attribute__((target("ssse3"))) static bool BothZero(const V& a, const V& b) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(a, b), _mm_setzero_si128())) == 0xFFFF;
  }
  // The block shifted by n bytes, with the last n bytes of the previous block in front.
  template <int n>
  __attribute__((target("ssse3"))) static V Before(V in, V prev) {
    return _mm_alignr_epi8(in, prev, 16 - n);
  }
};

struct Avx2 {
  using V = __m256i;
  static constexpr size_t kBytes = 32;
  __attribute__((target("avx2"))) static V Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
  }
  __attribute__((target("avx2"))) static V Table(const uint8_t* t) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  }
  __attribute__((target("avx2"))) static V Zero() { return _mm256_setzero_si256(); }
  __attribute__((target("avx2"))) static V Splat(uint8_t b) {
    return _mm256_set1_epi8(static_cast<char>(b));
  }
  __attribute__((target("avx2"))) static V And(V a, V b) { return _mm256_and_si256(a, b); }
  __attribute__((target("avx2"))) static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  __attribute__((target("avx2"))) static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  __attribute__((target("avx2"))) static V Eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  __attribute__((target("avx2"))) static V SubSat(V a, V b) { return _mm256_subs_epu8(a, b); }
  __attribute__((target("avx2"))) static V HighNibbles(V a) {
    return _mm256_and_si256(_mm256_srli_epi16(a, 4), _mm256_set1_epi8(0x0F));
  }
  __attribute__((target("avx2"))) static V Lookup(V table, V index) {
    return _mm256_shuffle_epi8(table, index);
  }
  __attribute__((target("avx2"))) static bool AnyHigh(V a) { return _mm256_movemask_epi8(a) != 0; }
  __attribute__((target("avx2"))) static bool BothZero(const V& a, const V& b) {
    const V both = _mm256_or_si256(a, b);
    return _mm256_testz_si256(both, both) != 0;
  }
  template <int n>
  __attribute__((target("avx2"))) static V Before(V in, V prev) {
    // The previous block's high half and this block's low half, as the bytes in front of
    // each half of `in`.
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - n);
  }
};

namespace ssse3 {
using S = Sse;
#define CRV_UTF8_LOOKUP_TARGET __attribute__((target("ssse3")))
#include "internal/platform/unicode/utf8_lookup.inc"
#undef CRV_UTF8_LOOKUP_TARGET
}  // namespace ssse3

namespace avx2 {
using S = Avx2;
#define CRV_UTF8_LOOKUP_TARGET __attribute__((target("avx2")))
#include "internal/platform/unicode/utf8_lookup.inc"
#undef CRV_UTF8_LOOKUP_TARGET
}  // namespace avx2

bool HaveSsse3() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return yes;
}
bool HaveAvx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// Below one AVX2 block, padding the input costs more than the vectors save (measured).
constexpr std::size_t kVectorMin = 32;

template <bool kRefuseNul>
bool Check(Utf8Path path, std::string_view s) {
  if (path == Utf8Path::kAvx2 && HaveAvx2()) return avx2::LookupAll<kRefuseNul>(s);
  if (path != Utf8Path::kPortable && HaveSsse3()) return ssse3::LookupAll<kRefuseNul>(s);
  return PortableCheck<kRefuseNul>(s);
}

}  // namespace
#else
namespace {
template <bool kRefuseNul>
bool Check(Utf8Path, std::string_view s) {
  return PortableCheck<kRefuseNul>(s);
}
constexpr std::size_t kVectorMin = 0;
}  // namespace
#endif

bool ValidUtf8On(Utf8Path path, Nul nul, std::string_view s) {
  return nul == Nul::kRefused ? Check<true>(path, s) : Check<false>(path, s);
}

bool ValidUtf8(std::string_view s) {
  return s.size() < kVectorMin ? ValidSequences<false>(s) : Check<false>(Utf8Path::kAvx2, s);
}

bool ValidUtf8WithoutNul(std::string_view s) {
  return s.size() < kVectorMin ? ValidSequences<true>(s) : Check<true>(Utf8Path::kAvx2, s);
}

}  // namespace crv::unicode
