#include "internal/platform/html/entities.h"

#include <cstdint>
#include <vector>

namespace crv::html::internal {
namespace {

// The names that end in ";" (every name but the legacy forms), by hash: open addressing
// over a power-of-two table of indexes into kNamedReferences, built once. A reference in
// running text, "&amp;" above all, is then one hash and one comparison.
class WholeNameIndex {
 public:
  WholeNameIndex() {
    slots_.assign(kSlots, kEmpty);
    for (size_t i = 0; i < kNamedReferenceCount; ++i) {
      const std::string_view name = kNamedReferences[i].name;
      if (name.empty() || name.back() != ';') continue;
      size_t slot = Hash(name) & (kSlots - 1);
      while (slots_[slot] != kEmpty) slot = (slot + 1) & (kSlots - 1);
      slots_[slot] = static_cast<uint16_t>(i);
    }
  }

  const NamedReference* Find(std::string_view name) const {
    for (size_t slot = Hash(name) & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
      const uint16_t index = slots_[slot];
      if (index == kEmpty) return nullptr;
      if (kNamedReferences[index].name == name) return &kNamedReferences[index];
    }
  }

 private:
  static constexpr size_t kSlots = 8192;  // about four times the number of names
  static constexpr uint16_t kEmpty = 0xFFFF;
  static size_t Hash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  std::vector<uint16_t> slots_;
};

const NamedReference* FindWholeName(std::string_view name) {
  static const WholeNameIndex* index = new WholeNameIndex();
  return index->Find(name);
}

}  // namespace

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
    if (const NamedReference* found = FindWholeName(candidate)) {
      *value = found->value;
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
