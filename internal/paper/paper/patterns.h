// The name patterns of the paper format: published paper and attachment file names, full
// SHA-256 digests and template versions. Compiled once on first use and read-only
// afterwards, so any number of threads may match against them at once.
#pragma once

#include <string_view>

namespace re2 {
class RE2;
}

namespace crv::paper {

// A published paper file name: YYMMDD-NNN-hhhhhh.html.
const re2::RE2& paperNamePattern();
// A published attachment name: YYMMDD-NNN-NN-hhhhhh with an optional extension.
const re2::RE2& attachmentNamePattern();
// Exactly 64 lower-case hexadecimal digits.
const re2::RE2& sha256Pattern();
// Two runs of ASCII digits joined by one full stop.
const re2::RE2& templateVersionPattern();

// Whether the whole of `text` matches `pattern` (the patterns are anchored themselves).
bool Matches(const re2::RE2& pattern, std::string_view text);

}  // namespace crv::paper
