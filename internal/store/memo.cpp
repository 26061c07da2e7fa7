#include "internal/store/memo.h"

#include <algorithm>
#include <utility>

namespace crv::store {
namespace {

// Rough heap cost of one node of a std::map / std::list: the allocation header and the
// three pointers and colour of a tree node (or two pointers of a list node).
constexpr std::size_t kNode = 48;

std::size_t stringBytes(const std::string& s) {
  // Short strings live inside the object itself.
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

std::size_t valueBytes(const json::Value& v);

std::size_t objectBytes(const json::Object& o) {
  std::size_t n = 0;
  for (const auto& [key, value] : o) {
    n += kNode + sizeof(std::string) + sizeof(json::Value) + stringBytes(key) + valueBytes(value);
  }
  return n;
}

std::size_t valueBytes(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kString:
      return stringBytes(v.as_string());
    case json::Type::kArray: {
      std::size_t n = v.as_array().capacity() * sizeof(json::Value);
      for (const json::Value& e : v.as_array()) n += valueBytes(e);
      return n;
    }
    case json::Type::kObject:
      return objectBytes(v.as_object());
    default:
      return 0;
  }
}

void shrinkValue(json::Value& v) {
  switch (v.type()) {
    case json::Type::kString:
      v.as_string().shrink_to_fit();
      break;
    case json::Type::kArray:
      v.as_array().shrink_to_fit();
      for (json::Value& e : v.as_array()) shrinkValue(e);
      break;
    case json::Type::kObject:
      for (auto& [key, value] : v.as_object()) shrinkValue(value);
      break;
    default:
      break;
  }
}

}  // namespace

paper::Document compactDocument(paper::Document doc) {
  doc.Sections.clear();
  for (auto& [key, value] : doc.Metadata) shrinkValue(value);
  for (auto& [name, text] : doc.Text) text.shrink_to_fit();
  for (paper::Reference& r : doc.References) {
    for (std::string* s : {&r.Source, &r.Target, &r.Strength, &r.Fragment, &r.Label, &r.Kind,
                           &r.Section, &r.SHA256}) {
      s->shrink_to_fit();
    }
  }
  doc.References.shrink_to_fit();
  return doc;
}

std::size_t documentBytes(const paper::Document& doc) {
  std::size_t n = sizeof(paper::Document) + objectBytes(doc.Metadata);
  for (const auto* m : {&doc.Sections, &doc.Text}) {
    for (const auto& [key, value] : *m) {
      n += kNode + 2 * sizeof(std::string) + stringBytes(key) + stringBytes(value);
    }
  }
  for (const auto& [id, present] : doc.IDs) n += kNode + sizeof(std::string) + 8 + stringBytes(id);
  n += doc.References.capacity() * sizeof(paper::Reference);
  for (const paper::Reference& r : doc.References) {
    for (const std::string* s : {&r.Source, &r.Target, &r.Strength, &r.Fragment, &r.Label,
                                 &r.Kind, &r.Section, &r.SHA256}) {
      n += stringBytes(*s);
    }
  }
  return n;
}

DocumentPtr ParseMemo::find(const std::string& sha256) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = entries_.find(sha256);
  return it == entries_.end() ? nullptr : it->second.doc;
}

DocumentPtr ParseMemo::put(const std::string& sha256, DocumentPtr doc) {
  const std::size_t size = documentBytes(*doc) + kNode + sizeof(Entry) + 2 * (sha256.size() + 1);
  std::lock_guard<std::mutex> hold(mu_);
  if (auto it = entries_.find(sha256); it != entries_.end()) return it->second.doc;
  if (size > budget_ - std::min(bytes_, budget_)) return doc;
  entries_.emplace(sha256, Entry{doc, size});
  bytes_ += size;
  return doc;
}

void ParseMemo::retain(const std::set<std::string>& live) {
  std::lock_guard<std::mutex> hold(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (live.contains(it->first)) {
      ++it;
      continue;
    }
    bytes_ -= it->second.bytes;
    it = entries_.erase(it);
  }
}

std::size_t ParseMemo::bytes() const {
  std::lock_guard<std::mutex> hold(mu_);
  return bytes_;
}

std::size_t ParseMemo::size() const {
  std::lock_guard<std::mutex> hold(mu_);
  return entries_.size();
}

}  // namespace crv::store
