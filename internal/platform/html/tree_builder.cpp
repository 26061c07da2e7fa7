// The tree-construction algorithm of the WHATWG HTML standard for a whole document: the
// driver, node creation and insertion, and the steps that change the stack of open
// elements on the parser's behalf. The insertion modes are in insertion_modes_*.cpp and
// foreign_content.cpp.
//
// Cost notes. The stack of open elements answers its queries in O(1) (open_elements.h),
// and the list of active formatting elements needs no walk for the common questions
// (active_formatting.h). Reconstruction creates one element per entry it visits. Every
// other walk pops what it visits.
//
// Every token creates at most a few nodes and the adoption agency at most a few dozen clones
// per end tag, so those costs are linear in the input. Three things are not: reconstructing
// many formatting elements again and again, copying nested selected options into a
// selectedcontent element, and walks that a token may repeat at a distance the document
// chooses (Noah's Ark over far-apart duplicates, the check that keeps an option from being
// copied into itself). They are charged to a budget proportional to the input, and the
// budget turns a document that needs more into an error.
#include "internal/platform/html/tree_builder.h"

#include "internal/platform/text/text.h"

#include <algorithm>
#include <utility>

namespace crv::html {

namespace internal {
namespace {

bool HasDuplicateNames(std::span<const Attribute> attrs) {
  if (attrs.size() <= 8) {
    for (size_t i = 0; i < attrs.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (attrs[i].name == attrs[j].name) return true;
      }
    }
    return false;
  }
  text::NameSet</*FoldCase=*/false> seen;
  seen.Reset(attrs.size());
  for (const Attribute& attr : attrs) {
    if (!seen.Insert(attr.name)) return true;
  }
  return false;
}

bool IsImpliedEndTag(uint32_t tag) {
  return IsOneOf(tag, {kDd, kDt, kLi, kOptgroup, kOption, kP, kRb, kRp, kRt, kRtc});
}

}  // namespace

void DropDuplicateAttributes(std::vector<Attribute>* attrs) {
  // First decide, while the names stay where the set's views point, then compact. (The
  // builder calls this only once HasDuplicateNames found a repeat, so it does not look first.)
  std::vector<bool> keep(attrs->size());
  text::NameSet</*FoldCase=*/false> seen;
  seen.Reset(attrs->size());
  for (size_t i = 0; i < attrs->size(); ++i) keep[i] = seen.Insert((*attrs)[i].name);
  size_t kept = 0;
  for (size_t i = 0; i < attrs->size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) (*attrs)[kept] = std::move((*attrs)[i]);
    ++kept;
  }
  attrs->resize(kept);
}

// ---------------------------------------------------------------------------------------
// Driver

TreeBuilder::TreeBuilder(std::string_view input, ParseOptions options)
    : tokenizer_(input, Tokenizer::Options{.switch_raw_text = false}),
      options_(options),
      // Generous for any real document: a clone or a step per two input bytes.
      budget_(input.size() / 2 + 100000) {}

