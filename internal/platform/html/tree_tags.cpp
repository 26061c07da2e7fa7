// Tag name lookup for the tree builder: an open-addressing table built at compile time,
// probed with a hash of the name's length, first two and last bytes. Every tag of every
// document goes through it, so it must cost a few loads and one short compare.
#include <array>
#include <cstdint>
#include <string_view>

#include "internal/platform/html/tree_tags.h"

namespace crv::html::internal {
namespace {

constexpr std::string_view kNames[] = {"",
#define CRV_HTML_TAG_NAME(id, name) name,
                                       CRV_HTML_TAGS(CRV_HTML_TAG_NAME)
#undef CRV_HTML_TAG_NAME
};

constexpr size_t kSlots = 512;  // a power of two, a few times the number of names

constexpr uint32_t Hash(std::string_view s) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  const uint32_t first = static_cast<unsigned char>(s[0]);
  const uint32_t second = n > 1 ? static_cast<unsigned char>(s[1]) : 0;
  const uint32_t last = static_cast<unsigned char>(s[n - 1]);
  return (n * 0x9E3779B1u) ^ (first * 0x85EBCA77u) ^ (second * 0xC2B2AE3Du) ^ (last * 0x27D4EB2Fu);
}

constexpr uint32_t Slot(std::string_view s) { return (Hash(s) >> 16) & (kSlots - 1); }

// Slot contents: a Tag, or kOther for an empty slot.
constexpr std::array<uint8_t, kSlots> kSlotTags = [] {
  std::array<uint8_t, kSlots> table{};
  for (uint32_t tag = 1; tag < kTagCount; ++tag) {
    uint32_t slot = Slot(kNames[tag]);
    while (table[slot] != kOther) slot = (slot + 1) & (kSlots - 1);
    table[slot] = static_cast<uint8_t>(tag);
  }
  return table;
}();
static_assert(kTagCount < 256, "tags are stored in a byte");

// Names are at most 15 bytes: a plain loop beats a call to memcmp.
inline bool SameName(std::string_view known, std::string_view name) {
  if (known.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (known[i] != name[i]) return false;
  }
  return true;
}

}  // namespace

Tag LookupLongerTag(std::string_view lower_name) {
  // Every known name is at most 15 bytes long; longer (and empty) names skip the table.
  if (lower_name.empty() || lower_name.size() > 15) return kOther;
  for (uint32_t slot = Slot(lower_name);; slot = (slot + 1) & (kSlots - 1)) {
    const uint8_t tag = kSlotTags[slot];
    if (tag == kOther) return kOther;
    if (SameName(kNames[tag], lower_name)) return static_cast<Tag>(tag);
  }
}

std::string_view TagName(Tag tag) { return tag < kTagCount ? kNames[tag] : std::string_view(); }

}  // namespace crv::html::internal
