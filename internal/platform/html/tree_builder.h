// The tree-construction stage: drives a Tokenizer and builds a Tree.
//
// Internal to the html package; callers use ParseDocument from html.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/platform/html/big_allocator.h"
#include "internal/platform/html/html.h"
#include "internal/platform/html/signature_counts.h"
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

class TreeBuilder {
 public:
  TreeBuilder(std::string_view input, ParseOptions options);
  Result<Tree> Run();

 private:
  enum class Mode {
    kInitial, kBeforeHtml, kBeforeHead, kInHead, kInHeadNoscript, kAfterHead, kInBody,
    kText, kInTable, kInTableText, kInCaption, kInColumnGroup, kInTableBody, kInRow,
    kInCell, kInTemplate, kAfterBody, kInFrameset, kAfterFrameset, kAfterAfterBody,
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

  // One entry of the stack of open elements.
  struct Open {
    Node* node;
    uint32_t name_id;  // Tag for known names, an interned id above kTagCount otherwise
    bool html;         // in the HTML namespace
    bool html_integration_point;  // fixed at insertion, so no attribute scan per token
  };
  // The stack and the position lists beside it grow with the document's depth; big ones
  // are mapped in huge pages.
  using OpenStack = BigVector<Open>;
  using Positions = BigVector<uint32_t>;

  // One entry of the list of active formatting elements; node is null for a marker.
  // `signature` hashes the attributes (order aside) for the Noah's Ark check, and `level`
  // is the number of markers before the entry.
  struct Formatting {
    Node* node;
    Tag tag;
    uint64_t signature = 0;
    uint32_t level = 0;
  };

  // Where a node goes: appended to parent, or before `before` when that is set.
  struct Place {
    Node* parent;
    Node* before;
  };

  enum class Scope { kDefault, kListItem, kButton, kTable };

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
  Node* NewNode(NodeType type);
  void Charge(size_t work) {
    work_ += work;
    if (work_ > work_budget_) failed_ = true;
  }
  Node* CreateElement(std::string_view name, Namespace ns, std::span<const Attribute> attrs);
  Node* CloneElement(const Node* element);
  void FinishMergedAttributes();
  // The same, with `tag` = LookupTag(name) already known.
  Node* CreateElement(std::string_view name, Tag tag, Namespace ns,
                      std::span<const Attribute> attrs);
  Place AppropriatePlace(Node* override_target = nullptr);
  void InsertAt(Place place, Node* node);
  Node* InsertElement(const Tok& t, Namespace ns = Namespace::kHtml);
  Node* InsertSynthetic(Tag tag);
  void InsertCharacters(std::string_view text);
  void InsertComment(std::string_view data, Place place);
  void InsertComment(std::string_view data) { InsertComment(data, AppropriatePlace()); }
  void AddMissingAttributes(Node* node, std::span<const Attribute> attrs);

  // Stack of open elements.
  uint32_t NameId(std::string_view lower_name, Tag tag);
  void Push(Node* node, uint32_t name_id, bool html);
  void PushEntry(const Open& entry);
  void Pop() { PopEntry(true); }
  // `popped_by_parser` is false while entries are lifted off and put back around a change
  // in the middle of the stack; only real pops let an option update a selectedcontent.
  void PopEntry(bool popped_by_parser);
  void PopUntil(Tag tag);                 // pops up to and including the topmost `tag`
  void PopUntilSize(size_t size);
  void RemoveFromStack(size_t index);
  void InsertIntoStack(size_t index, Open entry);
  // Replaces stack_[lo, lo + entries.size()) with entries, keeping everything above.
  void ReplaceStackRange(size_t lo, const OpenStack& entries);
  // The position lists an entry belongs to.
  static constexpr int kMaxLists = 8;
  int ListsOf(const Open& e, Positions* lists[kMaxLists]);
  void Unwind(size_t index, OpenStack* saved);
  void Rewind(OpenStack* saved);
  Node* Current() const { return stack_.back().node; }
  bool CurrentIs(Tag tag) const { return !stack_.empty() && stack_.back().html && stack_.back().name_id == tag; }
  bool EntryIs(size_t i, Tag tag) const { return stack_[i].html && stack_[i].name_id == tag; }
  long Top(Tag tag) const;  // topmost position of an HTML element with this tag, or -1
  long TopOf(std::initializer_list<Tag> tags) const;
  static long TopList(const Positions& list) {
    return list.empty() ? -1 : static_cast<long>(list.back());
  }
  long Boundary(Scope scope) const;
  bool InScope(Tag tag, Scope scope = Scope::kDefault) const;
  bool AnyInScope(std::initializer_list<Tag> tags, Scope scope) const;
  bool NodeInScope(const Node* node) const;
  bool OnStack(const Node* node) const { return node->builder_slot != 0; }
  size_t StackIndex(const Node* node) const { return node->builder_slot - 1; }
  void GenerateImpliedEndTags(Tag except = kOther);
  void GenerateAllImpliedEndTagsThoroughly();
  void ClearStackBackTo(std::initializer_list<Tag> tags);

  // Active formatting elements.
  void PushFormatting(Node* node, Tag tag);
  // Points the entry at `index` to `node` instead, keeping the nodes' flags right.
  void SetFormattingNode(size_t index, Node* node);
  void PushMarker();
  void ClearFormattingToMarker();
  void RemoveFormatting(size_t index);
  long FindFormatting(const Node* node) const;
  long LastFormattingAfterMarker(Tag tag) const;
  void ReconstructFormatting();
  uint32_t& FormattingCount(Tag tag);

  // selectedcontent mirrors the selected option of its select: when an option is popped,
  // a selected one's children are cloned into the select's selectedcontent.
  void NoteSelectedcontent(Node* node);
  void MaybeCloneOption(Node* option);

  bool IsMathmlTextIntegrationPoint(const Open& e) const;
  bool IsHtmlIntegrationPoint(const Open& e) const;

  Tokenizer tokenizer_;
  ParseOptions options_;
  Tree tree_;
  // Work that tokens do not bound (see the file comment), against a budget proportional to
  // the input; Charge fails the parse once it is spent.
  size_t work_budget_;
  size_t work_ = 0;
  bool failed_ = false;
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

  OpenStack stack_;
  // Positions in stack_, ascending, kept per name and per role so that scope queries and
  // end-tag matching look only at the top of a list instead of walking the stack.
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

  BigVector<Formatting> formatting_;
  // Counts changes to the stack of open elements and to the list of active formatting
  // elements; the adoption agency's last "out of scope" answer holds while it stands still.
  uint64_t changes_ = 0;
  struct IgnoredEnd {
    Tag tag = kTagCount;  // no tag
    uint64_t changes = 0;
  };
  IgnoredEnd ignored_end_;
  // Per marker level, how many entries of each formatting tag follow the last marker.
  std::vector<std::array<uint32_t, 14>> formatting_counts_;
  // Per marker level, how many entries share each (tag, attribute signature): the Noah's
  // Ark clause looks for its three equal entries only when a count says they exist, so
  // many formatting elements with distinct attributes cost no scans.
  std::vector<SignatureCounts> signature_counts_;

  struct SelectState {
    Node* selectedcontent = nullptr;
    bool multiple = false;          // a multiple select shows no selectedcontent
    bool saw_option = false;        // a non-disabled option has been popped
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
  // Scratch of the adoption agency and of ReplaceStackRange, reused from call to call.
  OpenStack adoption_segment_;
  OpenStack adoption_replacement_;
  OpenStack adoption_saved_;
  std::vector<std::pair<Positions*, Positions>> replace_scratch_;
};

}  // namespace crv::html::internal
