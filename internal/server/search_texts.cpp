#include "internal/server/search_texts.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/platform/unicode/unicode.h"

namespace crv::server {

std::string MakeSearchText(const store::CompactDocument& doc) {
  // Lower-casing goes code point by code point, so lower-casing each valid UTF-8 section
  // and joining is the same as lower-casing the joined text.
  std::string scratch;
  return unicode::ToLower(doc.sectionText(&scratch));
}

SearchTexts::Edits SearchTexts::MakeEdits(std::string_view text) {
  Edits edits;
  unicode::ForEachLowerChange(text, [&edits](const unicode::LowerChange& c) {
    Edit e{static_cast<std::uint32_t>(c.at),
           static_cast<std::uint8_t>(c.length),
           static_cast<std::uint8_t>(c.lower.size()),
           {0, 0, 0, 0}};
    std::memcpy(e.bytes, c.lower.data(), c.lower.size());
    edits.push_back(e);
  });
  edits.shrink_to_fit();
  return edits;
}

std::shared_ptr<const SearchTexts::Edits> SearchTexts::EditsOf(const store::DocumentPtr& doc,
                                                               std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(doc.get());
    // An expired entry at the same address belonged to a document since freed.
    if (it != entries_.end() && !it->second.doc.expired()) return it->second.edits;
  }
  auto edits = std::make_shared<const Edits>(MakeEdits(text));
  std::lock_guard<std::mutex> lock(mu_);
  entries_[doc.get()] = Entry{doc, edits};
  // Drop the edits of freed documents once the table has grown by half since the last sweep.
  if (++inserts_since_sweep_ > entries_.size() / 2 + 16) {
    std::erase_if(entries_, [](const auto& kv) { return kv.second.doc.expired(); });
    inserts_since_sweep_ = 0;
  }
  return edits;
}

bool SearchTexts::Contains(const store::DocumentPtr& doc, std::string_view needle) {
  thread_local std::string unpacked, lowered;
  const std::string_view text = doc->sectionText(&unpacked);
  const std::shared_ptr<const Edits> edits = EditsOf(doc, text);
  if (edits->empty()) return text.find(needle) != std::string_view::npos;
  lowered.clear();
  std::size_t from = 0;
  for (const Edit& e : *edits) {
    lowered.append(text.substr(from, e.at - from));
    lowered.append(e.bytes, e.to);
    from = e.at + e.from;
  }
  lowered.append(text.substr(from));
  return lowered.find(needle) != std::string::npos;
}

std::vector<char> SearchTexts::ContainsEach(const std::vector<store::Record>& records,
                                            std::string_view needle) {
  // Below this many records a thread, starting one costs more than it saves.
  constexpr std::size_t kPerThread = 64;
  std::vector<char> found(records.size(), 0);
  const auto scan = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) found[i] = Contains(records[i].Doc, needle) ? 1 : 0;
  };
  const std::size_t threads = std::clamp<std::size_t>(
      records.size() / kPerThread, 1, std::max(1u, std::thread::hardware_concurrency()));
  const std::size_t share = (records.size() + threads - 1) / threads;
  std::vector<std::thread> helpers;
  std::size_t taken = std::min(share, records.size());  // the caller's share comes first
  for (std::size_t t = 1; t < threads && taken < records.size(); ++t) {
    const std::size_t to = std::min(records.size(), taken + share);
    try {
      helpers.emplace_back(scan, taken, to);
    } catch (const std::system_error&) {
      break;
    }
    taken = to;
  }
  scan(0, std::min(share, records.size()));
  scan(taken, records.size());  // what no thread took
  for (std::thread& h : helpers) h.join();
  return found;
}

std::size_t SearchTexts::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

std::size_t SearchTexts::Bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A table node (links, key, entry, cached hash) and its allocation header, a bucket, the
  // edits' shared block and their array.
  std::size_t n = entries_.bucket_count() * sizeof(void*);
  for (const auto& [doc, entry] : entries_) {
    n += 16 + 2 * sizeof(void*) + sizeof(Entry) + 8 + 16 + sizeof(Edits) + 16 +
         entry.edits->capacity() * sizeof(Edit);
  }
  return n;
}

}  // namespace crv::server
