// A set of names (attribute names of a tag, say) for finding the first repeated one. Names are
// views into text the caller keeps alive; nothing is copied. Open addressing over one flat array
// keeps a tag with millions of attributes linear without an allocation per name.
//
// The names come from outside, so the hash is keyed (keyed_hash.h): with a fixed hash, names
// chosen offline to land in one stretch of the table turn every insertion into a walk over
// all earlier ones. The key changes only where names sit, never whether a name is found.
// Reached through text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/platform/text/keyed_hash.h"

namespace crv::text {

// With FoldCase, names equal under ASCII case folding count as the same name.
template <bool FoldCase>
class NameSet {
 public:
  // Empties the set, sized for about `expected` names (it grows past that as needed).
  void Reset(size_t expected) {
    size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots_.assign(capacity, Slot{});
    size_ = 0;
  }

  // Adds the name; false when an equal name is already in the set.
  bool Insert(std::string_view name) {
    if (slots_.empty()) Reset(0);
    if (2 * (size_ + 1) > slots_.size()) Grow();
    const uint64_t hash = Hash(name);
    for (size_t i = Start(hash);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (slot.hash == 0) {
        slot = Slot{hash, name};
        ++size_;
        return true;
      }
      if (slot.hash == hash && Equal(slot.name, name)) return false;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0 marks an empty slot; stored hashes have the low bit set
    std::string_view name;
  };

  static unsigned char Fold(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (FoldCase && u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
  }
  static uint64_t Hash(std::string_view s) {
    return (FoldCase ? KeyedHashFoldAscii(s) : KeyedHash(s)) | 1;
  }
  // The first probe: the hash's high bits (its low bit is always set).
  size_t Start(uint64_t hash) const {
    return static_cast<size_t>(hash >> 32) & (slots_.size() - 1);
  }
  static bool Equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
  }

  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.hash == 0) continue;
      size_t i = Start(slot.hash);
      while (slots_[i].hash != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace crv::text
