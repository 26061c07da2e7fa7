// The parse memo: published papers' documents kept between reads, keyed by the SHA-256 of
// the bytes they were parsed from.
//
// Parse depends on nothing but the bytes, so a document found under the hash a read has
// just verified is exactly what parsing those bytes again would give: the memo saves the
// work and never changes an answer. Entries are compact (see compactDocument), immutable
// and shared: every reader holds the same document.
//
// Bounded by a byte budget (estimated heap bytes of the documents held). A full memo keeps
// what it holds and does not take the new document: every read walks every paper in the
// same order, so replacing the least recently used document would evict exactly the one
// the next read needs first, and a corpus larger than the budget would never be served
// from the memo at all; kept as it is, the memo serves the share of it that fits. retain()
// drops the documents no receipt names any more, which makes room for their successors.
//
// Thread-safety: every member may be called from any number of threads at once (one
// internal mutex, held only for map updates). Cost: find and put are O(1) on average;
// retain is O(n log m).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "internal/paper/paper/paper.h"

namespace crv::store {

using DocumentPtr = std::shared_ptr<const paper::Document>;

// The default byte budget of the memo: 256 MiB.
inline constexpr std::size_t kDefaultMemoBytes = std::size_t{256} << 20;

// What readers of the corpus use of a parsed paper: Metadata, Text, IDs and References
// are kept, every string shrunk to its length; the section HTML (Sections) is dropped,
// since nothing served from the corpus reads it.
paper::Document compactDocument(paper::Document doc);

// An estimate of the heap bytes `doc` holds, node overheads of its maps included.
std::size_t documentBytes(const paper::Document& doc);

class ParseMemo {
 public:
  explicit ParseMemo(std::size_t budget = kDefaultMemoBytes) : budget_(budget) {}

  // The document parsed from the bytes whose SHA-256 is `sha256`, or null.
  DocumentPtr find(const std::string& sha256);

  // Keeps `doc` under `sha256` when it fits in what is left of the budget, and returns it;
  // an entry already held under `sha256` wins and is returned instead.
  DocumentPtr put(const std::string& sha256, DocumentPtr doc);

  // Drops every entry whose hash is not in `live`.
  void retain(const std::set<std::string>& live);

  // Sum of documentBytes of the entries held, and their number.
  std::size_t bytes() const;
  std::size_t size() const;

 private:
  struct Entry {
    DocumentPtr doc;
    std::size_t bytes = 0;
  };

  mutable std::mutex mu_;
  const std::size_t budget_;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace crv::store
