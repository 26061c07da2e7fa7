// Unicode text helpers: UTF-8 validation and decoding, and the character data the system
// needs from Unicode 17.0 (general category C, the White_Space property and the simple
// lower-case mapping).
//
// Text is UTF-8 held in std::string / std::string_view. Malformed input never fails: every
// byte that does not start a well-formed UTF-8 sequence decodes as U+FFFD and consumes
// exactly one byte (overlong forms, surrogates, code points above U+10FFFF and truncated
// sequences are all malformed). Functions that produce text write U+FFFD in its place.
//
// The character tables are generated from the Unicode Character Database by
// scripts/gen/gen-unicode.mjs and compiled in as sorted ranges; on first use they are
// expanded into two-level tables (about 60 KB) so every lookup takes constant time.
//
// Validity is checked 16 or 32 bytes at a time with the widest vector instructions this
// processor runs (SSSE3, AVX2; chosen once, on first use), eight ASCII bytes at a time
// without them; every path gives the same answer.
//
// Thread-safety: every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace crv::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// One decoded code point and the number of bytes it took (1 to 4).
struct Decoded {
  char32_t code_point;
  int length;
};

// Length (1 to 4) of the well-formed sequence at the start of `s`, or 0 when `s` does not
// start with one (or is empty). This is the one definition of well-formed that every
// function here follows. Inline: writers call it for every non-ASCII character.
inline std::size_t ValidSequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 needs 90..BF (no overlong forms), F4 needs 80..8F (nothing above U+10FFFF).
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Decodes the code point at the start of `s`. An empty `s` gives {U+FFFD, 0}; a malformed
// sequence gives {U+FFFD, 1}. A well-formed encoding of U+FFFD itself gives length 3.
Decoded DecodeFirst(std::string_view s);

// Appends the UTF-8 encoding of `cp` to `out`. Surrogates and values above U+10FFFF are
// written as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// True when `s` is entirely well-formed UTF-8. Linear; no allocation.
bool ValidUtf8(std::string_view s);

// True when `s` is entirely well-formed UTF-8 and holds no NUL byte: the encoding check of
// a paper, the first read of every upload. Linear; no allocation.
bool ValidUtf8WithoutNul(std::string_view s);

// The ways of checking, for tests and benchmarks. A path this processor cannot run falls
// back to the next narrower one (AVX2 to SSSE3 to portable).
enum class Utf8Path {
  kPortable,  // eight ASCII bytes at a time, other runs one sequence at a time
  kSsse3,     // sixteen bytes at a time, by table lookups
  kAvx2,      // thirty-two bytes at a time, by table lookups
};
enum class Nul { kAllowed, kRefused };
bool ValidUtf8On(Utf8Path path, Nul nul, std::string_view s);

// `s` with every malformed byte replaced by U+FFFD (one replacement per byte).
std::string ToValidUtf8(std::string_view s);

// Number of code points in `s`; each malformed byte counts as one.
std::size_t CountCodePoints(std::string_view s);

// General category C (Other): Cc, Cf, Cs, Co and unassigned Cn. Values above U+10FFFF
// are reported as C too.
bool IsOther(char32_t cp);

// The White_Space property (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsWhiteSpace(char32_t cp);

// The simple (one-to-one) lower-case mapping; `cp` itself when it has none.
char32_t SimpleLower(char32_t cp);

// `s` lower-cased code point by code point with SimpleLower; malformed bytes become
// U+FFFD.
std::string ToLower(std::string_view s);

// One code point that ToLower writes differently: the `length` bytes at `at` become `lower`.
struct LowerChange {
  std::size_t at;
  std::size_t length;
  std::string_view lower;  // valid only during the call
};
// Calls fn for each code point of `s` that ToLower changes, in order: ToLower(s) is `s`
// with each change applied. O(size of s).
void ForEachLowerChange(std::string_view s, const std::function<void(const LowerChange&)>& fn);

// `s` without leading and trailing Unicode white space. Malformed bytes are not white
// space and stay.
std::string_view TrimSpace(std::string_view s);

// The pieces of `s` between runs of Unicode white space, in order, without empty pieces
// (an all-space or empty `s` gives none). The pieces point into `s`.
std::vector<std::string_view> Fields(std::string_view s);

}  // namespace crv::unicode
