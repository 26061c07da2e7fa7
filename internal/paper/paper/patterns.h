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

// The first three patterns written out by hand, for the checks made on every link: each
// says exactly what Matches with its pattern says, without the matcher's set-up per call.
bool isPaperName(std::string_view text);
bool isAttachmentName(std::string_view text);
bool isSha256(std::string_view text);

// Whether the whole of `text` matches `pattern` (the patterns are anchored themselves).
bool Matches(const re2::RE2& pattern, std::string_view text);

}  // namespace crv::paper
