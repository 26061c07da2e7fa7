// What search matches against, per parsed paper.
//
// A search compares its lower-cased query with each paper's search text: the section
// texts in the format's section order, each followed by "\n", lower-cased code point by
// code point (unicode::ToLower). The store's document already holds the section text
// joined that way, so what is kept here is only where lower-casing changes it: a list of
// edits, empty for a text without upper-case letters (most of a paper's text is then
// shared with the store, not copied). A document is immutable and shared by every read of
// the same bytes (the store's parse memo), so its edits are found once and kept for as
// long as the document lives; a document no read holds any more drops out at a later call.
//
// Thread-safety: every member may be called from any number of threads at once. Cost of
// Contains: a hash lookup under a mutex, then (for a packed document) unpacking its text,
// (with edits) one copy of it, and one substring search; the first call for a document also
// makes one lower-casing pass over its text, outside the mutex. Memory: per live document,
// a table entry and 12 bytes per changed code point; scratch space per calling thread of
// about the size of the largest text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/store/store.h"

namespace crv::server {

// The search text of a document (see the top of this file).
std::string MakeSearchText(const store::CompactDocument& doc);

class SearchTexts {
 public:
  // Whether MakeSearchText(*doc) contains `needle` (already lower-cased).
  bool Contains(const store::DocumentPtr& doc, std::string_view needle);
  // Contains for each record's document, in order: 1 where it does. Every text is read
  // whole (packed ones unpacked), so many records are spread over one thread per hardware
  // thread, the caller's among them; a thread that cannot be started leaves its share to
  // the caller.
  std::vector<char> ContainsEach(const std::vector<store::Record>& records,
                                 std::string_view needle);

  // Documents with kept edits (live or not yet dropped); for tests.
  std::size_t Size() const;
  // Estimated heap bytes of what is kept (the table and the edits).
  std::size_t Bytes() const;

 private:
  // One code point whose lower-cased form differs: `from` bytes at `at` become the `to`
  // bytes of `bytes`.
  struct Edit {
    std::uint32_t at;
    std::uint8_t from;
    std::uint8_t to;
    char bytes[4];
  };
  using Edits = std::vector<Edit>;
  struct Entry {
    std::weak_ptr<const store::CompactDocument> doc;
    std::shared_ptr<const Edits> edits;
  };

  static Edits MakeEdits(std::string_view text);
  std::shared_ptr<const Edits> EditsOf(const store::DocumentPtr& doc, std::string_view text);

  mutable std::mutex mu_;
  std::unordered_map<const store::CompactDocument*, Entry> entries_;
  std::size_t inserts_since_sweep_ = 0;
};

}  // namespace crv::server
