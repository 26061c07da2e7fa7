// The lower-cased text that search matches against, kept per parsed paper.
//
// A search compares its lower-cased query with each paper's sections, lower-cased and
// joined. A paper's document is immutable and shared by every read of the same bytes (the
// store's parse memo), so its lower-cased text is made once and kept for as long as the
// document lives; a document no read holds any more drops out at a later call.
//
// Thread-safety: every member may be called from any number of threads at once. Cost: a
// hash lookup under a mutex when the text is known; otherwise one pass over the paper's
// text, made outside the mutex. Memory: about the size of the kept documents' section text.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace crv::paper {
struct Document;
}

namespace crv::server {

// The search text of a document: its section texts in the format's section order, each
// followed by "\n", lower-cased code point by code point (unicode::ToLower).
std::string MakeSearchText(const paper::Document& doc);

class SearchTexts {
 public:
  // MakeSearchText(*doc), made once per live document.
  std::shared_ptr<const std::string> Get(const std::shared_ptr<const paper::Document>& doc);

  // Documents with a kept text (live or not yet dropped); for tests.
  std::size_t Size() const;

 private:
  struct Entry {
    std::weak_ptr<const paper::Document> doc;
    std::shared_ptr<const std::string> text;
  };
  mutable std::mutex mu_;
  std::unordered_map<const paper::Document*, Entry> entries_;
  std::size_t inserts_since_sweep_ = 0;
};

}  // namespace crv::server
