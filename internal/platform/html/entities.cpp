#include "internal/platform/html/entities.h"

namespace crv::html::internal {

// Narrows the sorted table one character at a time to the entries that start with the text
// read so far. Because the table is sorted, an entry equal to the prefix is the first of the
// range, so every match found on the way is seen, and the last one is the longest.
size_t MatchNamedReference(std::string_view text, std::string_view* value) {
  // Common case first: a whole name ending in ";" is the longest possible match, found by
  // one binary search (names hold only letters and digits before the ";").
  size_t run = 0;
  auto alnum = [](char c) {
    return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9');
  };
  while (run < text.size() && run < kLongestReferenceName && alnum(text[run])) ++run;
  if (run < text.size() && text[run] == ';') {
    const std::string_view candidate = text.substr(0, run + 1);
    size_t a = 0, b = kNamedReferenceCount;
    while (a < b) {
      size_t mid = a + (b - a) / 2;
      if (kNamedReferences[mid].name < candidate) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    if (a < kNamedReferenceCount && kNamedReferences[a].name == candidate) {
      *value = kNamedReferences[a].value;
      return candidate.size();
    }
  }

  size_t lo = 0;
  size_t hi = kNamedReferenceCount;
  size_t matched = 0;
  const size_t limit = text.size() < kLongestReferenceName ? text.size() : kLongestReferenceName;
  for (size_t i = 0; i < limit && lo < hi; ++i) {
    const char c = text[i];
    // Lower bound: first entry whose i-th character is >= c (entries shorter than i+1 sort
    // before and were already dropped, since they equalled the prefix at step i-1).
    size_t a = lo, b = hi;
    while (a < b) {
      size_t mid = a + (b - a) / 2;
      const std::string_view name = kNamedReferences[mid].name;
      if (name.size() <= i || static_cast<unsigned char>(name[i]) < static_cast<unsigned char>(c)) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    lo = a;
    a = lo;
    b = hi;
    while (a < b) {
      size_t mid = a + (b - a) / 2;
      const std::string_view name = kNamedReferences[mid].name;
      if (static_cast<unsigned char>(name[i]) <= static_cast<unsigned char>(c)) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    hi = a;
    if (lo < hi && kNamedReferences[lo].name.size() == i + 1) {
      matched = i + 1;
      *value = kNamedReferences[lo].value;
      ++lo;  // the exact entry is done; longer ones follow it
    }
  }
  return matched;
}

}  // namespace crv::html::internal
