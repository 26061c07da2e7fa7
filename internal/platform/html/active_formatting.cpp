#include "internal/platform/html/active_formatting.h"

#include <algorithm>
#include <cstring>

#include "internal/platform/text/text.h"

namespace crv::html::internal {

namespace {

// Index of a formatting tag in the per-level counters.
int FormattingIndex(Tag tag) {
  switch (tag) {
    case kA: return 0;
    case kB: return 1;
    case kBig: return 2;
    case kCode: return 3;
    case kEm: return 4;
    case kFont: return 5;
    case kI: return 6;
    case kNobr: return 7;
    case kS: return 8;
    case kSmall: return 9;
    case kStrike: return 10;
    case kStrong: return 11;
    case kTt: return 12;
    case kU: return 13;
    default: return -1;
  }
}

// A hash of a formatting element's tag and attributes that does not depend on the
// attributes' order, so that equal entries (as SameAttributes sees them) hash equal. Names
// and values are hashed with the process's key, so no one can choose attributes whose
// signatures crowd one stretch of SignatureCounts.
uint64_t AttributeSignature(uint32_t tag, std::span<const Attribute> attrs) {
  auto mix = [](uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
  };
  uint64_t sum = mix(tag + 1) + attrs.size();
  char joined[64];
  for (const Attribute& a : attrs) {
    uint64_t h;
    if (a.name.size() + 1 + a.value.size() <= sizeof joined) {
      // Name and value in one hash; the tokenizer never leaves a NUL in a name.
      if (!a.name.empty()) std::memcpy(joined, a.name.data(), a.name.size());
      joined[a.name.size()] = '\0';
      if (!a.value.empty()) std::memcpy(joined + a.name.size() + 1, a.value.data(), a.value.size());
      h = text::KeyedHash(std::string_view(joined, a.name.size() + 1 + a.value.size()));
    } else {
      h = text::KeyedHash(a.name) ^ mix(text::KeyedHash(a.value) + 1);
    }
    sum += mix(static_cast<uint64_t>(a.ns) * 0x9E3779B97F4A7C15ull ^ h);
  }
  return sum;
}

// Attribute lists compared as sets of (namespace, name, value).
bool SameAttributes(std::span<const Attribute> a, std::span<const Attribute> b) {
  if (a.size() != b.size()) return false;
  auto same = [](const Attribute& x, const Attribute& y) {
    return x.ns == y.ns && x.name == y.name && x.value == y.value;
  };
  if (a.size() <= 8) {
    for (const Attribute& x : a) {
      bool found = false;
      for (const Attribute& y : b) {
        if (same(x, y)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  auto less = [](const Attribute* x, const Attribute* y) {
    if (x->ns != y->ns) return x->ns < y->ns;
    if (x->name != y->name) return x->name < y->name;
    return x->value < y->value;
  };
  std::vector<const Attribute*> sa, sb;
  for (const Attribute& x : a) sa.push_back(&x);
  for (const Attribute& y : b) sb.push_back(&y);
  std::sort(sa.begin(), sa.end(), less);
  std::sort(sb.begin(), sb.end(), less);
  for (size_t i = 0; i < sa.size(); ++i) {
    if (!same(*sa[i], *sb[i])) return false;
  }
  return true;
}

}  // namespace

ActiveFormatting::ActiveFormatting(WorkBudget* budget) : budget_(budget) {
  counts_.push_back({});
  signature_counts_.emplace_back();
}

uint32_t& ActiveFormatting::Count(Tag tag) { return counts_.back()[FormattingIndex(tag)]; }

void ActiveFormatting::Push(Node* node, Tag tag) {
  const std::span<const Attribute> attrs = node->attrs();
  const uint64_t signature = AttributeSignature(tag, attrs);
  const uint32_t level = static_cast<uint32_t>(signature_counts_.size() - 1);
  if (signature_counts_.back().Get(signature) >= 3) {
    // Noah's Ark: at most three identical entries after the last marker.
    long earliest = -1;
    int same = 0;
    const long size = static_cast<long>(entries_.size());
    for (long i = size - 1; i >= 0 && same < 3; --i) {
      const FormattingEntry& f = entries_[i];
      if (f.node == nullptr) break;
      if (f.signature == signature && f.tag == tag &&
          (attrs.empty() ? f.node->attrs().empty() : SameAttributes(f.node->attrs(), attrs))) {
        ++same;
        earliest = i;
      }
    }
    // The walk and the shift below cost the distance back to the earliest duplicate. The
    // three duplicates themselves are constant work, however often the tag repeats; what
    // lies between them is charged, since identical entries that recur far apart (thousands
    // of distinct ones between) would otherwise cost that distance on every push.
    const long distance = size - (earliest < 0 ? 0 : earliest);
    if (distance > 3) budget_->Charge(static_cast<size_t>(distance - 3));
    if (same >= 3) {
      // The new entry takes the earliest one's place in the counts: same tag, signature
      // and level, so only the list itself changes. The entries after the earliest move
      // down one and the new one goes last: the list keeps its length.
      ++changes_;
      FormattingEntry* entries = entries_.data();
      NodeMarks::SetFormatting(*entries[earliest].node, false);
      for (long i = earliest; i + 1 < size; ++i) entries[i] = entries[i + 1];
      entries[size - 1] = FormattingEntry{node, tag, signature, level};
      NodeMarks::SetFormatting(*node, true);
      return;
    }
  }
  ++changes_;
  entries_.push_back(FormattingEntry{node, tag, signature, level});
  NodeMarks::SetFormatting(*node, true);
  signature_counts_.back().Add(signature);
  ++Count(tag);
}

void ActiveFormatting::PushMarker() {
  ++changes_;
  entries_.push_back(FormattingEntry{nullptr, kOther});
  counts_.push_back({});
  signature_counts_.emplace_back();
}

void ActiveFormatting::ClearToMarker() {
  while (!entries_.empty()) {
    ++changes_;
    Node* node = entries_.back().node;
    if (node != nullptr) NodeMarks::SetFormatting(*node, false);
    entries_.pop_back();
    if (node == nullptr) {
      counts_.pop_back();
      signature_counts_.pop_back();
      return;
    }
  }
  counts_.back().fill(0);
  signature_counts_.back().Clear();
}

void ActiveFormatting::Remove(size_t index) {
  ++changes_;
  const FormattingEntry& f = entries_[index];
  if (f.node != nullptr) NodeMarks::SetFormatting(*f.node, false);
  --Count(f.tag);
  if (f.node != nullptr && f.level < signature_counts_.size()) {
    signature_counts_[f.level].Remove(f.signature);
  }
  entries_.erase(entries_.begin() + static_cast<long>(index));
}

void ActiveFormatting::SetNode(size_t index, Node* node) {
  ++changes_;
  NodeMarks::SetFormatting(*entries_[index].node, false);
  entries_[index].node = node;
  NodeMarks::SetFormatting(*node, true);
}

void ActiveFormatting::MoveAfter(size_t index, const Node* bookmark) {
  FormattingEntry moved = entries_[index];
  ++changes_;
  entries_.erase(entries_.begin() + static_cast<long>(index));
  long b = Find(bookmark);
  entries_.insert(entries_.begin() + b + 1, moved);
}

long ActiveFormatting::Find(const Node* node) const {
  // Most nodes asked about have no entry at all: the mark answers those without a scan.
  if (node == nullptr || !NodeMarks::Formatting(*node)) return -1;
  for (long i = static_cast<long>(entries_.size()) - 1; i >= 0; --i) {
    if (entries_[i].node == node) return i;
  }
  return -1;
}

long ActiveFormatting::LastAfterMarker(Tag tag) const {
  if (counts_.back()[FormattingIndex(tag)] == 0) return -1;
  for (long i = static_cast<long>(entries_.size()) - 1; i >= 0; --i) {
    if (entries_[i].node == nullptr) return -1;
    if (entries_[i].tag == tag) return i;
  }
  return -1;
}

size_t ActiveFormatting::ReconstructFrom() const {
  auto settled = [](const FormattingEntry& f) {
    return f.node == nullptr || NodeMarks::OnStack(*f.node);
  };
  if (Settled()) return entries_.size();
  size_t i = entries_.size() - 1;
  while (i > 0 && !settled(entries_[i - 1])) --i;
  return i;
}

void ActiveFormatting::ReleaseNodes() {
  for (const FormattingEntry& f : entries_) {
    if (f.node != nullptr) NodeMarks::SetFormatting(*f.node, false);
  }
}

}  // namespace crv::html::internal
