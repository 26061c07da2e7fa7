// The parse memo: published papers' documents kept between reads, keyed by the SHA-256 of
// the bytes they were parsed from.
//
// Parse depends on nothing but the bytes, so a document found under the hash a read has
// just verified is exactly what parsing those bytes again would give: the memo saves the
// work and never changes an answer. Entries are compact (see CompactDocument), immutable
// and shared: every reader holds the same document.
//
// Bounded by a byte budget (CompactDocument::bytes of the documents held, plus the key). A
// full memo keeps what it holds and does not take the new document: every read walks every
// paper in the same order, so replacing the least recently used document would evict
// exactly the one the next read needs first, and a corpus larger than the budget would
// never be served from the memo at all; kept as it is, the memo serves the share of it that
// fits. retain() drops the documents no receipt names any more, which makes room for their
// successors.
//
// Plain or packed: while the memo holds less than a quarter of its budget, a document is
// kept with its section text plain; past that, packed (compressed, about a third of the
// size), so that a corpus several times the plain budget still fits. Readers of the
// section text of a packed document pay for unpacking it on each use; nothing else differs.
//
// Thread-safety: every member may be called from any number of threads at once (one
// internal mutex, held only for map updates). Cost: find is O(1) on average; put is O(1)
// on average plus, outside the mutex, one pass over the document (and packing the section
// text when packed); retain is O(n log m).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/paper/paper/paper.h"

namespace crv::store {

// What readers of the corpus use of a parsed paper, in compact form: Metadata and
// References as parsed (every string shrunk to its length), the plain texts of the
// sections in paper::sectionNames order held as one string, and the element ids as one
// sorted block. The section HTML, the texts of other sections and the ids' map nodes are
// not kept. Immutable once made; every member may be called from any number of threads.
class CompactDocument {
 public:
  // Keeps what readers use of `doc`; with `packed` the section text is kept compressed.
  CompactDocument(paper::Document doc, bool packed);

  json::Object Metadata;
  std::vector<paper::Reference> References;

  // The plain text of the "abstract" section; empty when the paper has none. O(1).
  std::string_view abstract() const;

  // The plain texts of the sections in paper::sectionNames order, each followed by "\n"
  // (a section the paper lacks gives "\n" alone). A plain document returns a view of its
  // own bytes and leaves `*scratch` alone; a packed one unpacks into `*scratch` and returns
  // a view of it, O(length of the text). The view lives as long as both the document and
  // `*scratch` are unchanged.
  std::string_view sectionText(std::string* scratch) const;

  // Whether the paper has an element with this id. O(log ids).
  bool hasID(std::string_view id) const;

  bool packed() const { return packed_; }

  // Estimated heap bytes held, the object itself included.
  std::size_t bytes() const;

 private:
  // plain: the section text; packed: its compressed form.
  std::string text_;
  std::uint32_t textSize_ = 0;  // length of the plain section text
  // plain: where the abstract lies in text_; packed: abstract_ holds it.
  std::uint32_t abstractAt_ = 0, abstractSize_ = 0;
  std::string abstract_;
  // Every id in byte order, each followed by a '\0'; idAt_ holds where each starts.
  std::string ids_;
  std::vector<std::uint32_t> idAt_;
  bool packed_ = false;
};

using DocumentPtr = std::shared_ptr<const CompactDocument>;

// The default byte budget of the memo: 256 MiB.
inline constexpr std::size_t kDefaultMemoBytes = std::size_t{256} << 20;

class ParseMemo {
 public:
  explicit ParseMemo(std::size_t budget = kDefaultMemoBytes) : budget_(budget) {}

  // The document parsed from the bytes whose SHA-256 is `sha256`, or null.
  DocumentPtr find(const std::string& sha256);

  // Makes the compact form of `doc` (plain or packed, see the top of this file) and keeps
  // it under `sha256` when it fits in what is left of the budget, and returns it; an entry
  // already held under `sha256` wins and is returned instead.
  DocumentPtr put(const std::string& sha256, paper::Document doc);

  // Drops every entry whose hash is not in `live`.
  void retain(const std::set<std::string>& live);

  // Sum of the bytes of the entries held (documents and keys), and their number.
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
