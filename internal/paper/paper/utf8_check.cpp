#include "internal/paper/paper/utf8_check.h"

#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CRV_X86 1
#endif

#include "internal/platform/unicode/unicode.h"

namespace crv::paper {

// Runs of ASCII eight bytes at a time; each run of other bytes ends at an ASCII byte, which
// no multi-byte sequence contains, so the runs can be validated one by one.
bool utf8WithoutNulPortable(std::string_view data) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const char* p = data.data();
  const char* const end = p + data.size();
  while (p < end) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      // A byte with its high bit set, or a zero byte, ends the fast path.
      if (((word | ((word - kOnes) & ~word)) & kHighs) != 0) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0) return false;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const char* run_end = p + 1;
    while (run_end < end && static_cast<unsigned char>(*run_end) >= 0x80) ++run_end;
    if (!unicode::ValidUtf8(std::string_view(p, run_end - p))) return false;
    p = run_end;
  }
  return true;
}

#if defined(CRV_X86)
namespace {

// Error classes of the table-lookup validation. Each byte pair (the previous byte and
// this one) is looked up three times: by the previous byte's high nibble, its low nibble
// and this byte's high nibble; a class set in all three is an error, except that the
// "two continuations" class is wanted exactly where a three- or four-byte lead two or
// three bytes back asks for a third or fourth byte.
constexpr uint8_t kTooShort = 1 << 0;     // a lead, then no continuation
constexpr uint8_t kTooLong = 1 << 1;      // ASCII, then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;    // E0, then 80-9F
constexpr uint8_t kTooLarge = 1 << 3;     // F4, then 90-BF; F5-FF
constexpr uint8_t kSurrogate = 1 << 4;    // ED, then A0-BF
constexpr uint8_t kOverlong2 = 1 << 5;    // C0 or C1, then a continuation
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5-FF, then 80-8F
constexpr uint8_t kOverlong4 = 1 << 6;    // F0, then 80-8F
constexpr uint8_t kTwoConts = 1 << 7;     // a continuation after a continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// The validation state carried from one block to the next.
struct LookupState {
  __m128i prev;        // the previous block
  __m128i error;       // nonzero where something was wrong
  __m128i incomplete;  // nonzero where the previous block left a sequence open
};

__attribute__((target("ssse3"))) inline void lookupBlock(__m128i in, LookupState& s) {
  const __m128i first_high = _mm_setr_epi8(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
      static_cast<char>(kTwoConts), static_cast<char>(kTwoConts), static_cast<char>(kTwoConts),
      static_cast<char>(kTwoConts), kTooShort | kOverlong2, kTooShort,
      kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  constexpr char kHigh = static_cast<char>(kCarry | kTooLarge | kTooLarge1000);
  const __m128i first_low = _mm_setr_epi8(
      static_cast<char>(kCarry | kOverlong3 | kOverlong2 | kOverlong4),
      static_cast<char>(kCarry | kOverlong2), static_cast<char>(kCarry),
      static_cast<char>(kCarry), static_cast<char>(kCarry | kTooLarge), kHigh, kHigh, kHigh,
      kHigh, kHigh, kHigh, kHigh, kHigh, static_cast<char>(kHigh | kSurrogate), kHigh, kHigh);
  constexpr char kCont8 = static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kOverlong3 |
                                            kTooLarge1000 | kOverlong4);
  constexpr char kCont9 =
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge);
  constexpr char kContAB =
      static_cast<char>(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge);
  const __m128i second_high =
      _mm_setr_epi8(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                    kTooShort, kCont8, kCont9, kContAB, kContAB, kTooShort, kTooShort, kTooShort,
                    kTooShort);
  // At most these values in the last three bytes: anything above starts a sequence that
  // the block does not finish.
  const __m128i last_complete = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              static_cast<char>(0xEF), static_cast<char>(0xDF),
                                              static_cast<char>(0xBF));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();

  const __m128i nul = _mm_cmpeq_epi8(in, zero);
  if (_mm_movemask_epi8(_mm_or_si128(in, nul)) == 0) {  // ASCII: finishes nothing
    s.error = _mm_or_si128(s.error, s.incomplete);
    s.incomplete = zero;
    s.prev = in;
    return;
  }
  const __m128i prev1 = _mm_alignr_epi8(in, s.prev, 15);
  const __m128i classes = _mm_and_si128(
      _mm_and_si128(
          _mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
          _mm_shuffle_epi8(first_low, _mm_and_si128(prev1, nibble))),
      _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(in, 4), nibble)));
  // Only E0-FF two bytes back, or F0-FF three bytes back, reach 0x80 and above.
  const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(in, s.prev, 14), _mm_set1_epi8(0xE0 - 0x80));
  const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(in, s.prev, 13), _mm_set1_epi8(0xF0 - 0x80));
  const __m128i wanted =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  s.error = _mm_or_si128(s.error, _mm_or_si128(nul, _mm_xor_si128(wanted, classes)));
  s.incomplete = _mm_subs_epu8(in, last_complete);
  s.prev = in;
}

__attribute__((target("ssse3"))) bool ssse3Lookup(std::string_view data) {
  LookupState s{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  const char* p = data.data();
  const char* const end = p + data.size();
  for (; end - p >= 16; p += 16) {
    lookupBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), s);
  }
  if (p < end) {
    // Spaces after the end: a sequence cut off by it is a lead without continuations.
    char last[16];
    std::memset(last, ' ', sizeof last);
    std::memcpy(last, p, static_cast<size_t>(end - p));
    lookupBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)), s);
  }
  const __m128i error = _mm_or_si128(s.error, s.incomplete);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

bool haveSsse3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

}  // namespace

bool utf8WithoutNulSsse3(std::string_view data) {
  return haveSsse3() ? ssse3Lookup(data) : utf8WithoutNulPortable(data);
}
#else
bool utf8WithoutNulSsse3(std::string_view data) { return utf8WithoutNulPortable(data); }
#endif

bool utf8WithoutNul(std::string_view data) { return utf8WithoutNulSsse3(data); }

}  // namespace crv::paper
