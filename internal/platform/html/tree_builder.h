// The tree-construction stage: drives a Tokenizer and builds a Tree.
//
// Internal to the html package; callers use ParseDocument from html.h. The builder's state
// lives here; the stack of open elements and the list of active formatting elements have
// files of their own (open_elements.h, active_formatting.h), and so do the insertion modes
// (insertion_modes_*.cpp, by the part of a document they handle, and foreign_content.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/platform/html/active_formatting.h"
#include "internal/platform/html/html.h"
#include "internal/platform/html/observer.h"
#include "internal/platform/html/open_elements.h"
#include "internal/platform/html/tree_tags.h"
#include "internal/platform/text/text.h"

namespace crv::html::internal {

// Foreign-content adjustments and doctype rules (tree_builder_tables.cpp).
std::string_view AdjustSvgTagName(std::string_view lower_name);
void AdjustSvgAttributes(std::vector<Attribute>* attrs);
void AdjustMathmlAttributes(std::vector<Attribute>* attrs);
void AdjustForeignAttributes(std::vector<Attribute>* attrs);
QuirksMode QuirksFromDoctype(const Token& doctype);

// Drops every attribute whose name repeats an earlier one (linear in the count).
void DropDuplicateAttributes(std::vector<Attribute>* attrs);

// Small text and attribute helpers of the insertion modes.
inline const std::vector<Attribute> kNoAttributes;
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline size_t LeadingSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}
// Most texts between tags are short; a library call costs more than the loop then.
inline bool HasNul(std::string_view s) {
  if (s.size() > 32) return s.find('\0') != std::string_view::npos;
  for (char c : s) {
    if (c == '\0') return true;
  }
  return false;
}
inline bool HasNonSpace(std::string_view s) {
  for (char c : s) {
    if (!IsSpace(c) && c != '\0') return true;
  }
  return false;
}
// The first attribute without a namespace of this name, or null.
inline const Attribute* FindAttribute(std::span<const Attribute> attrs, std::string_view name) {
  for (const Attribute& attr : attrs) {
    if (attr.ns == AttrNamespace::kNone && attr.name == name) return &attr;
  }
  return nullptr;
}

class TreeBuilder {
 public:
  TreeBuilder(std::string_view input, ParseOptions options);
  Result<Tree> Run();

 private:
  enum class Mode {
    kInitial,
    kBeforeHtml,
    kBeforeHead,
    kInHead,
    kInHeadNoscript,
    kAfterHead,
    kInBody,
    kText,
    kInTable,
    kInTableText,
    kInCaption,
    kInColumnGroup,
    kInTableBody,
    kInRow,
    kInCell,
    kInTemplate,
    kAfterBody,
    kInFrameset,
    kAfterFrameset,
    kAfterAfterBody,
    kAfterAfterFrameset,
  };
  enum class Kind { kStart, kEnd, kText, kComment, kDoctype, kEof };

  // The token being processed. Text is consumed from the front as the rules handle it.
  struct Tok {
    Kind kind = Kind::kEof;
    Tag tag = kOther;
    std::string_view name;
    const std::vector<Attribute>* attrs = nullptr;  // start tags; never null for them
    bool self_closing = false;
    std::string_view data;
    const Token* doctype = nullptr;
  };

  // Where a node goes: appended to parent, or before `before` when that is set.
  struct Place {
    Node* parent;
    Node* before;
  };

  // Token loop.
  void ProcessToken(Tok& t);
  bool UseHtmlRules(const Tok& t) const;
  bool Dispatch(Tok& t, Mode mode);  // returns true when the token must be reprocessed

  bool Initial(Tok& t);
  bool BeforeHtml(Tok& t);
  bool BeforeHead(Tok& t);
  bool InHead(Tok& t);
  bool InHeadNoscript(Tok& t);
  bool AfterHead(Tok& t);
  bool InBody(Tok& t);
  bool InBodyStartTag(Tok& t);
  bool InBodyEndTag(Tok& t);
  bool Text(Tok& t);
  bool InTable(Tok& t);
  bool InTableText(Tok& t);
  bool InCaption(Tok& t);
  bool InColumnGroup(Tok& t);
  bool InTableBody(Tok& t);
  bool InRow(Tok& t);
  bool InCell(Tok& t);
  bool InTemplate(Tok& t);
  bool AfterBody(Tok& t);
  bool InFrameset(Tok& t);
  bool AfterFrameset(Tok& t);
  bool AfterAfterBody(Tok& t);
  bool AfterAfterFrameset(Tok& t);
  bool ForeignContent(Tok& t);

