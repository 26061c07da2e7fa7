// The rules of the paper format for authors: the text of docs/authoring.md, carried by the
// program so that `crv rules` prints exactly the page in the repository.
#pragma once

#include <string_view>

namespace crv::client {

// docs/authoring.md as it was when the program was built (Markdown, ending in a newline).
std::string_view RulesText();

}  // namespace crv::client
