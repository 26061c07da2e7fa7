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
// Thread-safety: every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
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

// Decodes the code point at the start of `s`. An empty `s` gives {U+FFFD, 0}; a malformed
// sequence gives {U+FFFD, 1}. A well-formed encoding of U+FFFD itself gives length 3.
Decoded DecodeFirst(std::string_view s);

// Appends the UTF-8 encoding of `cp` to `out`. Surrogates and values above U+10FFFF are
// written as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// True when `s` is entirely well-formed UTF-8.
bool ValidUtf8(std::string_view s);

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

// `s` without leading and trailing Unicode white space. Malformed bytes are not white
// space and stay.
std::string_view TrimSpace(std::string_view s);

// The pieces of `s` between runs of Unicode white space, in order, without empty pieces
// (an all-space or empty `s` gives none). The pieces point into `s`.
std::vector<std::string_view> Fields(std::string_view s);

}  // namespace crv::unicode