  // Shared steps.
  void InBodyCharacters(std::string_view text);
  void AnyOtherEndTagInBody(const Tok& t);
  void AdoptionAgency(const Tok& t);
  void CloseCell();
  void CloseP();
  void GenericText(const Tok& t, TokenizerState state);
  void ResetInsertionMode();
  void StopParsing();
  bool InTableAnythingElse(Tok& t);

  // Nodes.
  Node* NewNode(NodeType type) { return tree_.NewNode(type); }
  Node* CreateElement(std::string_view name, Namespace ns, std::span<const Attribute> attrs);
  Node* CloneElement(const Node* element);
  void FinishMergedAttributes();
  // The same, with `tag` = LookupTag(name) already known.
  Node* CreateElement(std::string_view name, Tag tag, Namespace ns,
                      std::span<const Attribute> attrs);
  Place AppropriatePlace(Node* override_target = nullptr);
  void InsertAt(Place place, Node* node) { InsertBefore(place.parent, node, place.before); }
  Node* InsertElement(const Tok& t, Namespace ns = Namespace::kHtml);
  Node* InsertSynthetic(Tag tag);
  void InsertCharacters(std::string_view text);
  void InsertComment(std::string_view data, Place place);
  void InsertComment(std::string_view data) { InsertComment(data, AppropriatePlace()); }
  void AddMissingAttributes(Node* node, std::span<const Attribute> attrs);
  // Reconstructs the active formatting elements; the test for nothing to do is inline.
  void ReconstructFormatting() {
    if (!formatting_.Settled()) ReconstructFormattingFrom(formatting_.ReconstructFrom());
  }
  void ReconstructFormattingFrom(size_t first);

  // Steps on the stack of open elements. A pop here is the parser's: popping a selected
  // option updates its select's selectedcontent.
  void Pop() {
    if (!selects_.empty() && stack_.back().html && stack_.back().name_id == kOption) {
      MaybeCloneOption(stack_.back().node);
    }
    stack_.Pop();
  }
  void PopUntil(Tag tag);  // pops up to and including the topmost `tag`
  void PopUntilSize(size_t size);
  void GenerateImpliedEndTags(Tag except = kOther);
  void GenerateAllImpliedEndTagsThoroughly();
  void ClearStackBackTo(std::initializer_list<Tag> tags);
  // Changes to the stack or to the list of active formatting elements.
  uint64_t Changes() const { return stack_.changes() + formatting_.changes(); }

  // selectedcontent mirrors the selected option of its select: when an option is popped,
  // a selected one's children are cloned into the select's selectedcontent.
  void NoteSelectedcontent(Node* node);
  void MaybeCloneOption(Node* option);

  bool IsMathmlTextIntegrationPoint(const OpenEntry& e) const;

  Tokenizer tokenizer_;
  ParseOptions options_;
  Tree tree_;
  // Work that tokens do not bound (see tree_builder.cpp), against a budget proportional to
  // the input; the parse fails once it is spent.
  WorkBudget budget_;
  bool done_ = false;

  Mode mode_ = Mode::kInitial;
  Mode original_mode_ = Mode::kInitial;
  std::vector<Mode> template_modes_;
  Node* head_ = nullptr;
  Node* form_ = nullptr;
  bool frameset_ok_ = true;
  bool foster_parenting_ = false;
  bool skip_newline_ = false;
  std::string pending_table_text_;
  bool pending_has_non_space_ = false;

  OpenElements stack_;
  ActiveFormatting formatting_{&budget_};
  // The adoption agency's last "out of scope" answer holds while Changes() stands still.
  struct IgnoredEnd {
    Tag tag = kTagCount;  // no tag
    uint64_t changes = 0;
  };
  IgnoredEnd ignored_end_;

  struct SelectState {
    Node* selectedcontent = nullptr;
    bool multiple = false;           // a multiple select shows no selectedcontent
    bool saw_option = false;         // a non-disabled option has been popped
    bool saw_selected_attr = false;  // an option with `selected` has been popped
  };
  std::unordered_map<const Node*, SelectState> selects_;
  // The attributes of html and body elements that repeated html/body tags added to, with
  // their names; they go into the tree at the end of the parse.
  struct Merged {
    std::unordered_set<std::string, text::KeyedStringHash, std::equal_to<>> names;
    std::vector<Attribute> attrs;
  };
  std::unordered_map<Node*, Merged> merged_attributes_;

  std::vector<Attribute> attr_scratch_;
  // Scratch of the adoption agency, reused from call to call.
  OpenElements::Entries adoption_segment_;
  OpenElements::Entries adoption_replacement_;
};

}  // namespace crv::html::internal
