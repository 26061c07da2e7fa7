#include "internal/store/memo.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace crv::store {
namespace {

// Rough heap cost of one node of a std::map / std::list / hash table: the allocation header
// and the pointers and colour of a tree node (or the links of a list node).
constexpr std::size_t kNode = 48;
// A make_shared block beside the object: the allocation header and the two counts.
constexpr std::size_t kSharedBlock = 32;
// Packing level: the fastest; the text is packed once and unpacked on every search.
constexpr int kPackLevel = 1;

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
    case json::Type::kString: return stringBytes(v.as_string());
    case json::Type::kArray: {
      std::size_t n = v.as_array().capacity() * sizeof(json::Value);
      for (const json::Value& e : v.as_array()) n += valueBytes(e);
      return n;
    }
    case json::Type::kObject: return objectBytes(v.as_object());
    default: return 0;
  }
}

void shrinkValue(json::Value& v) {
  switch (v.type()) {
    case json::Type::kString: v.as_string().shrink_to_fit(); break;
    case json::Type::kArray:
      v.as_array().shrink_to_fit();
      for (json::Value& e : v.as_array()) shrinkValue(e);
      break;
    case json::Type::kObject:
      for (auto& [key, value] : v.as_object()) shrinkValue(value);
      break;
    default: break;
  }
}

// The strings of a reference, const or not.
template <typename R>
auto referenceStrings(R& r) {
  return std::array{&r.Source, &r.Target, &r.Strength, &r.Fragment,
                    &r.Label,  &r.Kind,   &r.Section,  &r.SHA256};
}

// Length of the section text of `doc` (see CompactDocument::sectionText).
std::size_t sectionTextSize(const paper::Document& doc) {
  std::size_t n = 0;
  for (std::string_view name : paper::sectionNames) {
    auto it = doc.Text.find(std::string(name));
    n += (it == doc.Text.end() ? 0 : it->second.size()) + 1;
  }
  return n;
}

}  // namespace

CompactDocument::CompactDocument(paper::Document doc, bool packed)
    : Metadata(std::move(doc.Metadata)), References(std::move(doc.References)) {
  for (auto& [key, value] : Metadata) shrinkValue(value);
  for (paper::Reference& r : References) {
    for (std::string* s : referenceStrings(r)) s->shrink_to_fit();
  }
  References.shrink_to_fit();

  std::string text;
  text.reserve(sectionTextSize(doc));
  for (std::string_view name : paper::sectionNames) {
    auto it = doc.Text.find(std::string(name));
    if (it != doc.Text.end()) {
      if (name == "abstract") {
        abstractAt_ = static_cast<std::uint32_t>(text.size());
        abstractSize_ = static_cast<std::uint32_t>(it->second.size());
      }
      text.append(it->second);
    }
    text.push_back('\n');
  }
  textSize_ = static_cast<std::uint32_t>(text.size());
  if (packed) {
    thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(),
                                                                           &ZSTD_freeCCtx);
    text_.resize(ZSTD_compressBound(text.size()));
    const std::size_t n = ZSTD_compressCCtx(cctx.get(), text_.data(), text_.size(), text.data(),
                                            text.size(), kPackLevel);
    if (ZSTD_isError(n) == 0) {
      text_.resize(n);
      text_.shrink_to_fit();
      abstract_.assign(text, abstractAt_, abstractSize_);
      packed_ = true;
    }
  }
  if (!packed_) text_ = std::move(text);

  // The map's keys are already sorted.
  std::size_t idBytes = 0;
  for (const auto& [id, present] : doc.IDs) idBytes += id.size() + 1;
  ids_.reserve(idBytes);
  idAt_.reserve(doc.IDs.size());
  for (const auto& [id, present] : doc.IDs) {
    idAt_.push_back(static_cast<std::uint32_t>(ids_.size()));
    ids_.append(id);
    ids_.push_back('\0');
  }
}

std::string_view CompactDocument::abstract() const {
  if (packed_) return abstract_;
  return std::string_view(text_).substr(abstractAt_, abstractSize_);
}

std::string_view CompactDocument::sectionText(std::string* scratch) const {
  if (!packed_) return text_;
  thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(),
                                                                         &ZSTD_freeDCtx);
  scratch->resize(textSize_);
  // The text was packed from exactly textSize_ bytes by this process: unpacking it fails
  // only on a fault of memory, which the bounded output keeps from spreading.
  const std::size_t n =
      ZSTD_decompressDCtx(dctx.get(), scratch->data(), scratch->size(), text_.data(), text_.size());
  if (ZSTD_isError(n) != 0 || n != textSize_) scratch->clear();
  return *scratch;
}

bool CompactDocument::hasID(std::string_view id) const {
  // Id i runs from idAt_[i] to the '\0' before the next one (or the end).
  auto at = [this](std::size_t i) {
    const std::size_t end = i + 1 < idAt_.size() ? idAt_[i + 1] : ids_.size();
    return std::string_view(ids_).substr(idAt_[i], end - 1 - idAt_[i]);
  };
  std::size_t lo = 0, hi = idAt_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (at(mid) < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < idAt_.size() && at(lo) == id;
}

std::size_t CompactDocument::bytes() const {
  std::size_t n = sizeof(CompactDocument) + kSharedBlock + objectBytes(Metadata);
  n += References.capacity() * sizeof(paper::Reference);
  for (const paper::Reference& r : References) {
    for (const std::string* s : referenceStrings(r)) n += stringBytes(*s);
  }
  n += stringBytes(text_) + stringBytes(abstract_) + stringBytes(ids_);
  n += idAt_.capacity() * sizeof(std::uint32_t);
  return n;
}

DocumentPtr ParseMemo::find(const std::string& sha256) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = entries_.find(sha256);
  return it == entries_.end() ? nullptr : it->second.doc;
}

DocumentPtr ParseMemo::put(const std::string& sha256, paper::Document doc) {
  std::size_t room = 0;
  bool packed = false;
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (auto it = entries_.find(sha256); it != entries_.end()) return it->second.doc;
    room = budget_ - std::min(bytes_, budget_);
    packed = bytes_ >= budget_ / 4;
  }
  // Packing is wasted on a document that could not be kept even at an eighth of its size.
  if (packed && room < sectionTextSize(doc) / 8) packed = false;
  auto made = std::make_shared<const CompactDocument>(std::move(doc), packed);
  const std::size_t size = made->bytes() + kNode + sizeof(Entry) + 2 * (sha256.size() + 1);

  std::lock_guard<std::mutex> hold(mu_);
  if (auto it = entries_.find(sha256); it != entries_.end()) return it->second.doc;
  if (size > budget_ - std::min(bytes_, budget_)) return made;
  entries_.emplace(sha256, Entry{made, size});
  bytes_ += size;
  return made;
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