Result<Tree> TreeBuilder::Run() {
  while (!done_ && !budget_.spent()) {
    tokenizer_.SetAllowCdata(!stack_.empty() && !stack_.back().html);
    const Token& token = tokenizer_.Next();
    if (options_.observer != nullptr &&
        !options_.observer->OnToken(token, tokenizer_.SameAsStandalone())) {
      return Status::Error("html: parse stopped by its token observer");
    }
    Tok t;
    switch (token.type) {
      case TokenType::kError: t.kind = Kind::kEof; break;
      case TokenType::kText:
        t.kind = Kind::kText;
        t.data = token.data;
        break;
      case TokenType::kComment:
        t.kind = Kind::kComment;
        t.data = token.data;
        break;
      case TokenType::kDoctype:
        t.kind = Kind::kDoctype;
        t.doctype = &token;
        break;
      case TokenType::kStartTag:
      case TokenType::kSelfClosingTag:
      case TokenType::kEndTag:
        t.kind = token.type == TokenType::kEndTag ? Kind::kEnd : Kind::kStart;
        t.self_closing = token.type == TokenType::kSelfClosingTag;
        t.name = token.name;
        t.tag = LookupTag(token.name);
        t.attrs = &token.attrs;
        if (t.kind == Kind::kStart && HasDuplicateNames(token.attrs)) {
          attr_scratch_ = token.attrs;
          DropDuplicateAttributes(&attr_scratch_);
          t.attrs = &attr_scratch_;
        }
        break;
    }
    if (skip_newline_) {
      skip_newline_ = false;
      if (t.kind == Kind::kText && !t.data.empty() && t.data.front() == '\n') {
        t.data.remove_prefix(1);
        if (t.data.empty()) continue;
      }
    }
    ProcessToken(t);
    if (token.type == TokenType::kError) break;
  }
  if (budget_.spent()) return Status::Error("html: document builds too many nodes");
  formatting_.ReleaseNodes();
  FinishMergedAttributes();
  return std::move(tree_);
}

void TreeBuilder::ProcessToken(Tok& t) {
  while (!done_ && !budget_.spent()) {
    if (t.kind == Kind::kText && t.data.empty()) return;
    bool again = UseHtmlRules(t) ? Dispatch(t, mode_) : ForeignContent(t);
    if (!again) return;
  }
}

bool TreeBuilder::UseHtmlRules(const Tok& t) const {
  if (stack_.empty()) return true;
  const OpenEntry& e = stack_.back();
  if (e.html) return true;
  if (IsMathmlTextIntegrationPoint(e)) {
    if (t.kind == Kind::kStart && t.tag != kMglyph && t.tag != kMalignmark) return true;
    if (t.kind == Kind::kText) return true;
  }
  if (e.node->ns == Namespace::kMathml && e.name_id == kAnnotationXml && t.kind == Kind::kStart &&
      t.tag == kSvg) {
    return true;
  }
  if (e.html_integration_point && (t.kind == Kind::kStart || t.kind == Kind::kText)) {
    return true;
  }
  return t.kind == Kind::kEof;
}

bool TreeBuilder::IsMathmlTextIntegrationPoint(const OpenEntry& e) const {
  return !e.html && e.node->ns == Namespace::kMathml &&
         IsOneOf(e.name_id, {kMi, kMo, kMn, kMs, kMtext});
}

