// The "in body" insertion mode with the adoption agency algorithm, and the "text" mode.
#include "internal/platform/html/tree_builder.h"

#include <algorithm>
#include <string>

#include "internal/platform/ascii/ascii.h"

namespace crv::html::internal {

// The cases below list tag names several to a line, in the order the standard gives
// them; the formatter would put each on a line of its own.
// clang-format off

void TreeBuilder::InBodyCharacters(std::string_view text) {
  // Text without a NUL goes through uncopied. When one is present, text is re-pointed at stripped,
  // so that buffer has to live until the function returns.
  std::string stripped;
  if (HasNul(text)) {
    stripped.reserve(text.size());
    for (char c : text) {
      if (c != '\0') stripped.push_back(c);
    }
    text = stripped;
  }
  // Text made of nothing but NULs stops here, before formatting elements are reopened, so it
  // leaves no empty elements behind. The empty leading-space slices passed by the after-body modes
  // end here too.
  if (text.empty()) return;
  // Formatting elements that were closed implicitly are reopened first, so the characters land
  // inside them.
  ReconstructFormatting();
  InsertCharacters(text);
  // White space leaves the flag alone, so a later frameset start tag can still replace the body;
  // the first other character ends that chance.
  if (frameset_ok_ && HasNonSpace(text)) frameset_ok_ = false;
}

// The result tells the caller whether to process the same token again under whatever mode_ now
// holds; false means the token was used up or ignored.
bool TreeBuilder::InBody(Tok& t) {
  switch (t.kind) {
    case Kind::kText: InBodyCharacters(t.data); return false;
    case Kind::kComment: InsertComment(t.data); return false;
    case Kind::kDoctype: return false;
    case Kind::kStart: return InBodyStartTag(t);
    case Kind::kEnd: return InBodyEndTag(t);
    case Kind::kEof:
      // With templates still open, the end of input goes to InTemplate, which unwinds them before
      // parsing stops.
      if (!template_modes_.empty()) return InTemplate(t);
      StopParsing();
      return false;
  }
  return false;
}

// A case that returns has dealt with the token completely. Unlisted tags, and noscript with
// scripting off, break out to the general insertion at the bottom.
bool TreeBuilder::InBodyStartTag(Tok& t) {
  switch (t.tag) {
    case kHtml:
      // A repeated html tag makes no element; it can only contribute attributes to the root, and
      // inside a template it does not even do that.
      if (stack_.Top(kTemplate) < 0) AddMissingAttributes(stack_[0].node, *t.attrs);
      return false;
    case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes:
    case kScript: case kStyle: case kTemplate: case kTitle:
      // InHead is borrowed without changing mode_, so a raw text element started there saves the
      // present mode as original_mode_ and comes back to it.
      return InHead(t);
    case kBody:
      // The size test comes first because entry 1 does not exist when only the root is open.
      if (stack_.size() < 2 || !stack_.EntryIs(1, kBody) || stack_.Top(kTemplate) >= 0) return false;
      frameset_ok_ = false;
      AddMissingAttributes(stack_[1].node, *t.attrs);
      return false;
    case kFrameset:
      if (stack_.size() < 2 || !stack_.EntryIs(1, kBody) || !frameset_ok_) return false;
      // The body leaves the tree while its stack entry can still be read; cutting the stack to one
      // entry then makes html the parent of the frameset.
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
      // A block start tag ends an open paragraph, so p followed by div gives siblings. Button
      // scope keeps a p outside a button from being closed by a block inside it.
      if (stack_.InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      return false;
    case kH1: case kH2: case kH3: case kH4: case kH5: case kH6:
      if (stack_.InScope(kP, Scope::kButton)) CloseP();
      // Just the current node is tested: h2 directly inside h1 becomes its sibling, but h2 inside
      // a span inside h1 stays nested.
      if (stack_.back().html && IsOneOf(stack_.back().name_id, {kH1, kH2, kH3, kH4, kH5, kH6})) {
        Pop();
      }
      InsertElement(t);
      return false;
    case kPre: case kListing:
      if (stack_.InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      skip_newline_ = true;
      frameset_ok_ = false;
      return false;
    case kForm:
      // Outside templates a second form is dropped while form_ is set. Inside a template form_ is
      // neither consulted nor set, so the end tag case must make the same distinction.
      if (form_ != nullptr && stack_.Top(kTemplate) < 0) return false;
      if (stack_.InScope(kP, Scope::kButton)) CloseP();
      {
        Node* form = InsertElement(t);
        if (stack_.Top(kTemplate) < 0) form_ = form;
      }
      return false;
    case kLi: {
      frameset_ok_ = false;
      long li = stack_.Top(kLi);
      // Larger indices are nearer the current node. With html 0, body 1, ul 2, li 3, ul 4, li is 3
      // and block is 4, so the new li nests in the inner list. Without the inner ul, block is 2
      // and the old li is closed first.
      long block = std::max({stack_.TopLiBlocker(), stack_.Top(kDd), stack_.Top(kDt)});
      if (li >= 0 && li > block) {
        GenerateImpliedEndTags(kLi);
        PopUntil(kLi);
      }
      if (stack_.InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      return false;
    }
    case kDd: case kDt: {
      frameset_ok_ = false;
      long d = std::max(stack_.Top(kDd), stack_.Top(kDt));
      long block = std::max(stack_.TopLiBlocker(), stack_.Top(kLi));
      if (d >= 0 && d > block) {
        // The tag is read before anything is popped, since the index d is of no use afterwards.
        // Whichever of dd and dt is nearer gets closed, so a dd ends a preceding dt.
        Tag found = static_cast<Tag>(stack_[d].name_id);
        GenerateImpliedEndTags(found);
        PopUntil(found);
      }
      if (stack_.InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      return false;
    }
    case kPlaintext:
      if (stack_.InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      tokenizer_.SetState(TokenizerState::kPlaintext);
      return false;
    case kButton:
      if (stack_.InScope(kButton)) {
        GenerateImpliedEndTags();
        PopUntil(kButton);
      }
      ReconstructFormatting();
      InsertElement(t);
      frameset_ok_ = false;
      return false;
    case kA: {
      long i = formatting_.LastAfterMarker(kA);
      if (i >= 0) {
        Node* old = formatting_[i].node;
        // The synthetic end tag is a copy because t itself is still needed for the insertion
        // below.
        Tok end = t;
        end.kind = Kind::kEnd;
        AdoptionAgency(end);
        // AdoptionAgency may leave the old element in place, for instance when a table between the
        // two a tags puts it out of scope. It is therefore taken out of both the list and the
        // stack, by a fresh lookup; otherwise the reconstruction below could reopen it.
        long j = formatting_.Find(old);
        if (j >= 0) formatting_.Remove(j);
        if (stack_.Contains(old)) stack_.Remove(stack_.IndexOf(old));
      }
      ReconstructFormatting();
      formatting_.Push(InsertElement(t), kA);
      return false;
    }
    case kB: case kBig: case kCode: case kEm: case kFont: case kI: case kS: case kSmall:
    case kStrike: case kStrong: case kTt: case kU:
      ReconstructFormatting();
      formatting_.Push(InsertElement(t), t.tag);
      return false;
    case kNobr:
      ReconstructFormatting();
      // The scope test follows the reconstruction so that a nobr reopened by it is found and
      // closed. Closing it can close other formatting elements as well, hence the second
      // reconstruction.
      if (stack_.InScope(kNobr)) {
        Tok end = t;
        end.kind = Kind::kEnd;
        AdoptionAgency(end);
        ReconstructFormatting();
      }
      formatting_.Push(InsertElement(t), kNobr);
      return false;
    case kApplet: case kMarquee: case kObject:
      ReconstructFormatting();
      InsertElement(t);
      // The marker shields the content from formatting elements opened outside; the matching end
      // tag clears the list back to it.
      formatting_.PushMarker();
      frameset_ok_ = false;
      return false;
    case kTable:
      // In quirks mode a table stays inside the open paragraph instead of ending it.
      if (tree_.quirks_mode() != QuirksMode::kQuirks && stack_.InScope(kP, Scope::kButton)) CloseP();
      InsertElement(t);
      frameset_ok_ = false;
      mode_ = Mode::kInTable;
      return false;
    case kArea: case kBr: case kEmbed: case kImg: case kKeygen: case kWbr:
      ReconstructFormatting();
      InsertElement(t);
      // These elements have no content, so they leave the stack at once and cannot become the
      // parent of what follows.
      Pop();
      frameset_ok_ = false;
      return false;
    case kInput: {
      // An input closes an open select instead of going inside it.
      if (stack_.InScope(kSelect)) PopUntil(kSelect);
      ReconstructFormatting();
      InsertElement(t);
      Pop();
      const Attribute* type = FindAttribute(*t.attrs, "type");
      // A missing type counts as visible; just a type of hidden, in any letter case, keeps a later
      // frameset possible.
      if (type == nullptr || !ascii::EqualFold(type->value, "hidden")) frameset_ok_ = false;
      return false;
    }
    case kParam: case kSource: case kTrack:
      InsertElement(t);
      Pop();
      return false;
    case kHr:
      if (stack_.InScope(kP, Scope::kButton)) CloseP();
      if (stack_.InScope(kSelect)) {
        GenerateImpliedEndTags();
      }
      InsertElement(t);
      Pop();
      frameset_ok_ = false;
      return false;
    case kImage:
      // Tag and name change together so they keep agreeing, and returning true sends the token
      // round again as an img.
      t.tag = kImg;
      t.name = "img";
      return true;
    case kTextarea:
      InsertElement(t);
      skip_newline_ = true;
      tokenizer_.SetState(TokenizerState::kRcdata);
      tokenizer_.SetLastStartTag(t.name);
      // The current mode must be saved before mode_ is overwritten, or Text could not return to
      // it.
      original_mode_ = mode_;
      frameset_ok_ = false;
      mode_ = Mode::kText;
      return false;
    case kXmp:
      if (stack_.InScope(kP, Scope::kButton)) CloseP();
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
      // A select start tag inside an open select acts as its end tag and creates nothing.
      if (stack_.InScope(kSelect)) {
        PopUntil(kSelect);
        return false;
      }
      ReconstructFormatting();
      InsertElement(t);
      frameset_ok_ = false;
      return false;
    case kOption:
      if (stack_.InScope(kSelect)) {
        // Sparing optgroup closes an open option but keeps the group as parent of the new one. The
        // optgroup case below spares nothing, so groups become siblings.
        GenerateImpliedEndTags(kOptgroup);
      } else if (stack_.CurrentIs(kOption)) {
        Pop();
      }
      ReconstructFormatting();
      InsertElement(t);
      return false;
    case kOptgroup:
      if (stack_.InScope(kSelect)) {
        GenerateImpliedEndTags();
      } else if (stack_.CurrentIs(kOption)) {
        Pop();
      }
      ReconstructFormatting();
      InsertElement(t);
      return false;
    case kRb: case kRtc:
      if (stack_.InScope(kRuby)) GenerateImpliedEndTags();
      InsertElement(t);
      return false;
    case kRp: case kRt:
      // An open rtc is spared so that rt and rp can sit inside it, whereas rb and rtc close it.
      if (stack_.InScope(kRuby)) GenerateImpliedEndTags(kRtc);
      InsertElement(t);
      return false;
    case kMath: case kSvg: {
      ReconstructFormatting();
      // The adjusters edit the list in place, so they work on a copy and the token's own
      // attributes stay as they were.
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
      // The self-closing flag counts for these foreign elements; the HTML cases above ignore it.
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
      if (!stack_.InScope(kBody)) return false;
      // The body stays on the stack, so content arriving after its end tag can still be added to
      // it once AfterBody switches back.
      mode_ = Mode::kAfterBody;
      return false;
    case kHtml:
      if (!stack_.InScope(kBody)) return false;
      mode_ = Mode::kAfterBody;
      // After acting like a body end tag, the same token is processed again in the after-body
      // mode, which moves on a further step.
      return true;
    case kAddress: case kArticle: case kAside: case kBlockquote: case kButton: case kCenter:
    case kDetails: case kDialog: case kDir: case kDiv: case kDl: case kFieldset:
    case kFigcaption: case kFigure: case kFooter: case kHeader: case kHgroup: case kListing:
    case kMain: case kMenu: case kNav: case kOl: case kPre: case kSearch: case kSection:
    case kSelect: case kSummary: case kUl:
      if (!stack_.InScope(t.tag)) return false;
      GenerateImpliedEndTags();
      PopUntil(t.tag);
      return false;
    case kForm:
      if (stack_.Top(kTemplate) < 0) {
        Node* node = form_;
        // The pointer is cleared even if the end tag is then ignored, so a later form start tag is
        // accepted again.
        form_ = nullptr;
        if (node == nullptr || !stack_.Contains(node) || !stack_.NodeInScope(node)) return false;
        GenerateImpliedEndTags();
        // Just the form's own entry is removed, not those above it: a div left open inside the
        // form remains open.
        stack_.Remove(stack_.IndexOf(node));
      } else {
        if (!stack_.InScope(kForm)) return false;
        GenerateImpliedEndTags();
        PopUntil(kForm);
      }
      return false;
    case kP:
      // A stray p end tag yields an empty paragraph, and the inserted element gives CloseP
      // something to pop.
      if (!stack_.InScope(kP, Scope::kButton)) InsertSynthetic(kP);
      CloseP();
      return false;
    case kLi:
      if (!stack_.InScope(kLi, Scope::kListItem)) return false;
      GenerateImpliedEndTags(kLi);
      PopUntil(kLi);
      return false;
    case kDd: case kDt:
      if (!stack_.InScope(t.tag)) return false;
      GenerateImpliedEndTags(t.tag);
      PopUntil(t.tag);
      return false;
    case kH1: case kH2: case kH3: case kH4: case kH5: case kH6: {
      long top = stack_.TopOf({kH1, kH2, kH3, kH4, kH5, kH6});
      if (top < 0 || top < stack_.Boundary(Scope::kDefault)) return false;
      GenerateImpliedEndTags();
      // Any heading end tag closes the nearest heading, whatever its level, so an h2 end tag
      // closes an h1. The index serves as the new size: a heading at 2 leaves entries 0 and 1,
      // removing the heading too.
      PopUntilSize(static_cast<size_t>(stack_.TopOf({kH1, kH2, kH3, kH4, kH5, kH6})));
      return false;
    }
    case kA: case kB: case kBig: case kCode: case kEm: case kFont: case kI: case kNobr:
    case kS: case kSmall: case kStrike: case kStrong: case kTt: case kU:
      AdoptionAgency(t);
      return false;
    case kApplet: case kMarquee: case kObject:
      if (!stack_.InScope(t.tag)) return false;
      GenerateImpliedEndTags();
      PopUntil(t.tag);
      formatting_.ClearToMarker();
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
  long p = stack_.TopNamed(t.name, t.tag, /*html=*/true);
  // The walk down the stack stops at the first special element unless the match comes
  // first; the match itself may be special.
  if (p < 0 || p < stack_.TopSpecial()) return;
  // kOther does not identify one name, so kTagCount is passed instead and no element is spared.
  GenerateImpliedEndTags(t.tag == kOther ? kTagCount : t.tag);
  PopUntilSize(static_cast<size_t>(p));
}

// Repairs misnested formatting. For b, text 1, p, text 2, b end tag, text 3, the result is a b
// holding 1, then a p holding a cloned b with 2, followed by a plain 3. Each outer pass moves one
// block out of the formatting element; the last pass pops what is left.
void TreeBuilder::AdoptionAgency(const Tok& t) {
  Tag subject = t.tag;
  // An end tag whose formatting element is out of scope changes nothing, so the same end
  // tag again finds the same answer until the stack or the list changes; without this,
  // each of many such end tags would walk a long list to learn it.
  if (ignored_end_.tag == subject && ignored_end_.changes == Changes()) return;
  // An element already gone from the formatting list needs no repair, so popping it is enough.
  if (stack_.CurrentIs(subject) && formatting_.Find(stack_.Current()) < 0) {
    Pop();
    return;
  }
  // A pass can leave a clone that the next pass finds as its formatting element; the limit of
  // eight bounds the work on deep nesting.
  for (int outer = 0; outer < 8; ++outer) {
    long fi = formatting_.LastAfterMarker(subject);
    if (fi < 0) {
      AnyOtherEndTagInBody(t);
      return;
    }
    Node* fe = formatting_[fi].node;
    if (!stack_.Contains(fe)) {
      // The element was closed earlier but is still listed; dropping the entry keeps it from being
      // reopened.
      formatting_.Remove(fi);
      return;
    }
    if (!stack_.NodeInScope(fe)) {
      // The change count is stored with the tag, so the remembered answer lapses as soon as the
      // stack or the list changes.
      ignored_end_ = IgnoredEnd{subject, Changes()};
      return;
    }
    size_t fe_pos = stack_.IndexOf(fe);
    const long furthest = stack_.SpecialAbove(fe_pos);
    // With no special element above it, there is nothing to restructure: the formatting element
    // and all above it are popped.
    if (furthest < 0) {
      PopUntilSize(fe_pos);
      formatting_.Remove(formatting_.Find(fe));
      return;
    }
    size_t fb_pos = static_cast<size_t>(furthest);
    Node* fb = stack_[fb_pos].node;
    // The subtraction is sound because entry 0 is the root, which is not a formatting element.
    Node* common = stack_[fe_pos - 1].node;

    // The inner loop edits a copy of the stack between the formatting element and the
    // furthest block; removed entries become null and the copy replaces the original in
    // one step afterwards.
    OpenElements::Entries& segment = adoption_segment_;
    // Entry 0 of the segment is the formatting element and the last is the furthest block. For
    // positions 2 and 4 it has three entries, j starts at 2, and the first step looks at entry 1.
    stack_.Copy(fe_pos, fb_pos + 1, &segment);
    Node* bookmark_after = nullptr;  // null: the new entry takes the formatting element's place
    Node* last = fb;
    size_t j = segment.size() - 1;
    for (int inner = 1;; ++inner) {
      --j;
      if (j == 0) break;  // reached the formatting element
      Node* node = segment[j].node;
      long ni = formatting_.Find(node);
      // From the fourth node on, list entries are dropped, which makes the next test remove the
      // node from the stack as well.
      if (inner > 3 && ni >= 0) {
        formatting_.Remove(ni);
        ni = -1;
      }
      if (ni < 0) {
        segment[j].node = nullptr;
        continue;
      }
      // The clone replaces the node in both the list and the segment, so the two keep naming the
      // same element.
      Node* clone = CloneElement(node);
      formatting_.SetNode(static_cast<size_t>(ni), clone);
      segment[j].node = clone;
      if (last == fb) bookmark_after = clone;
      AppendChild(clone, last);
      last = clone;
    }
    // The place is worked out from the common ancestor, because the real stack still holds the old
    // entries.
    InsertAt(AppropriatePlace(common), last);
    Node* clone = CloneElement(fe);
    while (fb->first_child != nullptr) AppendChild(clone, fb->first_child);
    // The clone goes in after the block's children have moved into it; earlier, the loop above
    // would meet the clone among those children.
    AppendChild(fb, clone);

    // Removals in the inner loop may have shifted the list, so the index fi from the start of the
    // pass cannot be reused.
    long fe_index = formatting_.Find(fe);
    formatting_.SetNode(static_cast<size_t>(fe_index), clone);
    if (bookmark_after != nullptr) {
      formatting_.MoveAfter(static_cast<size_t>(fe_index), bookmark_after);
    }

    // The stack from the formatting element to the furthest block becomes the surviving
    // entries, then the clone just above the furthest block.
    OpenElements::Entries& replacement = adoption_replacement_;
    replacement.clear();
    // Starting at 1 leaves out the formatting element itself.
    for (size_t k = 1; k < segment.size(); ++k) {
      if (segment[k].node != nullptr) replacement.push_back(segment[k]);
    }
    replacement.push_back(OpenEntry{clone, segment[0].name_id, true, false});
    // For html, body, b, p the segment is b, p and the replacement is p, clone, giving html, body,
    // p, clone. The next pass finds the clone with nothing special above it and pops it.
    stack_.Replace(fe_pos, segment.size(), replacement);
  }
}

// Requires an open p: callers test button scope or insert one first. Sparing p from the implied
// end tags leaves it for PopUntil to find.
void TreeBuilder::CloseP() {
  GenerateImpliedEndTags(kP);
  PopUntil(kP);
}

void TreeBuilder::GenericText(const Tok& t, TokenizerState state) {
  InsertElement(t);
  tokenizer_.SetState(state);
  // The tokenizer needs the name to recognise the matching end tag; other end tags inside the
  // element remain text.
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
      // The end of input is handed on to the restored mode, which still has its own closing work
      // to do, whereas an end tag is used up here.
      return true;
    case Kind::kEnd:
      Pop();
      mode_ = original_mode_;
      return false;
    default: return false;
  }
}

// clang-format on

}  // namespace crv::html::internal
