// The encoding check of a paper: valid UTF-8 without a NUL byte, as fast as the processor
// allows, since it is the first read of every upload.
#pragma once

#include <string_view>

namespace crv::paper {

// Whether `data` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF,
// no sequence cut off) and holds no NUL byte. Uses the widest variant below that this
// processor runs; all of them give the same answer.
bool utf8WithoutNul(std::string_view data);

// The variants, for tests and benchmarks. On a processor without AVX2 the wider lookup
// falls back to the narrower one, and without SSSE3 to the portable one.
bool utf8WithoutNulPortable(std::string_view data);  // eight bytes at a time
bool utf8WithoutNulSsse3(std::string_view data);     // sixteen, by table lookups
bool utf8WithoutNulAvx2(std::string_view data);      // thirty-two, by table lookups

}  // namespace crv::paper
