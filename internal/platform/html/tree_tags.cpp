// Tag name lookup for the tree builder.
#include <string_view>
#include <unordered_map>

#include "internal/platform/html/tree_tags.h"

namespace crv::html::internal {
namespace {

constexpr std::string_view kNames[] = {
    "",
#define CRV_HTML_TAG_NAME(id, name) name,
    CRV_HTML_TAGS(CRV_HTML_TAG_NAME)
#undef CRV_HTML_TAG_NAME
};

const std::unordered_map<std::string_view, Tag>& TagTable() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, Tag>();
    for (uint32_t i = 1; i < kTagCount; ++i) t->emplace(kNames[i], static_cast<Tag>(i));
    return t;
  }();
  return *table;
}

}  // namespace

Tag LookupTag(std::string_view lower_name) {
  // Every known name is at most 15 bytes long; longer names skip the hash.
  if (lower_name.size() > 15) return kOther;
  const auto& table = TagTable();
  auto it = table.find(lower_name);
  return it == table.end() ? kOther : it->second;
}

std::string_view TagName(Tag tag) { return tag < kTagCount ? kNames[tag] : std::string_view(); }

}  // namespace crv::html::internal