bool TreeBuilder::Dispatch(Tok& t, Mode mode) {
  switch (mode) {
    case Mode::kInitial: return Initial(t);
    case Mode::kBeforeHtml: return BeforeHtml(t);
    case Mode::kBeforeHead: return BeforeHead(t);
    case Mode::kInHead: return InHead(t);
    case Mode::kInHeadNoscript: return InHeadNoscript(t);
    case Mode::kAfterHead: return AfterHead(t);
    case Mode::kInBody: return InBody(t);
    case Mode::kText: return Text(t);
    case Mode::kInTable: return InTable(t);
    case Mode::kInTableText: return InTableText(t);
    case Mode::kInCaption: return InCaption(t);
    case Mode::kInColumnGroup: return InColumnGroup(t);
    case Mode::kInTableBody: return InTableBody(t);
    case Mode::kInRow: return InRow(t);
    case Mode::kInCell: return InCell(t);
    case Mode::kInTemplate: return InTemplate(t);
    case Mode::kAfterBody: return AfterBody(t);
    case Mode::kInFrameset: return InFrameset(t);
    case Mode::kAfterFrameset: return AfterFrameset(t);
    case Mode::kAfterAfterBody: return AfterAfterBody(t);
    case Mode::kAfterAfterFrameset: return AfterAfterFrameset(t);
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Nodes

Node* TreeBuilder::CreateElement(std::string_view name, Namespace ns,
                                 std::span<const Attribute> attrs) {
  return CreateElement(name, LookupTag(name), ns, attrs);
}

// Inline: the observer call made it just too large for the compiler to inline on its own
// into InsertElement, where every start tag passes (about 1% of a page's parse). Only this
// file calls it.
inline Node* TreeBuilder::CreateElement(std::string_view name, Tag tag, Namespace ns,
                                        std::span<const Attribute> attrs) {
  Node* node = NewNode(NodeType::kElement);
  // Known names point into the tag table; others are copied into the tree.
  node->set_name(tag != kOther ? TagName(tag) : tree_.Store(name));
  node->ns = ns;
  node->set_attrs(tree_.StoreAttributes(attrs));
  if (ns == Namespace::kHtml && tag == kTemplate) node->content = NewNode(NodeType::kFragment);
  if (options_.observer != nullptr) options_.observer->OnElement(*node);
  return node;
}

Node* TreeBuilder::CloneElement(const Node* element) {
  // Only formatting elements are cloned; their attributes, already in the tree and never
  // changed, are shared.
  Node* node = NewNode(NodeType::kElement);
  node->set_name(element->name());
  node->ns = element->ns;
  node->set_attrs(element->attrs());
  if (options_.observer != nullptr) options_.observer->OnElement(*node);
  return node;
}

TreeBuilder::Place TreeBuilder::AppropriatePlace(Node* override_target) {
  Node* target = override_target != nullptr ? override_target : stack_.Current();
  Place place{target, nullptr};
  if (foster_parenting_ && target->type == NodeType::kElement && target->ns == Namespace::kHtml &&
      (target->name() == "table" || target->name() == "tbody" || target->name() == "tfoot" ||
       target->name() == "thead" || target->name() == "tr")) {
    long last_template = stack_.Top(kTemplate);
    long last_table = stack_.Top(kTable);
    if (last_template >= 0 && (last_table < 0 || last_template > last_table)) {
      place = Place{stack_[last_template].node, nullptr};
    } else if (last_table < 0) {
      place = Place{stack_[0].node, nullptr};
    } else if (Node* table = stack_[last_table].node; table->parent != nullptr) {
      place = Place{table->parent, table};
    } else {
      place = Place{stack_[last_table - 1].node, nullptr};
    }
  }
  if (place.parent->content != nullptr) place.parent = place.parent->content;
  return place;
}

Node* TreeBuilder::InsertElement(const Tok& t, Namespace ns) {
  std::string_view name = t.name;
  if (ns == Namespace::kSvg) name = AdjustSvgTagName(t.name);
  Place place = AppropriatePlace();
  // The token's tag was looked up by its name; an adjusted SVG name needs its own lookup.
  const Tag tag =
      name.data() == t.name.data() && name.size() == t.name.size() ? t.tag : LookupTag(name);
  Node* node = CreateElement(name, tag, ns, *t.attrs);
  InsertAt(place, node);
  stack_.Push(node, stack_.NameId(t.name, t.tag), ns == Namespace::kHtml);
  if (t.tag == kSelectedcontent && ns == Namespace::kHtml) NoteSelectedcontent(node);
  return node;
}

void TreeBuilder::NoteSelectedcontent(Node* node) {
  long select = stack_.Top(kSelect);
  if (select < 0) return;
  Node* select_node = stack_[select].node;
  SelectState& state = selects_[select_node];
  if (state.selectedcontent == nullptr) {
    state.selectedcontent = node;
    state.multiple = FindAttribute(select_node->attrs(), "multiple") != nullptr;
  }
}

void TreeBuilder::MaybeCloneOption(Node* option) {
  // The option being popped is the current node; its select is the topmost one below it.
  long select = stack_.Top(kSelect);
  if (select < 0) return;
  auto it = selects_.find(stack_[select].node);
  if (it == selects_.end() || it->second.multiple) return;
  SelectState& state = it->second;
  bool selected = false;
  if (FindAttribute(option->attrs(), "selected") != nullptr) {
    selected = true;
    state.saw_selected_attr = true;
  } else if (FindAttribute(option->attrs(), "disabled") == nullptr) {
    selected = !state.saw_option && !state.saw_selected_attr;
  }
  if (FindAttribute(option->attrs(), "disabled") == nullptr) state.saw_option = true;
  if (!selected) return;
  Node* target = state.selectedcontent;
  for (Node* n = target; n != nullptr; n = n->parent) {
    if (n == option) return;  // never clone a subtree into itself
    // Many selected options under a deep selectedcontent would cost depth times options.
    budget_.Charge(1);
    if (budget_.spent()) return;
  }
  while (target->first_child != nullptr) RemoveFromParent(target->first_child);
  // Deep copy without recursion: pairs of (source child, destination parent).
  std::vector<std::pair<const Node*, Node*>> work;
  for (const Node* c = option->last_child; c != nullptr; c = c->prev_sibling)
    work.emplace_back(c, target);
  while (!work.empty()) {
    // Nested selected options copy each other's subtrees over and over: once the budget is
    // spent the parse has failed, so copying stops at once rather than at the end.
    if (budget_.spent()) return;
    auto [source, parent] = work.back();
    work.pop_back();
    budget_.Charge(1);
    Node* copy = NewNode(source->type);
    copy->ns = source->ns;
    if (source->type == NodeType::kElement || source->type == NodeType::kDoctype) {
      copy->set_name(source->name());
      copy->set_attrs(source->attrs());
    } else {
      copy->set_data(source->data());  // shared: capacity 0 makes an append copy it first
    }
    if (source->content != nullptr) copy->content = NewNode(NodeType::kFragment);
    AppendChild(parent, copy);
    for (const Node* c = source->last_child; c != nullptr; c = c->prev_sibling)
      work.emplace_back(c, copy);
    if (source->content != nullptr) {
      for (const Node* c = source->content->last_child; c != nullptr; c = c->prev_sibling) {
        work.emplace_back(c, copy->content);
      }
    }
  }
}

Node* TreeBuilder::InsertSynthetic(Tag tag) {
  Tok t;
  t.kind = Kind::kStart;
  t.tag = tag;
  t.name = TagName(tag);
  t.attrs = &kNoAttributes;
  return InsertElement(t);
}

void TreeBuilder::InsertCharacters(std::string_view text) {
  if (text.empty()) return;
  Place place = AppropriatePlace();
  if (place.parent->type == NodeType::kDocument) return;
  Node* prev = place.before != nullptr ? place.before->prev_sibling : place.parent->last_child;
  if (prev != nullptr && prev->type == NodeType::kText) {
    tree_.AppendData(prev, text);
    return;
  }
  Node* node = NewNode(NodeType::kText);
  tree_.SetData(node, text);
  InsertAt(place, node);
}

void TreeBuilder::InsertComment(std::string_view data, Place place) {
  Node* node = NewNode(NodeType::kComment);
  tree_.SetData(node, data);
  InsertAt(place, node);
}

void TreeBuilder::AddMissingAttributes(Node* node, std::span<const Attribute> attrs) {
  if (attrs.empty()) return;
  // The names and the grown list live as long as the parse, so repeated tags cost only
  // their own size; the list goes into the tree when the parse ends (FinishMergedAttributes).
  auto [it, created] = merged_attributes_.try_emplace(node);
  Merged& merged = it->second;
  if (created) {
    merged.attrs.assign(node->attrs().begin(), node->attrs().end());
    for (const Attribute& attr : node->attrs()) merged.names.insert(std::string(attr.name));
  }
  const size_t before = merged.attrs.size();
  for (const Attribute& attr : attrs) {
    if (merged.names.insert(std::string(attr.name)).second) {
      Attribute& added = merged.attrs.emplace_back(attr);
      added.name = tree_.Store(attr.name);
      added.value = tree_.Store(attr.value);
    }
  }
  if (merged.attrs.size() != before) node->set_attrs(merged.attrs);
}

void TreeBuilder::FinishMergedAttributes() {
  for (auto& [node, merged] : merged_attributes_) {
    node->set_attrs(tree_.StoreAttributes(merged.attrs));
  }
  merged_attributes_.clear();
}

// ---------------------------------------------------------------------------------------
// Stack of open elements

void TreeBuilder::PopUntil(Tag tag) {
  long p = stack_.Top(tag);
  if (p >= 0) PopUntilSize(static_cast<size_t>(p));
}

void TreeBuilder::PopUntilSize(size_t size) {
  while (stack_.size() > size) Pop();
}

void TreeBuilder::GenerateImpliedEndTags(Tag except) {
  while (stack_.back().html && stack_.back().name_id != except &&
         IsImpliedEndTag(stack_.back().name_id)) {
    Pop();
  }
}

void TreeBuilder::GenerateAllImpliedEndTagsThoroughly() {
  while (stack_.back().html && (IsImpliedEndTag(stack_.back().name_id) ||
                                IsOneOf(stack_.back().name_id, {kCaption, kColgroup, kTbody, kTd,
                                                                kTfoot, kTh, kThead, kTr}))) {
    Pop();
  }
}

void TreeBuilder::ClearStackBackTo(std::initializer_list<Tag> tags) {
  while (!(stack_.back().html && IsOneOf(stack_.back().name_id, tags))) Pop();
}

void TreeBuilder::ResetInsertionMode() {
  long best = -1;
  for (Tag tag : {kTd, kTh, kTr, kTbody, kThead, kTfoot, kCaption, kColgroup, kTable, kTemplate,
                  kHead, kBody, kFrameset, kHtml}) {
    best = std::max(best, stack_.Top(tag));
  }
  if (best <= 0) {
    mode_ = head_ == nullptr ? Mode::kBeforeHead : Mode::kAfterHead;
    if (best < 0) mode_ = Mode::kInBody;
    return;
  }
  switch (stack_[best].name_id) {
    case kTd:
    case kTh: mode_ = Mode::kInCell; break;
    case kTr: mode_ = Mode::kInRow; break;
    case kTbody:
    case kThead:
    case kTfoot: mode_ = Mode::kInTableBody; break;
    case kCaption: mode_ = Mode::kInCaption; break;
    case kColgroup: mode_ = Mode::kInColumnGroup; break;
    case kTable: mode_ = Mode::kInTable; break;
    case kTemplate: mode_ = template_modes_.back(); break;
    case kHead: mode_ = Mode::kInHead; break;
    case kBody: mode_ = Mode::kInBody; break;
    case kFrameset: mode_ = Mode::kInFrameset; break;
    default: mode_ = Mode::kInBody; break;
  }
}

void TreeBuilder::StopParsing() {
  PopUntilSize(0);
  done_ = true;
}

void TreeBuilder::ReconstructFormattingFrom(size_t first) {
  for (size_t i = first; i < formatting_.size(); ++i) {
    budget_.Charge(1);
    if (budget_.spent()) return;  // the entries left keep their old elements, as before a rebuild
    Node* old = formatting_[i].node;
    Node* node = CloneElement(old);
    InsertAt(AppropriatePlace(), node);
    stack_.Push(node, formatting_[i].tag, true);
    formatting_.SetNode(i, node);
  }
}

}  // namespace internal

Result<Tree> ParseDocument(std::string_view input, ParseOptions options) {
  // Node names and data have 32-bit lengths (see Node); decoding can triple a text's size.
  if (input.size() > kMaxDocumentBytes) return Status::Error("html: document exceeds 1 GiB");
  internal::TreeBuilder builder(input, options);
  return builder.Run();
}

}  // namespace crv::html
