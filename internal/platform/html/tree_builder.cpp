// The tree-construction algorithm of the WHATWG HTML standard for a whole document.
//
// Cost notes. The stack of open elements keeps, beside the entries, the positions of every
// element per tag name and per role (special elements, scope boundaries, HTML elements).
// "Has an element in scope", end-tag matching against the stack, the li/dd/dt loops and
// resetting the insertion mode all compare the tops of two or three of these lists, so
// each is O(1) whatever the depth of the stack. Pushes and pops update the lists in O(1);
// the rare changes in the middle of the stack (the adoption agency, removing a misplaced
// head or form) re-push the entries above the change. The list of active formatting
// elements keeps per marker level a count of each formatting tag, so the common
// questions ("is there an `a` after the last marker?") need no walk, and Noah's Ark only
// walks the list when three entries of the same tag are present. Reconstruction creates
// one element per entry it visits. Every other walk pops what it visits.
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
#include <array>
#include <unordered_set>
#include <utility>

namespace crv::html {

namespace internal {
namespace {

const std::vector<Attribute> kNoAttributes;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

size_t LeadingSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// Most texts between tags are short; a library call costs more than the loop then.
bool HasNul(std::string_view s) {
  if (s.size() > 32) return s.find('\0') != std::string_view::npos;
  for (char c : s) {
    if (c == '\0') return true;
  }
  return false;
}

bool HasNonSpace(std::string_view s) {
  for (char c : s) {
    if (!IsSpace(c) && c != '\0') return true;
  }
  return false;
}


const Attribute* FindAttribute(std::span<const Attribute> attrs, std::string_view name) {
  for (const Attribute& attr : attrs) {
    if (attr.ns == AttrNamespace::kNone && attr.name == name) return &attr;
  }
  return nullptr;
}

constexpr bool IsOneOf(uint32_t tag, std::initializer_list<Tag> tags) {
  for (Tag t : tags) {
    if (tag == t) return true;
  }
  return false;
}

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

// The position lists an HTML element joins besides its own name's, by tag: one table
// lookup per push and pop instead of a chain of comparisons.
enum : uint8_t {
  kRoleSpecial = 1,
  kRoleLiBlocker = 2,  // special, but not address, div, p, li, dd or dt
  kRoleScopeDefault = 4,
  kRoleScopeList = 8,
  kRoleScopeButton = 16,
  kRoleScopeTable = 32,
};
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

// Foreign elements that are special and bound every scope.
bool IsForeignBoundary(uint32_t tag, Namespace ns) {
  if (ns == Namespace::kMathml) {
    return IsOneOf(tag, {kMi, kMo, kMn, kMs, kMtext, kAnnotationXml});
  }
  if (ns == Namespace::kSvg) return IsOneOf(tag, {kForeignObject, kDesc, kTitle});
  return false;
}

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

bool IsImpliedEndTag(uint32_t tag) {
  return IsOneOf(tag, {kDd, kDt, kLi, kOptgroup, kOption, kP, kRb, kRp, kRt, kRtc});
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
      work_budget_(input.size() / 2 + 100000) {
  html_positions_.resize(kTagCount);
  foreign_positions_.resize(kTagCount);
  formatting_counts_.push_back({});
  signature_counts_.emplace_back();
}

Result<Tree> TreeBuilder::Run() {
  while (!done_ && !failed_) {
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
  if (failed_) return Status::Error("html: document builds too many nodes");
  for (const Formatting& f : formatting_) {
    if (f.node != nullptr) f.node->builder_formatting = false;
  }
  FinishMergedAttributes();
  return std::move(tree_);
}

void TreeBuilder::ProcessToken(Tok& t) {
  while (!done_ && !failed_) {
    if (t.kind == Kind::kText && t.data.empty()) return;
    bool again = UseHtmlRules(t) ? Dispatch(t, mode_) : ForeignContent(t);
    if (!again) return;
  }
}

bool TreeBuilder::UseHtmlRules(const Tok& t) const {
  if (stack_.empty()) return true;
  const Open& e = stack_.back();
  if (e.html) return true;
  if (IsMathmlTextIntegrationPoint(e)) {
    if (t.kind == Kind::kStart && t.tag != kMglyph && t.tag != kMalignmark) return true;
    if (t.kind == Kind::kText) return true;
  }
  if (e.node->ns == Namespace::kMathml && e.name_id == kAnnotationXml &&
      t.kind == Kind::kStart && t.tag == kSvg) {
    return true;
  }
  if (IsHtmlIntegrationPoint(e) && (t.kind == Kind::kStart || t.kind == Kind::kText)) {
    return true;
  }
  return t.kind == Kind::kEof;
}

bool TreeBuilder::IsMathmlTextIntegrationPoint(const Open& e) const {
  return !e.html && e.node->ns == Namespace::kMathml &&
         IsOneOf(e.name_id, {kMi, kMo, kMn, kMs, kMtext});
}

bool TreeBuilder::IsHtmlIntegrationPoint(const Open& e) const { return e.html_integration_point; }

namespace {
bool ComputeHtmlIntegrationPoint(const Node* node, uint32_t name_id) {
  if (node->ns == Namespace::kMathml) {
    if (name_id != kAnnotationXml) return false;
    const Attribute* enc = FindAttribute(node->attrs(), "encoding");
    return enc != nullptr && (text::EqualFoldASCII(enc->value, "text/html") ||
                              text::EqualFoldASCII(enc->value, "application/xhtml+xml"));
  }
  return node->ns == Namespace::kSvg && IsOneOf(name_id, {kForeignObject, kDesc, kTitle});
}
}  // namespace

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
// Insertion modes before the body

bool TreeBuilder::Initial(Tok& t) {
  switch (t.kind) {
    case Kind::kText:
      t.data.remove_prefix(LeadingSpace(t.data));
      if (t.data.empty()) return false;
      break;
    case Kind::kComment:
      InsertComment(t.data, Place{tree_.document(), nullptr});
      return false;
    case Kind::kDoctype: {
      const Token& d = *t.doctype;
      Node* node = NewNode(NodeType::kDoctype);
      node->set_name(tree_.Store(d.name));
      tree_.set_doctype_ids(DoctypeIds{d.has_public_id, d.has_system_id, d.public_id, d.system_id});
      AppendChild(tree_.document(), node);
      tree_.set_quirks_mode(QuirksFromDoctype(d));
      mode_ = Mode::kBeforeHtml;
      return false;
    }
    default:
      break;
  }
  tree_.set_quirks_mode(QuirksMode::kQuirks);
  mode_ = Mode::kBeforeHtml;
  return true;
}

bool TreeBuilder::BeforeHtml(Tok& t) {
  switch (t.kind) {
    case Kind::kDoctype: return false;
    case Kind::kComment:
      InsertComment(t.data, Place{tree_.document(), nullptr});
      return false;
    case Kind::kText:
      t.data.remove_prefix(LeadingSpace(t.data));
      if (t.data.empty()) return false;
      break;
    case Kind::kStart:
      if (t.tag == kHtml) {
        Node* html = CreateElement("html", Namespace::kHtml, *t.attrs);
        AppendChild(tree_.document(), html);
        Push(html, kHtml, true);
        mode_ = Mode::kBeforeHead;
        return false;
      }
      break;
    case Kind::kEnd:
      if (!IsOneOf(t.tag, {kHead, kBody, kHtml, kBr})) return false;
      break;
    case Kind::kEof: break;
  }
  Node* html = CreateElement("html", Namespace::kHtml, kNoAttributes);
  AppendChild(tree_.document(), html);
  Push(html, kHtml, true);
  mode_ = Mode::kBeforeHead;
  return true;
}

bool TreeBuilder::BeforeHead(Tok& t) {
  switch (t.kind) {
    case Kind::kText:
      t.data.remove_prefix(LeadingSpace(t.data));
      if (t.data.empty()) return false;
      break;
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart:
      if (t.tag == kHtml) return InBody(t);
      if (t.tag == kHead) {
        head_ = InsertElement(t);
        mode_ = Mode::kInHead;
        return false;
      }
      break;
    case Kind::kEnd:
      if (!IsOneOf(t.tag, {kHead, kBody, kHtml, kBr})) return false;
      break;
    case Kind::kEof: break;
  }
  head_ = InsertSynthetic(kHead);
  mode_ = Mode::kInHead;
  return true;
}

bool TreeBuilder::InHead(Tok& t) {
  switch (t.kind) {
    case Kind::kText: {
      size_t n = LeadingSpace(t.data);
      InsertCharacters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return false;
      break;
    }
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart:
      switch (t.tag) {
        case kHtml: return InBody(t);
        case kBase: case kBasefont: case kBgsound: case kLink: case kMeta:
          InsertElement(t);
          Pop();
          return false;
        case kTitle: GenericText(t, TokenizerState::kRcdata); return false;
        case kNoscript:
          if (!options_.scripting) {
            InsertElement(t);
            mode_ = Mode::kInHeadNoscript;
            return false;
          }
          GenericText(t, TokenizerState::kRawtext);
          return false;
        case kNoframes: case kStyle: GenericText(t, TokenizerState::kRawtext); return false;
        case kScript: GenericText(t, TokenizerState::kScriptData); return false;
        case kTemplate:
          InsertElement(t);
          PushMarker();
          frameset_ok_ = false;
          mode_ = Mode::kInTemplate;
          template_modes_.push_back(Mode::kInTemplate);
          return false;
        case kHead: return false;
        default: break;
      }
      break;
    case Kind::kEnd:
      switch (t.tag) {
        case kHead:
          Pop();
          mode_ = Mode::kAfterHead;
          return false;
        case kBody: case kHtml: case kBr: break;
        case kTemplate:
          if (Top(kTemplate) < 0) return false;
          GenerateAllImpliedEndTagsThoroughly();
          PopUntil(kTemplate);
          ClearFormattingToMarker();
          template_modes_.pop_back();
          ResetInsertionMode();
          return false;
        default: return false;
      }
      break;
    case Kind::kEof: break;
  }
  Pop();  // the head element
  mode_ = Mode::kAfterHead;
  return true;
}

bool TreeBuilder::InHeadNoscript(Tok& t) {
  switch (t.kind) {
    case Kind::kDoctype: return false;
    case Kind::kText: {
      size_t n = LeadingSpace(t.data);
      InsertCharacters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return false;
      break;
    }
    case Kind::kComment: return InHead(t);
    case Kind::kStart:
      if (t.tag == kHtml) return InBody(t);
      if (IsOneOf(t.tag, {kBasefont, kBgsound, kLink, kMeta, kNoframes, kStyle})) return InHead(t);
      if (t.tag == kHead || t.tag == kNoscript) return false;
      break;
    case Kind::kEnd:
      if (t.tag == kNoscript) {
        Pop();
        mode_ = Mode::kInHead;
        return false;
      }
      if (t.tag != kBr) return false;
      break;
    case Kind::kEof: break;
  }
  Pop();  // the noscript element
  mode_ = Mode::kInHead;
  return true;
}

bool TreeBuilder::AfterHead(Tok& t) {
  switch (t.kind) {
    case Kind::kText: {
      size_t n = LeadingSpace(t.data);
      InsertCharacters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return false;
      break;
    }
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart:
      switch (t.tag) {
        case kHtml: return InBody(t);
        case kBody:
          InsertElement(t);
          frameset_ok_ = false;
          mode_ = Mode::kInBody;
          return false;
        case kFrameset:
          InsertElement(t);
          mode_ = Mode::kInFrameset;
          return false;
        case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes:
        case kScript: case kStyle: case kTemplate: case kTitle: {
          Push(head_, kHead, true);
          bool again = InHead(t);
          if (OnStack(head_)) RemoveFromStack(StackIndex(head_));
          return again;
        }
        case kHead: return false;
        default: break;
      }
      break;
    case Kind::kEnd:
      if (t.tag == kTemplate) return InHead(t);
      if (!IsOneOf(t.tag, {kBody, kHtml, kBr})) return false;
      break;
    case Kind::kEof: break;
  }
  InsertSynthetic(kBody);
  mode_ = Mode::kInBody;
  return true;
}

// ---------------------------------------------------------------------------------------
// In body

void TreeBuilder::InBodyCharacters(std::string_view text) {
  std::string stripped;
  if (HasNul(text)) {
    stripped.reserve(text.size());
    for (char c : text) {
      if (c != '\0') stripped.push_back(c);
    }
    text = stripped;
  }
  if (text.empty()) return;
  ReconstructFormatting();
  InsertCharacters(text);
  if (frameset_ok_ && HasNonSpace(text)) frameset_ok_ = false;
}

bool TreeBuilder::InBody(Tok& t) {
  switch (t.kind) {
    case Kind::kText: InBodyCharacters(t.data); return false;
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart: return InBodyStartTag(t);
    case Kind::kEnd: return InBodyEndTag(t);
    case Kind::kEof:
      if (!template_modes_.empty()) return InTemplate(t);
      StopParsing();
      return false;
  }
  return false;
}

bool TreeBuilder::InBodyStartTag(Tok& t) {
  switch (t.tag) {
    case kHtml:
      if (Top(kTemplate) < 0) AddMissingAttributes(stack_[0].node, *t.attrs);
      return false;
    case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes:
    case kScript: case kStyle: case kTemplate: case kTitle:
      return InHead(t);
    case kBody:
      if (stack_.size() < 2 || !EntryIs(1, kBody) || Top(kTemplate) >= 0) return false;
      frameset_ok_ = false;
      AddMissingAttributes(stack_[1].node, *t.attrs);
      return false;
    case kFrameset:
      if (stack_.size() < 2 || !EntryIs(1, kBody) || !frameset_ok_) return false;
      RemoveFromParent(stack_[1].node);
      PopUntilSize(1);
      InsertElement(t);
      mode_ = Mode::kInFrameset;
      return false;
    case kAddress: case kArticle: case kAside: case kBlockquote: case kCenter:
    case kDetails: case kDialog: case kDir: case kDiv: case kDl: case kFieldset:
    case kFigcaption: case kFigure: case kFooter: case kHeader: case kHgroup: case kMain:
    case kMenu: case kNav: case kOl: case kP: case kSearch: case kSection: case kSummary:
    case kUl:
      if (InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      return false;
    case kH1: case kH2: case kH3: case kH4: case kH5: case kH6:
      if (InScope(kP, Scope::kButton)) CloseP();
      if (stack_.back().html && IsOneOf(stack_.back().name_id, {kH1, kH2, kH3, kH4, kH5, kH6})) {
        Pop();
      }
      InsertElement(t);
      return false;
    case kPre: case kListing:
      if (InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      skip_newline_ = true;
      frameset_ok_ = false;
      return false;
    case kForm:
      if (form_ != nullptr && Top(kTemplate) < 0) return false;
      if (InScope(kP, Scope::kButton)) CloseP();
      {
        Node* form = InsertElement(t);
        if (Top(kTemplate) < 0) form_ = form;
      }
      return false;
    case kLi: {
      frameset_ok_ = false;
      long li = Top(kLi);
      long block = std::max({TopList(special_li_blockers_), Top(kDd), Top(kDt)});
      if (li >= 0 && li > block) {
        GenerateImpliedEndTags(kLi);
        PopUntil(kLi);
      }
      if (InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      return false;
    }
    case kDd: case kDt: {
      frameset_ok_ = false;
      long d = std::max(Top(kDd), Top(kDt));
      long block = std::max(TopList(special_li_blockers_), Top(kLi));
      if (d >= 0 && d > block) {
        Tag found = static_cast<Tag>(stack_[d].name_id);
        GenerateImpliedEndTags(found);
        PopUntil(found);
      }
      if (InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      return false;
    }
    case kPlaintext:
      if (InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      tokenizer_.SetState(TokenizerState::kPlaintext);
      return false;
    case kButton:
      if (InScope(kButton)) {
        GenerateImpliedEndTags();
        PopUntil(kButton);
      }
      ReconstructFormatting();
      InsertElement(t);
      frameset_ok_ = false;
      return false;
    case kA: {
      long i = LastFormattingAfterMarker(kA);
      if (i >= 0) {
        Node* old = formatting_[i].node;
        Tok end = t;
        end.kind = Kind::kEnd;
        AdoptionAgency(end);
        long j = FindFormatting(old);
        if (j >= 0) RemoveFormatting(j);
        if (OnStack(old)) RemoveFromStack(StackIndex(old));
      }
      ReconstructFormatting();
      PushFormatting(InsertElement(t), kA);
      return false;
    }
    case kB: case kBig: case kCode: case kEm: case kFont: case kI: case kS: case kSmall:
    case kStrike: case kStrong: case kTt: case kU:
      ReconstructFormatting();
      PushFormatting(InsertElement(t), t.tag);
      return false;
    case kNobr:
      ReconstructFormatting();
      if (InScope(kNobr)) {
        Tok end = t;
        end.kind = Kind::kEnd;
        AdoptionAgency(end);
        ReconstructFormatting();
      }
      PushFormatting(InsertElement(t), kNobr);
      return false;
    case kApplet: case kMarquee: case kObject:
      ReconstructFormatting();
      InsertElement(t);
      PushMarker();
      frameset_ok_ = false;
      return false;
    case kTable:
      if (tree_.quirks_mode() != QuirksMode::kQuirks && InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      frameset_ok_ = false;
      mode_ = Mode::kInTable;
      return false;
    case kArea: case kBr: case kEmbed: case kImg: case kKeygen: case kWbr:
      ReconstructFormatting();
      InsertElement(t);
      Pop();
      frameset_ok_ = false;
      return false;
    case kInput: {
      // An input closes an open select instead of going inside it.
      if (InScope(kSelect)) PopUntil(kSelect);
      ReconstructFormatting();
      InsertElement(t);
      Pop();
      const Attribute* type = FindAttribute(*t.attrs, "type");
      if (type == nullptr || !text::EqualFoldASCII(type->value, "hidden")) frameset_ok_ = false;
      return false;
    }
    case kParam: case kSource: case kTrack:
      InsertElement(t);
      Pop();
      return false;
    case kHr:
      if (InScope(kP, Scope::kButton)) CloseP();
      if (InScope(kSelect)) {
        GenerateImpliedEndTags();
      }
      InsertElement(t);
      Pop();
      frameset_ok_ = false;
      return false;
    case kImage:
      t.tag = kImg;
      t.name = "img";
      return true;
    case kTextarea:
      InsertElement(t);
      skip_newline_ = true;
      tokenizer_.SetState(TokenizerState::kRcdata);
      tokenizer_.SetLastStartTag(t.name);
      original_mode_ = mode_;
      frameset_ok_ = false;
      mode_ = Mode::kText;
      return false;
    case kXmp:
      if (InScope(kP, Scope::kButton)) CloseP();
      ReconstructFormatting();
      frameset_ok_ = false;
      GenericText(t, TokenizerState::kRawtext);
      return false;
    case kIframe:
      frameset_ok_ = false;
      GenericText(t, TokenizerState::kRawtext);
      return false;
    case kNoembed:
      GenericText(t, TokenizerState::kRawtext);
      return false;
    case kNoscript:
      if (options_.scripting) {
        GenericText(t, TokenizerState::kRawtext);
        return false;
      }
      break;
    case kSelect:
      if (InScope(kSelect)) {
        PopUntil(kSelect);
        return false;
      }
      ReconstructFormatting();
      InsertElement(t);
      frameset_ok_ = false;
      return false;
    case kOption:
      if (InScope(kSelect)) {
        GenerateImpliedEndTags(kOptgroup);
      } else if (CurrentIs(kOption)) {
        Pop();
      }
      ReconstructFormatting();
      InsertElement(t);
      return false;
    case kOptgroup:
      if (InScope(kSelect)) {
        GenerateImpliedEndTags();
      } else if (CurrentIs(kOption)) {
        Pop();
      }
      ReconstructFormatting();
      InsertElement(t);
      return false;
    case kRb: case kRtc:
      if (InScope(kRuby)) GenerateImpliedEndTags();
      InsertElement(t);
      return false;
    case kRp: case kRt:
      if (InScope(kRuby)) GenerateImpliedEndTags(kRtc);
      InsertElement(t);
      return false;
    case kMath: case kSvg: {
      ReconstructFormatting();
      std::vector<Attribute> attrs = *t.attrs;
      Namespace ns = t.tag == kMath ? Namespace::kMathml : Namespace::kSvg;
      if (ns == Namespace::kMathml) {
        AdjustMathmlAttributes(&attrs);
      } else {
        AdjustSvgAttributes(&attrs);
      }
      AdjustForeignAttributes(&attrs);
      Tok adjusted = t;
      adjusted.attrs = &attrs;
      InsertElement(adjusted, ns);
      if (t.self_closing) Pop();
      return false;
    }
    case kCaption: case kCol: case kColgroup: case kFrame: case kHead: case kTbody:
    case kTd: case kTfoot: case kTh: case kThead: case kTr:
      return false;
    default:
      break;
  }
  ReconstructFormatting();
  InsertElement(t);
  return false;
}

bool TreeBuilder::InBodyEndTag(Tok& t) {
  switch (t.tag) {
    case kTemplate: return InHead(t);
    case kBody:
      if (!InScope(kBody)) return false;
      mode_ = Mode::kAfterBody;
      return false;
    case kHtml:
      if (!InScope(kBody)) return false;
      mode_ = Mode::kAfterBody;
      return true;
    case kAddress: case kArticle: case kAside: case kBlockquote: case kButton: case kCenter:
    case kDetails: case kDialog: case kDir: case kDiv: case kDl: case kFieldset:
    case kFigcaption: case kFigure: case kFooter: case kHeader: case kHgroup: case kListing:
    case kMain: case kMenu: case kNav: case kOl: case kPre: case kSearch: case kSection:
    case kSelect: case kSummary: case kUl:
      if (!InScope(t.tag)) return false;
      GenerateImpliedEndTags();
      PopUntil(t.tag);
      return false;
    case kForm:
      if (Top(kTemplate) < 0) {
        Node* node = form_;
        form_ = nullptr;
        if (node == nullptr || !OnStack(node) || !NodeInScope(node)) return false;
        GenerateImpliedEndTags();
        RemoveFromStack(StackIndex(node));
      } else {
        if (!InScope(kForm)) return false;
        GenerateImpliedEndTags();
        PopUntil(kForm);
      }
      return false;
    case kP:
      if (!InScope(kP, Scope::kButton)) InsertSynthetic(kP);
      CloseP();
      return false;
    case kLi:
      if (!InScope(kLi, Scope::kListItem)) return false;
      GenerateImpliedEndTags(kLi);
      PopUntil(kLi);
      return false;
    case kDd: case kDt:
      if (!InScope(t.tag)) return false;
      GenerateImpliedEndTags(t.tag);
      PopUntil(t.tag);
      return false;
    case kH1: case kH2: case kH3: case kH4: case kH5: case kH6: {
      long top = TopOf({kH1, kH2, kH3, kH4, kH5, kH6});
      if (top < 0 || top < Boundary(Scope::kDefault)) return false;
      GenerateImpliedEndTags();
      PopUntilSize(static_cast<size_t>(TopOf({kH1, kH2, kH3, kH4, kH5, kH6})));
      return false;
    }
    case kA: case kB: case kBig: case kCode: case kEm: case kFont: case kI: case kNobr:
    case kS: case kSmall: case kStrike: case kStrong: case kTt: case kU:
      AdoptionAgency(t);
      return false;
    case kApplet: case kMarquee: case kObject:
      if (!InScope(t.tag)) return false;
      GenerateImpliedEndTags();
      PopUntil(t.tag);
      ClearFormattingToMarker();
      return false;
    case kBr:
      ReconstructFormatting();
      InsertSynthetic(kBr);
      Pop();
      frameset_ok_ = false;
      return false;
    default:
      AnyOtherEndTagInBody(t);
      return false;
  }
}

void TreeBuilder::AnyOtherEndTagInBody(const Tok& t) {
  long p = -1;
  if (t.tag != kOther) {
    p = Top(t.tag);
  } else {
    auto it = other_names_.find(std::string(t.name));
    if (it != other_names_.end()) p = TopList(html_positions_[it->second]);
  }
  // The walk down the stack stops at the first special element unless the match comes
  // first; the match itself may be special.
  if (p < 0 || p < TopList(special_)) return;
  GenerateImpliedEndTags(t.tag == kOther ? kTagCount : t.tag);
  PopUntilSize(static_cast<size_t>(p));
}

void TreeBuilder::AdoptionAgency(const Tok& t) {
  Tag subject = t.tag;
  // An end tag whose formatting element is out of scope changes nothing, so the same end
  // tag again finds the same answer until the stack or the list changes; without this,
  // each of many such end tags would walk a long list to learn it.
  if (ignored_end_.tag == subject && ignored_end_.changes == changes_) return;
  if (CurrentIs(subject) && FindFormatting(Current()) < 0) {
    Pop();
    return;
  }
  for (int outer = 0; outer < 8; ++outer) {
    long fi = LastFormattingAfterMarker(subject);
    if (fi < 0) {
      AnyOtherEndTagInBody(t);
      return;
    }
    Node* fe = formatting_[fi].node;
    if (!OnStack(fe)) {
      RemoveFormatting(fi);
      return;
    }
    if (!NodeInScope(fe)) {
      ignored_end_ = IgnoredEnd{subject, changes_};
      return;
    }
    size_t fe_pos = StackIndex(fe);
    auto it = std::upper_bound(special_.begin(), special_.end(), static_cast<uint32_t>(fe_pos));
    if (it == special_.end()) {
      PopUntilSize(fe_pos);
      RemoveFormatting(FindFormatting(fe));
      return;
    }
    size_t fb_pos = *it;
    Node* fb = stack_[fb_pos].node;
    Node* common = stack_[fe_pos - 1].node;

    // The inner loop edits a copy of the stack between the formatting element and the
    // furthest block; removed entries become null and the copy replaces the original in
    // one step afterwards.
    OpenStack& segment = adoption_segment_;
    segment.assign(stack_.begin() + fe_pos, stack_.begin() + fb_pos + 1);
    Node* bookmark_after = nullptr;  // null: the new entry takes the formatting element's place
    Node* last = fb;
    size_t j = segment.size() - 1;
    for (int inner = 1;; ++inner) {
      --j;
      if (j == 0) break;  // reached the formatting element
      Node* node = segment[j].node;
      long ni = FindFormatting(node);
      if (inner > 3 && ni >= 0) {
        RemoveFormatting(ni);
        ni = -1;
      }
      if (ni < 0) {
        segment[j].node = nullptr;
        continue;
      }
      Node* clone = CloneElement(node);
      SetFormattingNode(static_cast<size_t>(ni), clone);
      segment[j].node = clone;
      if (last == fb) bookmark_after = clone;
      AppendChild(clone, last);
      last = clone;
    }
    InsertAt(AppropriatePlace(common), last);
    Node* clone = CloneElement(fe);
    while (fb->first_child != nullptr) AppendChild(clone, fb->first_child);
    AppendChild(fb, clone);

    long fe_index = FindFormatting(fe);
    SetFormattingNode(static_cast<size_t>(fe_index), clone);
    if (bookmark_after != nullptr) {
      Formatting moved = formatting_[fe_index];
      ++changes_;
      formatting_.erase(formatting_.begin() + fe_index);
      long b = FindFormatting(bookmark_after);
      formatting_.insert(formatting_.begin() + b + 1, moved);
    }

    // The stack from the formatting element to the furthest block becomes the surviving
    // entries, then the clone just above the furthest block.
    OpenStack& replacement = adoption_replacement_;
    replacement.clear();
    for (size_t k = 1; k < segment.size(); ++k) {
      if (segment[k].node != nullptr) replacement.push_back(segment[k]);
    }
    replacement.push_back(Open{clone, segment[0].name_id, true, false});
    if (replacement.size() == segment.size()) {
      ReplaceStackRange(fe_pos, replacement);
    } else {
      // Entries were removed, so everything above moves down: lift it off and put it back.
      OpenStack& saved = adoption_saved_;
      Unwind(fe_pos, &saved);
      saved.resize(saved.size() - segment.size());
      for (const Open& e : replacement) PushEntry(e);
      Rewind(&saved);
    }
  }
}

void TreeBuilder::CloseP() {
  GenerateImpliedEndTags(kP);
  PopUntil(kP);
}

void TreeBuilder::GenericText(const Tok& t, TokenizerState state) {
  InsertElement(t);
  tokenizer_.SetState(state);
  tokenizer_.SetLastStartTag(t.name);
  original_mode_ = mode_;
  mode_ = Mode::kText;
}

bool TreeBuilder::Text(Tok& t) {
  switch (t.kind) {
    case Kind::kText: InsertCharacters(t.data); return false;
    case Kind::kEof:
      Pop();
      mode_ = original_mode_;
      return true;
    case Kind::kEnd:
      Pop();
      mode_ = original_mode_;
      return false;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------
// Tables

bool TreeBuilder::InTableAnythingElse(Tok& t) {
  foster_parenting_ = true;
  bool again = InBody(t);
  foster_parenting_ = false;
  return again;
}

bool TreeBuilder::InTable(Tok& t) {
  switch (t.kind) {
    case Kind::kText:
      if (stack_.back().html &&
          IsOneOf(stack_.back().name_id, {kTable, kTbody, kTemplate, kTfoot, kThead, kTr})) {
        pending_table_text_.clear();
        pending_has_non_space_ = false;
        original_mode_ = mode_;
        mode_ = Mode::kInTableText;
        return true;
      }
      break;
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart:
      switch (t.tag) {
        case kCaption:
          ClearStackBackTo({kTable, kTemplate, kHtml});
          PushMarker();
          InsertElement(t);
          mode_ = Mode::kInCaption;
          return false;
        case kColgroup:
          ClearStackBackTo({kTable, kTemplate, kHtml});
          InsertElement(t);
          mode_ = Mode::kInColumnGroup;
          return false;
        case kCol:
          ClearStackBackTo({kTable, kTemplate, kHtml});
          InsertSynthetic(kColgroup);
          mode_ = Mode::kInColumnGroup;
          return true;
        case kTbody: case kTfoot: case kThead:
          ClearStackBackTo({kTable, kTemplate, kHtml});
          InsertElement(t);
          mode_ = Mode::kInTableBody;
          return false;
        case kTd: case kTh: case kTr:
          ClearStackBackTo({kTable, kTemplate, kHtml});
          InsertSynthetic(kTbody);
          mode_ = Mode::kInTableBody;
          return true;
        case kTable:
          if (!InScope(kTable, Scope::kTable)) return false;
          PopUntil(kTable);
          ResetInsertionMode();
          return true;
        case kStyle: case kScript: case kTemplate: return InHead(t);
        case kInput: {
          const Attribute* type = FindAttribute(*t.attrs, "type");
          if (type == nullptr || !text::EqualFoldASCII(type->value, "hidden")) break;
          InsertElement(t);
          Pop();
          return false;
        }
        case kForm:
          if (Top(kTemplate) >= 0 || form_ != nullptr) return false;
          form_ = InsertElement(t);
          Pop();
          return false;
        default: break;
      }
      break;
    case Kind::kEnd:
      switch (t.tag) {
        case kTable:
          if (!InScope(kTable, Scope::kTable)) return false;
          PopUntil(kTable);
          ResetInsertionMode();
          return false;
        case kBody: case kCaption: case kCol: case kColgroup: case kHtml: case kTbody:
        case kTd: case kTfoot: case kTh: case kThead: case kTr:
          return false;
        case kTemplate: return InHead(t);
        default: break;
      }
      break;
    case Kind::kEof: return InBody(t);
  }
  return InTableAnythingElse(t);
}

bool TreeBuilder::InTableText(Tok& t) {
  if (t.kind == Kind::kText) {
    for (char c : t.data) {
      if (c == '\0') continue;
      if (!IsSpace(c)) pending_has_non_space_ = true;
      pending_table_text_.push_back(c);
    }
    return false;
  }
  if (pending_has_non_space_) {
    foster_parenting_ = true;
    InBodyCharacters(pending_table_text_);
    foster_parenting_ = false;
  } else {
    InsertCharacters(pending_table_text_);
  }
  pending_table_text_.clear();
  pending_has_non_space_ = false;
  mode_ = original_mode_;
  return true;
}

bool TreeBuilder::InCaption(Tok& t) {
  bool closes = false;
  if (t.kind == Kind::kEnd && t.tag == kCaption) {
    closes = true;
  } else if ((t.kind == Kind::kStart &&
              IsOneOf(t.tag, {kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr})) ||
             (t.kind == Kind::kEnd && t.tag == kTable)) {
    closes = true;
  } else if (t.kind == Kind::kEnd && IsOneOf(t.tag, {kBody, kCol, kColgroup, kHtml, kTbody, kTd,
                                                     kTfoot, kTh, kThead, kTr})) {
    return false;
  }
  if (!closes) return InBody(t);
  if (!InScope(kCaption, Scope::kTable)) return false;
  GenerateImpliedEndTags();
  PopUntil(kCaption);
  ClearFormattingToMarker();
  mode_ = Mode::kInTable;
  return !(t.kind == Kind::kEnd && t.tag == kCaption);
}

bool TreeBuilder::InColumnGroup(Tok& t) {
  switch (t.kind) {
    case Kind::kText: {
      size_t n = LeadingSpace(t.data);
      InsertCharacters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return false;
      break;
    }
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart:
      if (t.tag == kHtml) return InBody(t);
      if (t.tag == kCol) {
        InsertElement(t);
        Pop();
        return false;
      }
      if (t.tag == kTemplate) return InHead(t);
      break;
    case Kind::kEnd:
      if (t.tag == kColgroup) {
        if (!CurrentIs(kColgroup)) return false;
        Pop();
        mode_ = Mode::kInTable;
        return false;
      }
      if (t.tag == kCol) return false;
      if (t.tag == kTemplate) return InHead(t);
      break;
    case Kind::kEof: return InBody(t);
  }
  if (!CurrentIs(kColgroup)) return false;
  Pop();
  mode_ = Mode::kInTable;
  return true;
}

bool TreeBuilder::InTableBody(Tok& t) {
  if (t.kind == Kind::kStart) {
    switch (t.tag) {
      case kTr:
        ClearStackBackTo({kTbody, kTfoot, kThead, kTemplate, kHtml});
        InsertElement(t);
        mode_ = Mode::kInRow;
        return false;
      case kTh: case kTd:
        ClearStackBackTo({kTbody, kTfoot, kThead, kTemplate, kHtml});
        InsertSynthetic(kTr);
        mode_ = Mode::kInRow;
        return true;
      case kCaption: case kCol: case kColgroup: case kTbody: case kTfoot: case kThead:
        if (!AnyInScope({kTbody, kThead, kTfoot}, Scope::kTable)) return false;
        ClearStackBackTo({kTbody, kTfoot, kThead, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTable;
        return true;
      default: break;
    }
  } else if (t.kind == Kind::kEnd) {
    switch (t.tag) {
      case kTbody: case kTfoot: case kThead:
        if (!InScope(t.tag, Scope::kTable)) return false;
        ClearStackBackTo({kTbody, kTfoot, kThead, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTable;
        return false;
      case kTable:
        if (!AnyInScope({kTbody, kThead, kTfoot}, Scope::kTable)) return false;
        ClearStackBackTo({kTbody, kTfoot, kThead, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTable;
        return true;
      case kBody: case kCaption: case kCol: case kColgroup: case kHtml: case kTd: case kTh:
      case kTr:
        return false;
      default: break;
    }
  }
  return InTable(t);
}

bool TreeBuilder::InRow(Tok& t) {
  if (t.kind == Kind::kStart) {
    switch (t.tag) {
      case kTh: case kTd:
        ClearStackBackTo({kTr, kTemplate, kHtml});
        InsertElement(t);
        mode_ = Mode::kInCell;
        PushMarker();
        return false;
      case kCaption: case kCol: case kColgroup: case kTbody: case kTfoot: case kThead: case kTr:
        if (!InScope(kTr, Scope::kTable)) return false;
        ClearStackBackTo({kTr, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTableBody;
        return true;
      default: break;
    }
  } else if (t.kind == Kind::kEnd) {
    switch (t.tag) {
      case kTr:
        if (!InScope(kTr, Scope::kTable)) return false;
        ClearStackBackTo({kTr, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTableBody;
        return false;
      case kTable:
        if (!InScope(kTr, Scope::kTable)) return false;
        ClearStackBackTo({kTr, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTableBody;
        return true;
      case kTbody: case kTfoot: case kThead:
        if (!InScope(t.tag, Scope::kTable)) return false;
        if (!InScope(kTr, Scope::kTable)) return false;
        ClearStackBackTo({kTr, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTableBody;
        return true;
      case kBody: case kCaption: case kCol: case kColgroup: case kHtml: case kTd: case kTh:
        return false;
      default: break;
    }
  }
  return InTable(t);
}

void TreeBuilder::CloseCell() {
  GenerateImpliedEndTags();
  PopUntilSize(static_cast<size_t>(std::max(Top(kTd), Top(kTh))));
  ClearFormattingToMarker();
  mode_ = Mode::kInRow;
}

bool TreeBuilder::InCell(Tok& t) {
  if (t.kind == Kind::kEnd) {
    switch (t.tag) {
      case kTd: case kTh:
        if (!InScope(t.tag, Scope::kTable)) return false;
        GenerateImpliedEndTags();
        PopUntil(t.tag);
        ClearFormattingToMarker();
        mode_ = Mode::kInRow;
        return false;
      case kBody: case kCaption: case kCol: case kColgroup: case kHtml:
        return false;
      case kTable: case kTbody: case kTfoot: case kThead: case kTr:
        if (!InScope(t.tag, Scope::kTable)) return false;
        CloseCell();
        return true;
      default: break;
    }
  } else if (t.kind == Kind::kStart &&
             IsOneOf(t.tag, {kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr})) {
    if (!AnyInScope({kTd, kTh}, Scope::kTable)) return false;
    CloseCell();
    return true;
  }
  return InBody(t);
}

// ---------------------------------------------------------------------------------------
// Templates, after body, framesets

bool TreeBuilder::InTemplate(Tok& t) {
  switch (t.kind) {
    case Kind::kText: case Kind::kComment: case Kind::kDoctype: return InBody(t);
    case Kind::kStart: {
      Mode next;
      switch (t.tag) {
        case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes:
        case kScript: case kStyle: case kTemplate: case kTitle:
          return InHead(t);
        case kCaption: case kColgroup: case kTbody: case kTfoot: case kThead:
          next = Mode::kInTable;
          break;
        case kCol: next = Mode::kInColumnGroup; break;
        case kTr: next = Mode::kInTableBody; break;
        case kTd: case kTh: next = Mode::kInRow; break;
        default: next = Mode::kInBody; break;
      }
      template_modes_.back() = next;
      mode_ = next;
      return true;
    }
    case Kind::kEnd:
      if (t.tag == kTemplate) return InHead(t);
      return false;
    case Kind::kEof:
      if (Top(kTemplate) < 0) {
        StopParsing();
        return false;
      }
      PopUntil(kTemplate);
      ClearFormattingToMarker();
      template_modes_.pop_back();
      ResetInsertionMode();
      return true;
  }
  return false;
}

bool TreeBuilder::AfterBody(Tok& t) {
  switch (t.kind) {
    case Kind::kText: {
      size_t n = LeadingSpace(t.data);
      InBodyCharacters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return false;
      break;
    }
    case Kind::kComment:
      InsertComment(t.data, Place{stack_[0].node, nullptr});
      return false;
    case Kind::kDoctype: return false;
    case Kind::kStart:
      if (t.tag == kHtml) return InBody(t);
      break;
    case Kind::kEnd:
      if (t.tag == kHtml) {
        mode_ = Mode::kAfterAfterBody;
        return false;
      }
      break;
    case Kind::kEof:
      StopParsing();
      return false;
  }
  mode_ = Mode::kInBody;
  return true;
}

namespace {
std::string OnlySpaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (IsSpace(c)) out.push_back(c);
  }
  return out;
}
}  // namespace

bool TreeBuilder::InFrameset(Tok& t) {
  switch (t.kind) {
    case Kind::kText: InsertCharacters(OnlySpaces(t.data)); return false;
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart:
      switch (t.tag) {
        case kHtml: return InBody(t);
        case kFrameset: InsertElement(t); return false;
        case kFrame:
          InsertElement(t);
          Pop();
          return false;
        case kNoframes: return InHead(t);
        default: return false;
      }
    case Kind::kEnd:
      if (t.tag == kFrameset) {
        if (stack_.size() == 1) return false;
        Pop();
        if (!CurrentIs(kFrameset)) mode_ = Mode::kAfterFrameset;
      }
      return false;
    case Kind::kEof:
      StopParsing();
      return false;
  }
  return false;
}

bool TreeBuilder::AfterFrameset(Tok& t) {
  switch (t.kind) {
    case Kind::kText: InsertCharacters(OnlySpaces(t.data)); return false;
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart:
      if (t.tag == kHtml) return InBody(t);
      if (t.tag == kNoframes) return InHead(t);
      return false;
    case Kind::kEnd:
      if (t.tag == kHtml) mode_ = Mode::kAfterAfterFrameset;
      return false;
    case Kind::kEof:
      StopParsing();
      return false;
  }
  return false;
}

bool TreeBuilder::AfterAfterBody(Tok& t) {
  switch (t.kind) {
    case Kind::kComment:
      InsertComment(t.data, Place{tree_.document(), nullptr});
      return false;
    case Kind::kDoctype: return InBody(t);
    case Kind::kText: {
      size_t n = LeadingSpace(t.data);
      InBodyCharacters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return false;
      break;
    }
    case Kind::kStart:
      if (t.tag == kHtml) return InBody(t);
      break;
    case Kind::kEof:
      StopParsing();
      return false;
    case Kind::kEnd: break;
  }
  mode_ = Mode::kInBody;
  return true;
}

bool TreeBuilder::AfterAfterFrameset(Tok& t) {
  switch (t.kind) {
    case Kind::kComment:
      InsertComment(t.data, Place{tree_.document(), nullptr});
      return false;
    case Kind::kDoctype: return InBody(t);
    case Kind::kText: InBodyCharacters(OnlySpaces(t.data)); return false;
    case Kind::kStart:
      if (t.tag == kHtml) return InBody(t);
      if (t.tag == kNoframes) return InHead(t);
      return false;
    case Kind::kEof:
      StopParsing();
      return false;
    case Kind::kEnd: return false;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Foreign content

bool TreeBuilder::ForeignContent(Tok& t) {
  switch (t.kind) {
    case Kind::kText: {
      std::string text;
      text.reserve(t.data.size());
      for (char c : t.data) {
        if (c == '\0') {
          text.append("\xEF\xBF\xBD");
        } else {
          text.push_back(c);
        }
      }
      if (HasNonSpace(t.data)) frameset_ok_ = false;
      InsertCharacters(text);
      return false;
    }
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart: {
      bool breakout = false;
      switch (t.tag) {
        case kB: case kBig: case kBlockquote: case kBody: case kBr: case kCenter: case kCode:
        case kDd: case kDiv: case kDl: case kDt: case kEm: case kEmbed: case kH1: case kH2:
        case kH3: case kH4: case kH5: case kH6: case kHead: case kHr: case kI: case kImg:
        case kLi: case kListing: case kMenu: case kMeta: case kNobr: case kOl: case kP:
        case kPre: case kRuby: case kS: case kSmall: case kSpan: case kStrong: case kStrike:
        case kSub: case kSup: case kTable: case kTt: case kU: case kUl: case kVar:
          breakout = true;
          break;
        case kFont:
          breakout = FindAttribute(*t.attrs, "color") || FindAttribute(*t.attrs, "face") ||
                     FindAttribute(*t.attrs, "size");
          break;
        default: break;
      }
      if (breakout) {
        while (!stack_.back().html && !IsMathmlTextIntegrationPoint(stack_.back()) &&
               !IsHtmlIntegrationPoint(stack_.back())) {
          Pop();
        }
        return Dispatch(t, mode_);
      }
      Namespace ns = Current()->ns;
      std::vector<Attribute> attrs = *t.attrs;
      if (ns == Namespace::kMathml) {
        AdjustMathmlAttributes(&attrs);
      } else {
        AdjustSvgAttributes(&attrs);
      }
      AdjustForeignAttributes(&attrs);
      Tok adjusted = t;
      adjusted.attrs = &attrs;
      InsertElement(adjusted, ns);
      if (t.self_closing) Pop();
      return false;
    }
    case Kind::kEnd: {
      if (t.tag == kBr || t.tag == kP) {
        while (!stack_.back().html && !IsMathmlTextIntegrationPoint(stack_.back()) &&
               !IsHtmlIntegrationPoint(stack_.back())) {
          Pop();
        }
        return Dispatch(t, mode_);
      }
      if (t.tag == kScript && Current()->ns == Namespace::kSvg && Current()->name() == "script") {
        Pop();
        return false;
      }
      long p = -1;
      if (t.tag != kOther) {
        p = TopList(foreign_positions_[t.tag]);
      } else {
        auto it = other_names_.find(std::string(t.name));
        if (it != other_names_.end()) p = TopList(foreign_positions_[it->second]);
      }
      if (p > TopList(html_elements_)) {
        PopUntilSize(static_cast<size_t>(p));
        return false;
      }
      return Dispatch(t, mode_);
    }
    case Kind::kEof: return Dispatch(t, mode_);
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Nodes

Node* TreeBuilder::NewNode(NodeType type) {
  return tree_.NewNode(type);
}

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
  Node* target = override_target != nullptr ? override_target : Current();
  Place place{target, nullptr};
  if (foster_parenting_ && target->type == NodeType::kElement && target->ns == Namespace::kHtml &&
      (target->name() == "table" || target->name() == "tbody" || target->name() == "tfoot" ||
       target->name() == "thead" || target->name() == "tr")) {
    long last_template = Top(kTemplate);
    long last_table = Top(kTable);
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

void TreeBuilder::InsertAt(Place place, Node* node) { InsertBefore(place.parent, node, place.before); }

Node* TreeBuilder::InsertElement(const Tok& t, Namespace ns) {
  std::string_view name = t.name;
  if (ns == Namespace::kSvg) name = AdjustSvgTagName(t.name);
  Place place = AppropriatePlace();
  // The token's tag was looked up by its name; an adjusted SVG name needs its own lookup.
  const Tag tag = name.data() == t.name.data() && name.size() == t.name.size() ? t.tag : LookupTag(name);
  Node* node = CreateElement(name, tag, ns, *t.attrs);
  InsertAt(place, node);
  Push(node, NameId(t.name, t.tag), ns == Namespace::kHtml);
  if (t.tag == kSelectedcontent && ns == Namespace::kHtml) NoteSelectedcontent(node);
  return node;
}

void TreeBuilder::NoteSelectedcontent(Node* node) {
  long select = Top(kSelect);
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
  long select = Top(kSelect);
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
    Charge(1);
    if (failed_) return;
  }
  while (target->first_child != nullptr) RemoveFromParent(target->first_child);
  // Deep copy without recursion: pairs of (source child, destination parent).
  std::vector<std::pair<const Node*, Node*>> work;
  for (const Node* c = option->last_child; c != nullptr; c = c->prev_sibling) work.emplace_back(c, target);
  while (!work.empty()) {
    // Nested selected options copy each other's subtrees over and over: once the budget is
    // spent the parse has failed, so copying stops at once rather than at the end.
    if (failed_) return;
    auto [source, parent] = work.back();
    work.pop_back();
    Charge(1);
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
    for (const Node* c = source->last_child; c != nullptr; c = c->prev_sibling) work.emplace_back(c, copy);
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

uint32_t TreeBuilder::NameId(std::string_view lower_name, Tag tag) {
  if (tag != kOther) return tag;
  auto [it, inserted] = other_names_.try_emplace(std::string(lower_name),
                                                 static_cast<uint32_t>(html_positions_.size()));
  if (inserted) {
    html_positions_.emplace_back();
    foreign_positions_.emplace_back();
  }
  return it->second;
}

void TreeBuilder::Push(Node* node, uint32_t name_id, bool html) {
  PushEntry(Open{node, name_id, html, !html && ComputeHtmlIntegrationPoint(node, name_id)});
}

int TreeBuilder::ListsOf(const Open& e, Positions* lists[kMaxLists]) {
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

void TreeBuilder::PushEntry(const Open& entry) {
  uint32_t index = static_cast<uint32_t>(stack_.size());
  ++changes_;
  stack_.push_back(entry);
  entry.node->builder_slot = index + 1;
  Positions* lists[kMaxLists];
  int n = ListsOf(entry, lists);
  for (int i = 0; i < n; ++i) lists[i]->push_back(index);
}

void TreeBuilder::PopEntry(bool popped_by_parser) {
  if (popped_by_parser && !selects_.empty() && stack_.back().html && stack_.back().name_id == kOption) {
    MaybeCloneOption(stack_.back().node);
  }
  uint32_t index = static_cast<uint32_t>(stack_.size() - 1);
  const Open& e = stack_.back();
  Positions* lists[kMaxLists];
  int n = ListsOf(e, lists);
  for (int i = 0; i < n; ++i) {
    if (!lists[i]->empty() && lists[i]->back() == index) lists[i]->pop_back();
  }
  e.node->builder_slot = 0;
  ++changes_;
  stack_.pop_back();
}

namespace {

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

void TreeBuilder::ReplaceStackRange(size_t lo, const OpenStack& entries) {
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
    stack_[i].node->builder_slot = 0;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    int n = ListsOf(entries[i], lists);
    for (int k = 0; k < n; ++k) slot(lists[k]).push_back(static_cast<uint32_t>(lo + i));
  }
  ++changes_;
  for (size_t i = 0; i < entries.size(); ++i) {
    stack_[lo + i] = entries[i];
    entries[i].node->builder_slot = static_cast<uint32_t>(lo + i + 1);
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

void TreeBuilder::PopUntil(Tag tag) {
  long p = Top(tag);
  if (p >= 0) PopUntilSize(static_cast<size_t>(p));
}

void TreeBuilder::PopUntilSize(size_t size) {
  while (stack_.size() > size) Pop();
}

void TreeBuilder::Unwind(size_t index, OpenStack* saved) {
  saved->clear();
  while (stack_.size() > index) {
    saved->push_back(stack_.back());
    PopEntry(false);
  }
}

void TreeBuilder::Rewind(OpenStack* saved) {
  for (auto it = saved->rbegin(); it != saved->rend(); ++it) PushEntry(*it);
  saved->clear();
}

void TreeBuilder::RemoveFromStack(size_t index) {
  OpenStack saved;
  Unwind(index + 1, &saved);
  PopEntry(false);
  Rewind(&saved);
}

void TreeBuilder::InsertIntoStack(size_t index, Open entry) {
  OpenStack saved;
  Unwind(index, &saved);
  PushEntry(entry);
  Rewind(&saved);
}

long TreeBuilder::Top(Tag tag) const { return TopList(html_positions_[tag]); }

long TreeBuilder::TopOf(std::initializer_list<Tag> tags) const {
  long top = -1;
  for (Tag tag : tags) top = std::max(top, Top(tag));
  return top;
}

long TreeBuilder::Boundary(Scope scope) const {
  switch (scope) {
    case Scope::kDefault: return TopList(scope_default_);
    case Scope::kListItem: return std::max(TopList(scope_default_), TopList(scope_list_));
    case Scope::kButton: return std::max(TopList(scope_default_), TopList(scope_button_));
    case Scope::kTable: return TopList(scope_table_);
  }
  return -1;
}

bool TreeBuilder::InScope(Tag tag, Scope scope) const {
  long p = Top(tag);
  return p >= 0 && p >= Boundary(scope);
}

bool TreeBuilder::AnyInScope(std::initializer_list<Tag> tags, Scope scope) const {
  long p = TopOf(tags);
  return p >= 0 && p >= Boundary(scope);
}

bool TreeBuilder::NodeInScope(const Node* node) const {
  return OnStack(node) && static_cast<long>(StackIndex(node)) >= Boundary(Scope::kDefault);
}

void TreeBuilder::GenerateImpliedEndTags(Tag except) {
  while (stack_.back().html && stack_.back().name_id != except &&
         IsImpliedEndTag(stack_.back().name_id)) {
    Pop();
  }
}

void TreeBuilder::GenerateAllImpliedEndTagsThoroughly() {
  while (stack_.back().html &&
         (IsImpliedEndTag(stack_.back().name_id) ||
          IsOneOf(stack_.back().name_id,
                  {kCaption, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr}))) {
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
    best = std::max(best, Top(tag));
  }
  if (best <= 0) {
    mode_ = head_ == nullptr ? Mode::kBeforeHead : Mode::kAfterHead;
    if (best < 0) mode_ = Mode::kInBody;
    return;
  }
  switch (stack_[best].name_id) {
    case kTd: case kTh: mode_ = Mode::kInCell; break;
    case kTr: mode_ = Mode::kInRow; break;
    case kTbody: case kThead: case kTfoot: mode_ = Mode::kInTableBody; break;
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

// ---------------------------------------------------------------------------------------
// Active formatting elements

uint32_t& TreeBuilder::FormattingCount(Tag tag) {
  return formatting_counts_.back()[FormattingIndex(tag)];
}

void TreeBuilder::PushFormatting(Node* node, Tag tag) {
  const std::span<const Attribute> attrs = node->attrs();
  const uint64_t signature = AttributeSignature(tag, attrs);
  const uint32_t level = static_cast<uint32_t>(signature_counts_.size() - 1);
  if (signature_counts_.back().Get(signature) >= 3) {
    // Noah's Ark: at most three identical entries after the last marker.
    long earliest = -1;
    int same = 0;
    const long size = static_cast<long>(formatting_.size());
    for (long i = size - 1; i >= 0 && same < 3; --i) {
      const Formatting& f = formatting_[i];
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
    if (distance > 3) Charge(static_cast<size_t>(distance - 3));
    if (same >= 3) {
      // The new entry takes the earliest one's place in the counts: same tag, signature
      // and level, so only the list itself changes. The entries after the earliest move
      // down one and the new one goes last: the list keeps its length.
      ++changes_;
      Formatting* entries = formatting_.data();
      entries[earliest].node->builder_formatting = false;
      for (long i = earliest; i + 1 < size; ++i) entries[i] = entries[i + 1];
      entries[size - 1] = Formatting{node, tag, signature, level};
      node->builder_formatting = true;
      return;
    }
  }
  ++changes_;
  formatting_.push_back(Formatting{node, tag, signature, level});
  node->builder_formatting = true;
  signature_counts_.back().Add(signature);
  ++FormattingCount(tag);
}
void TreeBuilder::PushMarker() {
  ++changes_;
  formatting_.push_back(Formatting{nullptr, kOther});
  formatting_counts_.push_back({});
  signature_counts_.emplace_back();
}
void TreeBuilder::ClearFormattingToMarker() {
  while (!formatting_.empty()) {
    ++changes_;
    Node* node = formatting_.back().node;
    if (node != nullptr) node->builder_formatting = false;
    formatting_.pop_back();
    if (node == nullptr) {
      formatting_counts_.pop_back();
      signature_counts_.pop_back();
      return;
    }
  }
  formatting_counts_.back().fill(0);
  signature_counts_.back().Clear();
}
void TreeBuilder::RemoveFormatting(size_t index) {
  ++changes_;
  const Formatting& f = formatting_[index];
  if (f.node != nullptr) f.node->builder_formatting = false;
  --FormattingCount(f.tag);
  if (f.node != nullptr && f.level < signature_counts_.size()) {
    signature_counts_[f.level].Remove(f.signature);
  }
  formatting_.erase(formatting_.begin() + static_cast<long>(index));
}
void TreeBuilder::SetFormattingNode(size_t index, Node* node) {
  ++changes_;
  formatting_[index].node->builder_formatting = false;
  formatting_[index].node = node;
  node->builder_formatting = true;
}
long TreeBuilder::FindFormatting(const Node* node) const {
  // Most nodes asked about have no entry at all: the flag answers those without a scan.
  if (node == nullptr || !node->builder_formatting) return -1;
  for (long i = static_cast<long>(formatting_.size()) - 1; i >= 0; --i) {
    if (formatting_[i].node == node) return i;
  }
  return -1;
}

long TreeBuilder::LastFormattingAfterMarker(Tag tag) const {
  if (formatting_counts_.back()[FormattingIndex(tag)] == 0) return -1;
  for (long i = static_cast<long>(formatting_.size()) - 1; i >= 0; --i) {
    if (formatting_[i].node == nullptr) return -1;
    if (formatting_[i].tag == tag) return i;
  }
  return -1;
}

void TreeBuilder::ReconstructFormatting() {
  if (formatting_.empty()) return;
  size_t i = formatting_.size() - 1;
  if (formatting_[i].node == nullptr || OnStack(formatting_[i].node)) return;
  while (i > 0) {
    --i;
    if (formatting_[i].node == nullptr || OnStack(formatting_[i].node)) {
      ++i;
      break;
    }
  }
  for (; i < formatting_.size(); ++i) {
    Charge(1);
    if (failed_) return;  // the entries left keep their old elements, as before a rebuild
    Node* old = formatting_[i].node;
    Node* node = CloneElement(old);
    InsertAt(AppropriatePlace(), node);
    Push(node, formatting_[i].tag, true);
    SetFormattingNode(i, node);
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
