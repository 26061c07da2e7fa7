// The insertion modes in template, after body, in frameset, after frameset, after after
// body and after after frameset.
#include "internal/platform/html/tree_builder.h"

namespace crv::html::internal {

// The cases below list tag names several to a line, in the order the standard gives
// them; the formatter would put each on a line of its own.
// clang-format off

bool TreeBuilder::InTemplate(Tok& t) {
  switch (t.kind) {
    case Kind::kText: case Kind::kComment: case Kind::kDoctype: return InBody(t);
    case Kind::kStart: {
      Mode next;
      switch (t.tag) {
        case kBase: case kBasefont: case kBgsound: case kLink: case kMeta: case kNoframes:
        case kScript: case kStyle: case kTemplate: case kTitle:
          // Head-type elements say nothing about what the template contains, so they leave its
          // mode undecided.
          return InHead(t);
        case kCaption: case kColgroup: case kTbody: case kTfoot: case kThead:
          next = Mode::kInTable;
          break;
        case kCol: next = Mode::kInColumnGroup; break;
        case kTr: next = Mode::kInTableBody; break;
        case kTd: case kTh: next = Mode::kInRow; break;
        default: next = Mode::kInBody; break;
      }
      // The first other start tag picks the mode that suits it and is then processed again. A tr
      // selects kInTableBody, which can take a row directly. The stack of template modes records
      // the choice along with mode_.
      template_modes_.back() = next;
      mode_ = next;
      return true;
    }
    case Kind::kEnd:
      if (t.tag == kTemplate) return InHead(t);
      return false;
    case Kind::kEof:
      if (stack_.Top(kTemplate) < 0) {
        StopParsing();
        return false;
      }
      // One template is closed per pass: its element, its formatting marker and its mode all go
      // before the insertion mode is recomputed from what remains. Returning true repeats this for
      // the next outer template, so two nested templates take two passes.
      PopUntil(kTemplate);
      formatting_.ClearToMarker();
      template_modes_.pop_back();
      ResetInsertionMode();
      return true;
  }
  return false;
}

bool TreeBuilder::AfterBody(Tok& t) {
  switch (t.kind) {
    case Kind::kText: {
      // Leading white space is added without leaving this mode. For a space followed by x, the
      // space goes in here and x alone remains in the token for the in-body mode.
      size_t n = LeadingSpace(t.data);
      InBodyCharacters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return false;
      break;
    }
    case Kind::kComment:
      // The body is still on the stack, so the root is named explicitly to place the comment after
      // the body instead of inside it.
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
  // Any other content means the body was not finished after all, so the token is processed again
  // there.
  mode_ = Mode::kInBody;
  return true;
}

namespace {
// Keeps white space from anywhere in the text, not just the start: a, space, b, newline becomes
// space, newline.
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
        // With just the root open there is no frameset to close, and popping would empty the
        // stack.
        if (stack_.size() == 1) return false;
        Pop();
        // Closing an inner frameset leaves its parent as current node and the mode unchanged;
        // closing the outermost one moves on.
        if (!stack_.CurrentIs(kFrameset)) mode_ = Mode::kAfterFrameset;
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
      // Nothing is popped, so the html element stays open for what follows.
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
      // The html element has ended by now, so the comment becomes a child of the document, unlike
      // in AfterBody.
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
  // Other text, start tags and end tags reopen the body, even after the html end tag.
  mode_ = Mode::kInBody;
  return true;
}

bool TreeBuilder::AfterAfterFrameset(Tok& t) {
  switch (t.kind) {
    case Kind::kComment:
      InsertComment(t.data, Place{tree_.document(), nullptr});
      return false;
    case Kind::kDoctype: return InBody(t);
    // The in-body path is used for the spaces, so formatting elements may be reopened around them;
    // all other characters are dropped and the mode stays.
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

// clang-format on

}  // namespace crv::html::internal
