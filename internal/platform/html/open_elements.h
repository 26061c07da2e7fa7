// The stack of open elements of the tree-construction algorithm, with the "has an element
// in scope" queries. Internal to the html package.
//
// Cost: beside the entries the stack keeps the positions of every element per name and per
// role (special elements, scope boundaries, HTML elements), ascending. "Has an element in
// scope", end-tag matching against the stack, the li/dd/dt loops and resetting the
// insertion mode compare the tops of two or three of these lists, so each query is O(1)
// whatever the depth. Push and Pop update the lists in O(1). Changes in the middle of the
// stack (Remove, Insert, Replace) re-push the entries above the change, except a Replace
// that keeps the count, which rewrites the range's positions in place.
//
// Each entry's node carries its position (NodeMarks), so "is this node on the stack, and
// where?" costs a field read; a node is on the stack at most once.
//
// Thread-safety: none; one builder uses it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/html/big_allocator.h"
#include "internal/platform/html/html.h"
#include "internal/platform/html/node_marks.h"
#include "internal/platform/html/tree_tags.h"
#include "internal/platform/text/text.h"

namespace crv::html::internal {

// One entry of the stack.
struct OpenEntry {
  Node* node;
  uint32_t name_id;  // Tag for known names, an interned id (OpenElements::NameId) otherwise
  bool html;         // in the HTML namespace
  bool html_integration_point;  // fixed at insertion, so no attribute scan per token
};

// The kinds of "has an element in ... scope".
enum class Scope { kDefault, kListItem, kButton, kTable };

// The roles of a known HTML tag on the stack, as bits (one table lookup per push and pop
// instead of a chain of comparisons).
enum : uint8_t {
  kRoleSpecial = 1,
  kRoleLiBlocker = 2,  // special, but not address, div, p, li, dd or dt
  kRoleScopeDefault = 4,
  kRoleScopeList = 8,
  kRoleScopeButton = 16,
  kRoleScopeTable = 32,
};
extern const std::array<uint8_t, kTagCount> kHtmlRoles;

// MathML and SVG elements that are special and bound every scope.
inline bool IsForeignBoundary(uint32_t tag, Namespace ns) {
  if (ns == Namespace::kMathml) {
    return IsOneOf(tag, {kMi, kMo, kMn, kMs, kMtext, kAnnotationXml});
  }
  if (ns == Namespace::kSvg) return IsOneOf(tag, {kForeignObject, kDesc, kTitle});
  return false;
}

// Whether a MathML or SVG element is an HTML integration point: an annotation-xml whose
// encoding is text/html or application/xhtml+xml (any case), or an SVG foreignObject, desc
// or title. Reads the attributes; the stack asks once per push.
bool IsHtmlIntegrationPoint(const Node& element, uint32_t name_id);

class OpenElements {
 public:
  // The stack and the position lists grow with the document's depth; big ones are mapped
  // in huge pages.
  using Entries = BigVector<OpenEntry>;
  using Positions = BigVector<uint32_t>;

  OpenElements();

  // The id entries use for an element's lower-case local name: its Tag when known, else an
  // id above kTagCount interned on first use (amortised O(1)).
  uint32_t NameId(std::string_view lower_name, Tag tag);

  // Entries, bottom (0, the html element) to top.
  size_t size() const { return stack_.size(); }
  bool empty() const { return stack_.empty(); }
  const OpenEntry& operator[](size_t i) const { return stack_[i]; }
  const OpenEntry& back() const { return stack_.back(); }
  Node* Current() const { return stack_.back().node; }
  bool CurrentIs(Tag tag) const {
    return !stack_.empty() && stack_.back().html && stack_.back().name_id == tag;
  }
  bool EntryIs(size_t i, Tag tag) const { return stack_[i].html && stack_[i].name_id == tag; }
  // Copies entries [lo, hi) to `out` (replacing its contents).
  void Copy(size_t lo, size_t hi, Entries* out) const {
    out->assign(stack_.begin() + static_cast<long>(lo), stack_.begin() + static_cast<long>(hi));
  }

  // Pushes an element; whether it is an HTML integration point is decided here, once.
  void Push(Node* node, uint32_t name_id, bool html);
  void Push(const OpenEntry& entry);
  // Pops the current node. The stack must not be empty.
  void Pop();
  // Removes the entry at `index`, or inserts `entry` there; O(entries above).
  void Remove(size_t index);
  void Insert(size_t index, const OpenEntry& entry);
  // Replaces the `count` entries from `lo` with `entries`, keeping everything above.
  void Replace(size_t lo, size_t count, const Entries& entries);

  // The node's position, if it is on the stack (O(1)).
  static bool Contains(const Node* node) { return NodeMarks::OnStack(*node); }
  static size_t IndexOf(const Node* node) { return NodeMarks::StackIndex(*node); }

  // Topmost position of an HTML element with this tag, or -1.
  long Top(Tag tag) const { return TopList(html_positions_[tag]); }
  long TopOf(std::initializer_list<Tag> tags) const {
    long top = -1;
    for (Tag tag : tags) top = std::max(top, Top(tag));
    return top;
  }
  // Topmost position of an HTML (or, with html false, a MathML or SVG) element of this
  // lower-case name, whose LookupTag is `tag`; -1 when there is none. A name never
  // interned is on no entry, and asking does not intern it.
  long TopNamed(std::string_view lower_name, Tag tag, bool html) const;
  // Topmost position of a special element, of a special element other than address, div,
  // p, li, dd and dt, and of any HTML element; -1 when there is none.
  long TopSpecial() const { return TopList(special_); }
  long TopLiBlocker() const { return TopList(special_li_blockers_); }
  long TopHtml() const { return TopList(html_elements_); }
  // Lowest position of a special element above `index`, or -1 (O(log n)).
  long SpecialAbove(size_t index) const {
    auto it = std::upper_bound(special_.begin(), special_.end(), static_cast<uint32_t>(index));
    return it == special_.end() ? -1 : static_cast<long>(*it);
  }

