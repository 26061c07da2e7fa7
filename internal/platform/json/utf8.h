// UTF-8 helpers shared by the writer and the parser: validity as the writing rules define it
// (no overlong forms, no surrogates, nothing above U+10FFFF) and per-byte replacement.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace crv::json {

// Length (1 to 4) of the valid UTF-8 sequence at the start of `s`, or 0 when the first byte
// does not start one (or `s` is empty).
size_t ValidSequenceLength(std::string_view s);

// Whether `s` is entirely valid UTF-8.
bool IsValidUtf8(std::string_view s);

// `s` with each byte that does not belong to a valid sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view s);

}  // namespace crv::json
