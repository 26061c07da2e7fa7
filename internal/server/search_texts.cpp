#include "internal/server/search_texts.h"

#include <string_view>
#include <utility>

#include "internal/paper/paper/paper.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::server {

std::string MakeSearchText(const paper::Document& doc) {
  std::string out;
  for (std::string_view section : paper::sectionNames) {
    auto it = doc.Text.find(std::string(section));
    // Lower-casing goes code point by code point, so lower-casing each valid UTF-8 section
    // and joining is the same as lower-casing the joined text.
    if (it != doc.Text.end()) out.append(unicode::ToLower(it->second));
    out.push_back('\n');
  }
  return out;
}

std::shared_ptr<const std::string> SearchTexts::Get(
    const std::shared_ptr<const paper::Document>& doc) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(doc.get());
    // An expired entry at the same address belonged to a document since freed.
    if (it != entries_.end() && !it->second.doc.expired()) return it->second.text;
  }
  auto text = std::make_shared<const std::string>(MakeSearchText(*doc));
  std::lock_guard<std::mutex> lock(mu_);
  entries_[doc.get()] = Entry{doc, text};
  // Drop the texts of freed documents once the table has grown by half since the last sweep.
  if (++inserts_since_sweep_ > entries_.size() / 2 + 16) {
    std::erase_if(entries_, [](const auto& kv) { return kv.second.doc.expired(); });
    inserts_since_sweep_ = 0;
  }
  return text;
}

std::size_t SearchTexts::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace crv::server
