// Internals of the paper format shared by its source files: the raw-tag scan, the tree
// helpers and the rule sets of the two formats. Not part of the package's interface.
#pragma once

#include <string_view>

namespace crv::paper {

// Whether the raw text of one start tag (from "<" to ">" as written in the input) names
// the same attribute twice, comparing names case-insensitively. Quoted values are skipped
// whole, so text inside them never counts as a name.
bool duplicateAttributes(std::string_view tag);

}  // namespace crv::paper
