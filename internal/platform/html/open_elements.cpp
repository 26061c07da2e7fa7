#include "internal/platform/html/open_elements.h"

#include <algorithm>

#include "internal/platform/ascii/ascii.h"

namespace crv::html::internal {

// The cases below list tag names several to a line, in the order the standard gives
// them; the formatter would put each on a line of its own.
// clang-format off

namespace {

constexpr bool IsSpecialHtml(uint32_t tag) {
  switch (tag) {
    case kAddress: case kApplet: case kArea: case kArticle: case kAside: case kBase:
    case kBasefont: case kBgsound: case kBlockquote: case kBody: case kBr: case kButton:
    case kCaption: case kCenter: case kCol: case kColgroup: case kDd: case kDetails:
    case kDir: case kDiv: case kDl: case kDt: case kEmbed: case kFieldset:
    case kFigcaption: case kFigure: case kFooter: case kForm: case kFrame: case kFrameset:
    case kH1: case kH2: case kH3: case kH4: case kH5: case kH6: case kHead: case kHeader:
    case kHgroup: case kHr: case kHtml: case kIframe: case kImg: case kInput:
    case kKeygen: case kLi: case kLink: case kListing: case kMain: case kMarquee:
    case kMenu: case kMeta: case kNav: case kNoembed: case kNoframes: case kNoscript:
    case kObject: case kOl: case kP: case kParam: case kPlaintext: case kPre:
    case kScript: case kSearch: case kSection: case kSource: case kStyle:
    case kSummary: case kTable: case kTbody: case kTd: case kTemplate: case kTextarea:
    case kTfoot: case kTh: case kThead: case kTitle: case kTr: case kTrack: case kUl:
    case kWbr: case kXmp:
      return true;
    default:
      return false;
  }
}

// std::lower_bound in a list of stack positions, which are distinct and below the stack's
// size: so list[i] >= i and list[i] <= i + (size - n), and the answer for `value` lies in
// [value - (size - n), value]. A list that holds most of the stack is searched in a window
// as narrow as the positions it lacks; a short list is short anyway.
BigVector<uint32_t>::iterator PositionLowerBound(BigVector<uint32_t>& list, uint32_t value,
                                                 size_t stack_size) {
  const size_t n = list.size();
  const size_t gaps = stack_size - n;
  const size_t from = std::min<size_t>(value > gaps ? value - gaps : 0, n);
  const size_t to = std::min<size_t>(value, n);
  return std::lower_bound(list.begin() + from, list.begin() + std::max(from, to), value);
}

}  // namespace

constexpr std::array<uint8_t, kTagCount> kHtmlRoles = [] {
  std::array<uint8_t, kTagCount> roles{};
  for (uint32_t id = 0; id < kTagCount; ++id) {
    uint8_t r = 0;
    if (IsSpecialHtml(id)) {
      r |= kRoleSpecial;
      if (!IsOneOf(id, {kAddress, kDiv, kP, kLi, kDd, kDt})) r |= kRoleLiBlocker;
    }
    if (IsOneOf(id, {kApplet, kCaption, kHtml, kTable, kTd, kTh, kMarquee, kObject, kTemplate})) {
      r |= kRoleScopeDefault;
    }
    if (id == kOl || id == kUl) r |= kRoleScopeList;
    if (id == kButton) r |= kRoleScopeButton;
    if (IsOneOf(id, {kHtml, kTable, kTemplate})) r |= kRoleScopeTable;
    roles[id] = r;
  }
  return roles;
}();

bool IsHtmlIntegrationPoint(const Node& element, uint32_t name_id) {
  if (element.ns == Namespace::kMathml) {
    if (name_id != kAnnotationXml) return false;
    for (const Attribute& attr : element.attrs()) {
      if (attr.ns == AttrNamespace::kNone && attr.name == "encoding") {
        return ascii::EqualFold(attr.value, "text/html") ||
               ascii::EqualFold(attr.value, "application/xhtml+xml");
      }
    }
    return false;
  }
  return element.ns == Namespace::kSvg && IsOneOf(name_id, {kForeignObject, kDesc, kTitle});
}

OpenElements::OpenElements() {
  html_positions_.resize(kTagCount);
  foreign_positions_.resize(kTagCount);
}

uint32_t OpenElements::NameId(std::string_view lower_name, Tag tag) {
  if (tag != kOther) return tag;
  auto [it, inserted] = other_names_.try_emplace(std::string(lower_name),
                                                 static_cast<uint32_t>(html_positions_.size()));
  if (inserted) {
    html_positions_.emplace_back();
    foreign_positions_.emplace_back();
  }
  return it->second;
}

long OpenElements::TopNamed(std::string_view lower_name, Tag tag, bool html) const {
  uint32_t id = tag;
  if (tag == kOther) {
    auto it = other_names_.find(std::string(lower_name));
    if (it == other_names_.end()) return -1;
    id = it->second;
  }
  return TopList(html ? html_positions_[id] : foreign_positions_[id]);
}

void OpenElements::Unwind(size_t index, Entries* saved) {
  saved->clear();
  while (stack_.size() > index) {
    saved->push_back(stack_.back());
    Pop();
  }
}

void OpenElements::Rewind(Entries* saved) {
  for (auto it = saved->rbegin(); it != saved->rend(); ++it) Push(*it);
  saved->clear();
}

void OpenElements::Remove(size_t index) {
  Entries& saved = saved_scratch_;
  Unwind(index + 1, &saved);
  Pop();
  Rewind(&saved);
}

void OpenElements::Insert(size_t index, const OpenEntry& entry) {
  Entries& saved = saved_scratch_;
  Unwind(index, &saved);
  Push(entry);
  Rewind(&saved);
}

void OpenElements::Replace(size_t lo, size_t count, const Entries& entries) {
  if (entries.size() == count) {
    ReplaceSameSize(lo, entries);
    return;
  }
  // Everything above moves: lift it off and put it back.
  Entries& saved = saved_scratch_;
  Unwind(lo, &saved);
  saved.resize(saved.size() - count);
  for (const OpenEntry& e : entries) Push(e);
  Rewind(&saved);
}

void OpenElements::ReplaceSameSize(size_t lo, const Entries& entries) {
  // Positions above the range do not move, so each list changes only inside
  // [lo, lo + size): its entries there are rewritten in place when their count is the
  // same, which is the usual case (the adoption agency moves the same elements around).
  const size_t hi = lo + entries.size();
  // The new positions of each list the range touches; the scratch keeps its capacity
  // from call to call.
  std::vector<std::pair<Positions*, Positions>>& fresh = replace_scratch_;
  size_t used = 0;
  auto slot = [&fresh, &used](Positions* list) -> Positions& {
    for (size_t j = 0; j < used; ++j) {
      if (fresh[j].first == list) return fresh[j].second;
    }
    if (used == fresh.size()) fresh.emplace_back();
    fresh[used].first = list;
    fresh[used].second.clear();
    return fresh[used++].second;
  };
  Positions* lists[kMaxLists];
  for (size_t i = lo; i < hi; ++i) {
    int n = ListsOf(stack_[i], lists);
    for (int k = 0; k < n; ++k) slot(lists[k]);
    NodeMarks::ClearStackIndex(*stack_[i].node);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    int n = ListsOf(entries[i], lists);
    for (int k = 0; k < n; ++k) slot(lists[k]).push_back(static_cast<uint32_t>(lo + i));
  }
  ++changes_;
  for (size_t i = 0; i < entries.size(); ++i) {
    stack_[lo + i] = entries[i];
    NodeMarks::SetStackIndex(*entries[i].node, lo + i);
  }
  for (size_t j = 0; j < used; ++j) {
    Positions* list = fresh[j].first;
    const Positions& positions = fresh[j].second;
    auto a = PositionLowerBound(*list, static_cast<uint32_t>(lo), stack_.size());
    auto b = PositionLowerBound(*list, static_cast<uint32_t>(hi), stack_.size());
    if (static_cast<size_t>(b - a) == positions.size()) {
      std::copy(positions.begin(), positions.end(), a);
    } else {
      auto at = list->erase(a, b);
      list->insert(at, positions.begin(), positions.end());
    }
  }
}

// clang-format on

}  // namespace crv::html::internal