  // Topmost position of an element that bounds the scope, or -1.
  long Boundary(Scope scope) const;
  bool InScope(Tag tag, Scope scope = Scope::kDefault) const {
    long p = Top(tag);
    return p >= 0 && p >= Boundary(scope);
  }
  bool AnyInScope(std::initializer_list<Tag> tags, Scope scope) const {
    long p = TopOf(tags);
    return p >= 0 && p >= Boundary(scope);
  }
  bool NodeInScope(const Node* node) const {
    return Contains(node) && static_cast<long>(IndexOf(node)) >= Boundary(Scope::kDefault);
  }

  // Counts changes to the stack; equal counts mean the stack stood still in between.
  uint64_t changes() const { return changes_; }

 private:
  static long TopList(const Positions& list) {
    return list.empty() ? -1 : static_cast<long>(list.back());
  }
  // The position lists an entry belongs to.
  static constexpr int kMaxLists = 8;
  int ListsOf(const OpenEntry& e, Positions* lists[kMaxLists]);
  // Pops entries down to `index`, keeping them in `saved` (top first), and pushes them back.
  void Unwind(size_t index, Entries* saved);
  void Rewind(Entries* saved);
  void ReplaceSameSize(size_t lo, const Entries& entries);

  Entries stack_;
  uint64_t changes_ = 0;
  std::vector<Positions> html_positions_;     // by name id, HTML elements
  std::vector<Positions> foreign_positions_;  // by name id, SVG and MathML
  Positions html_elements_;                   // every HTML element
  Positions special_;                         // the "special" category
  Positions special_li_blockers_;             // special minus address/div/p/li/dd/dt
  Positions scope_default_;                   // default scope boundaries
  Positions scope_list_;                      // ol, ul
  Positions scope_button_;                    // button
  Positions scope_table_;                     // html, table, template
  std::unordered_map<std::string, uint32_t, text::KeyedStringHash, std::equal_to<>> other_names_;
  // Scratch of Replace and Remove/Insert, reused from call to call.
  std::vector<std::pair<Positions*, Positions>> replace_scratch_;
  Entries saved_scratch_;
};

// Pushes and pops come with every element, so they are inline.

inline int OpenElements::ListsOf(const OpenEntry& e, Positions* lists[kMaxLists]) {
  int n = 0;
  uint32_t id = e.name_id;
  if (e.html) {
    lists[n++] = &html_positions_[id];
    lists[n++] = &html_elements_;
    const uint8_t roles = id < kTagCount ? kHtmlRoles[id] : 0;
    if (roles != 0) {
      if (roles & kRoleSpecial) lists[n++] = &special_;
      if (roles & kRoleLiBlocker) lists[n++] = &special_li_blockers_;
      if (roles & kRoleScopeDefault) lists[n++] = &scope_default_;
      if (roles & kRoleScopeList) lists[n++] = &scope_list_;
      if (roles & kRoleScopeButton) lists[n++] = &scope_button_;
      if (roles & kRoleScopeTable) lists[n++] = &scope_table_;
    }
  } else {
    lists[n++] = &foreign_positions_[id];
    if (IsForeignBoundary(id, e.node->ns)) {
      lists[n++] = &special_;
      lists[n++] = &special_li_blockers_;
      lists[n++] = &scope_default_;
    }
  }
  return n;
}

inline void OpenElements::Push(const OpenEntry& entry) {
  uint32_t index = static_cast<uint32_t>(stack_.size());
  ++changes_;
  stack_.push_back(entry);
  NodeMarks::SetStackIndex(*entry.node, index);
  Positions* lists[kMaxLists];
  int n = ListsOf(entry, lists);
  for (int i = 0; i < n; ++i) lists[i]->push_back(index);
}

inline void OpenElements::Push(Node* node, uint32_t name_id, bool html) {
  Push(OpenEntry{node, name_id, html, !html && IsHtmlIntegrationPoint(*node, name_id)});
}

inline void OpenElements::Pop() {
  uint32_t index = static_cast<uint32_t>(stack_.size() - 1);
  const OpenEntry& e = stack_.back();
  Positions* lists[kMaxLists];
  int n = ListsOf(e, lists);
  for (int i = 0; i < n; ++i) {
    if (!lists[i]->empty() && lists[i]->back() == index) lists[i]->pop_back();
  }
  NodeMarks::ClearStackIndex(*e.node);
  ++changes_;
  stack_.pop_back();
}

inline long OpenElements::Boundary(Scope scope) const {
  switch (scope) {
    case Scope::kDefault: return TopList(scope_default_);
    case Scope::kListItem: return std::max(TopList(scope_default_), TopList(scope_list_));
    case Scope::kButton: return std::max(TopList(scope_default_), TopList(scope_button_));
    case Scope::kTable: return TopList(scope_table_);
  }
  return -1;
}

}  // namespace crv::html::internal
