// The insertion modes before the body: initial, before html, before head, in head, in
// head noscript and after head.
#include "internal/platform/html/tree_builder.h"

namespace crv::html::internal {

// The cases below list tag names several to a line, in the order the standard gives
// them; the formatter would put each on a line of its own.
// clang-format off

bool TreeBuilder::Initial(Tok& t) {
  switch (t.kind) {
    case Kind::kText:
      // The token is shortened in place, so if text remains, the next mode sees it without the
      // leading white space.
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
      // The mode is settled here, before any element exists; later, the table case in
      // InBodyStartTag depends on it.
      tree_.set_quirks_mode(QuirksFromDoctype(d));
      mode_ = Mode::kBeforeHtml;
      return false;
    }
    default:
      break;
  }
  // Any other token means there was no doctype, which puts the document in quirks mode.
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
        // The element is appended and pushed by hand because the stack is still empty and there is
        // no current node to insert into.
        Node* html = CreateElement("html", Namespace::kHtml, *t.attrs);
        AppendChild(tree_.document(), html);
        stack_.Push(html, kHtml, true);
        mode_ = Mode::kBeforeHead;
        return false;
      }
      break;
    case Kind::kEnd:
      // These four end tags force the missing element into being; other end tags are dropped
      // without effect.
      if (!IsOneOf(t.tag, {kHead, kBody, kHtml, kBr})) return false;
      break;
    case Kind::kEof: break;
  }
  // Even the end of input comes through here. Empty input passes from mode to mode, each returning
  // true, and so gains html, head and body before the in-body mode stops parsing.
  Node* html = CreateElement("html", Namespace::kHtml, kNoAttributes);
  AppendChild(tree_.document(), html);
  stack_.Push(html, kHtml, true);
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
        // The head is remembered because AfterHead has to put it back on the stack for late head
        // content.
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

// Other modes borrow this method for single tokens. The Pop at the end assumes the head is the
// current node, so a borrowing mode must forward just those tokens that a case here finishes with
// a return.
bool TreeBuilder::InHead(Tok& t) {
  switch (t.kind) {
    case Kind::kText: {
      size_t n = LeadingSpace(t.data);
      // Leading white space stays in the head; the first other character closes the head and is
      // processed again after it.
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
          // With scripting off the content is parsed as elements under a mode of its own; with
          // scripting on it is kept as raw text.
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
          // The marker, the mode and the template mode entry are set up together, and the template
          // end tag has to undo all of them.
          formatting_.PushMarker();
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
        // These end tags close the head and are then processed again in the after-head mode.
        case kBody: case kHtml: case kBr: break;
        case kTemplate:
          // Without this test a stray end tag would pop a template mode that was never pushed.
          if (stack_.Top(kTemplate) < 0) return false;
          GenerateAllImpliedEndTagsThoroughly();
          PopUntil(kTemplate);
          formatting_.ClearToMarker();
          // The finished template's mode has to be gone before the reset, which would otherwise
          // pick it again.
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
    // InHead inserts at the current node, so a comment lands inside the noscript element.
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
      // A br end tag leaves the noscript element and is processed again in the head; other end
      // tags are dropped.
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
          // An explicit body tag rules out a later frameset, whereas the body created at the end
          // of this method leaves the flag as it was.
          frameset_ok_ = false;
          mode_ = Mode::kInBody;
          return false;
        case kFrameset:
          InsertElement(t);
          mode_ = Mode::kInFrameset;
          return false;
        case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes:
        case kScript: case kStyle: case kTemplate: case kTitle: {
          // The closed head is put back for the length of this call, so that a late title or
          // script still becomes its child.
          stack_.Push(head_, kHead, true);
          bool again = InHead(t);
          // The new element may now lie above the head, so the head is removed by position, not
          // popped. Left on the stack, it would remain an open ancestor of the body inserted
          // later.
          if (stack_.Contains(head_)) stack_.Remove(stack_.IndexOf(head_));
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
  // Whatever else arrives, the end of input included, implies a body start tag and is then
  // processed again inside it.
  InsertSynthetic(kBody);
  mode_ = Mode::kInBody;
  return true;
}

// clang-format on

}  // namespace crv::html::internal
