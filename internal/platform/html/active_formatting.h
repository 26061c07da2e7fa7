// The list of active formatting elements of the tree-construction algorithm, and the work
// budget that bounds what the input's tokens do not. Internal to the html package.
//
// Cost: the list keeps per marker level a count of each formatting tag, so "is there an `a`
// after the last marker?" needs no walk when the answer is no, and a count per (tag,
// attribute signature), so the Noah's Ark clause walks the list only when three equal
// entries are present. That walk costs the distance back to the earliest of the three,
// which is charged to the budget beyond the three entries themselves: equal entries that
// recur far apart would otherwise cost that distance on every push. Find is O(1) for a node
// without an entry (NodeMarks) and a walk from the end otherwise.
//
// Thread-safety: none; one builder uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/platform/html/big_allocator.h"
#include "internal/platform/html/html.h"
#include "internal/platform/html/node_marks.h"
#include "internal/platform/html/signature_counts.h"
#include "internal/platform/html/tree_tags.h"

namespace crv::html::internal {

// Work that tokens do not bound, against a limit proportional to the input: once the
// charges exceed the limit the budget is spent for good, and the parse fails.
class WorkBudget {
 public:
  explicit WorkBudget(size_t limit) : limit_(limit) {}
  void Charge(size_t work) {
    used_ += work;
    if (used_ > limit_) spent_ = true;
  }
  bool spent() const { return spent_; }

 private:
  size_t limit_;
  size_t used_ = 0;
  bool spent_ = false;
};

// One entry; node is null for a marker. `signature` hashes the tag and the attributes
// (order aside) for the Noah's Ark clause, and `level` is the number of markers before the
// entry.
struct FormattingEntry {
  Node* node;
  Tag tag;
  uint64_t signature = 0;
  uint32_t level = 0;
};

class ActiveFormatting {
 public:
  // `budget` pays for the Noah's Ark walks; it must outlive the list.
  explicit ActiveFormatting(WorkBudget* budget);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const FormattingEntry& operator[](size_t i) const { return entries_[i]; }

  // Pushes an element, one of the formatting tags (a, b, big, code, em, font, i, nobr, s,
  // small, strike, strong, tt, u). When three entries after the last marker already have
  // the same tag and attributes (as sets of namespace, name and value), the earliest of
  // them leaves the list (Noah's Ark clause).
  void Push(Node* node, Tag tag);
  void PushMarker();
  // Removes the entries down to and including the last marker (all of them when there is
  // none).
  void ClearToMarker();
  // Removes the entry at `index`, which is not a marker.
  void Remove(size_t index);
  // Points the element entry at `index` to `node` instead.
  void SetNode(size_t index, Node* node);
  // Moves the entry at `index` to just after the entry of `bookmark`, which has one (the
  // adoption agency's bookmark).
  void MoveAfter(size_t index, const Node* bookmark);

  // The position of the node's entry, or -1.
  long Find(const Node* node) const;
  // The position of the last entry with this tag after the last marker, or -1.
  long LastAfterMarker(Tag tag) const;
  // Where reconstruction starts: the position after the last marker or element on the
  // stack of open elements, walking back from the end; size() when the last entry is a
  // marker or on the stack (nothing to reconstruct).
  size_t ReconstructFrom() const;
  // ReconstructFrom() == size(), tested inline: the common case on every character token.
  bool Settled() const {
    return entries_.empty() || entries_.back().node == nullptr ||
           NodeMarks::OnStack(*entries_.back().node);
  }

  // Clears every node's mark; the list is then no longer used.
  void ReleaseNodes();

  // Counts changes to the list; equal counts mean the list stood still in between.
  uint64_t changes() const { return changes_; }

 private:
  uint32_t& Count(Tag tag);

  WorkBudget* budget_;
  BigVector<FormattingEntry> entries_;
  uint64_t changes_ = 0;
  // Per marker level, how many entries of each formatting tag follow the last marker.
  std::vector<std::array<uint32_t, 14>> counts_;
  // Per marker level, how many entries share each (tag, attribute signature): the Noah's
  // Ark clause looks for its three equal entries only when a count says they exist, so
  // many formatting elements with distinct attributes cost no scans.
  std::vector<SignatureCounts> signature_counts_;
};

}  // namespace crv::html::internal
