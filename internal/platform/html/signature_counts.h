// Counts per 64-bit key for the tree builder's Noah's Ark clause: how many active
// formatting entries share a (tag, attributes) signature. One flat open-addressing array, so
// a document with a hundred thousand distinct formatting elements costs no allocation per
// element, and an empty map (one per marker level) costs none at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "internal/platform/html/big_allocator.h"

namespace crv::html::internal {

class SignatureCounts {
 public:
  uint32_t Get(uint64_t key) const {
    if (slots_.empty()) return 0;
    for (size_t i = Start(key);; i = Next(i)) {
      if (slots_[i].count == 0) return 0;
      if (slots_[i].key == key) return slots_[i].count;
    }
  }

  void Add(uint64_t key) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    for (size_t i = Start(key);; i = Next(i)) {
      Slot& slot = slots_[i];
      if (slot.count == 0) {
        slot = Slot{key, 1};
        ++size_;
        return;
      }
      if (slot.key == key) {
        ++slot.count;
        return;
      }
    }
  }

  // Takes one from the key's count; a count that reaches zero leaves the map.
  void Remove(uint64_t key) {
    if (slots_.empty()) return;
    size_t i = Start(key);
    while (slots_[i].count != 0 && slots_[i].key != key) i = Next(i);
    if (slots_[i].count == 0 || --slots_[i].count != 0) return;
    --size_;
    // Backward-shift deletion: later entries of the probe run move into the hole, so no
    // tombstones accumulate.
    size_t hole = i;
    for (size_t j = Next(i); slots_[j].count != 0; j = Next(j)) {
      const size_t home = Start(slots_[j].key);
      // The entry at j may fill the hole unless its home lies cyclically in (hole, j].
      const bool home_after_hole =
          hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (!home_after_hole) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
  }

  void Clear() {
    for (Slot& slot : slots_) slot = Slot{};
    size_ = 0;
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t count = 0;  // 0 marks an empty slot
  };

  size_t Start(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
  }
  size_t Next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void Grow() {
    BigVector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.count == 0) continue;
      size_t i = Start(slot.key);
      while (slots_[i].count != 0) i = Next(i);
      slots_[i] = slot;
    }
  }

  BigVector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace crv::html::internal
