// The patterns of the paper format that are not file names (those live in
// internal/paper/names/names.h): the template version. Compiled once on first use and
// read-only afterwards, so any number of threads may match against them at once.
#pragma once

#include <string_view>

namespace re2 {
class RE2;
}

namespace crv::paper {

// Two runs of ASCII digits joined by one full stop.
const re2::RE2& templateVersionPattern();

// Whether the whole of `text` matches `pattern` (the patterns are anchored themselves).
bool Matches(const re2::RE2& pattern, std::string_view text);

}  // namespace crv::paper
