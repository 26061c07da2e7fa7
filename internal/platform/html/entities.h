// The HTML named character reference table and its longest-match lookup.
#pragma once

#include <cstddef>
#include <string_view>

namespace crv::html::internal {

struct NamedReference {
  std::string_view name;   // without the "&"; with the ";" except for the legacy forms
  std::string_view value;  // UTF-8
};

// Sorted by name in byte order (generated into entities_table.cpp).
extern const NamedReference kNamedReferences[];
extern const size_t kNamedReferenceCount;
extern const size_t kLongestReferenceName;

// Finds the longest name in the table that is a prefix of `text` (the input just after an
// "&"). Returns the matched length (0 when nothing matches) and stores the value in *value.
size_t MatchNamedReference(std::string_view text, std::string_view* value);

}  // namespace crv::html::internal
