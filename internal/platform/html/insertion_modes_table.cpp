// The table insertion modes: in table, in table text, in caption, in column group, in
// table body, in row and in cell.
#include "internal/platform/html/tree_builder.h"

#include "internal/platform/ascii/ascii.h"

namespace crv::html::internal {

// The cases below list tag names several to a line, in the order the standard gives
// them; the formatter would put each on a line of its own.
// clang-format off

bool TreeBuilder::InTableAnythingElse(Tok& t) {
  // Foster parenting is on only while InBody handles this token. It is switched off before the
  // result goes back, so a token that has to be handled again starts its next round with the flag
  // off.
  foster_parenting_ = true;
  bool again = InBody(t);
  foster_parenting_ = false;
  return again;
}

// A true result means the token is still unhandled and must be run again under the mode now set;
// false means it was used or dropped. InTableBody, InRow and their fallbacks rely on the same
// convention.
bool TreeBuilder::InTable(Tok& t) {
  switch (t.kind) {
    case Kind::kText:
      // The html test is needed because name_id alone does not tell an HTML element from an SVG or
      // MathML one of the same name.
      if (stack_.back().html &&
          IsOneOf(stack_.back().name_id, {kTable, kTbody, kTemplate, kTfoot, kThead, kTr})) {
        pending_table_text_.clear();
        pending_has_non_space_ = false;
        // InTableBody and InRow also fall through to here, so the mode to come back to may be
        // theirs and not kInTable. The text token itself is not consumed: returning true hands it
        // to InTableText, which collects it.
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
          // This marker is matched by ClearToMarker in InCaption, which drops the formatting
          // entries made inside the caption.
          formatting_.PushMarker();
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
          // Missing levels are built one per round. For a td directly in a table, this adds a
          // tbody and returns true, InTableBody adds a tr and returns true, and InRow then inserts
          // the td itself.
          InsertSynthetic(kTbody);
          mode_ = Mode::kInTableBody;
          return true;
        case kTable:
          // A table bounds its own scope, so with the topmost table at position 2 and no template
          // above it the test is 2 >= 2 and holds. With a template at 4 it is 2 >= 4, and the tag
          // is dropped.
          if (!stack_.InScope(kTable, Scope::kTable)) return false;
          PopUntil(kTable);
          ResetInsertionMode();
          return true;
        case kStyle: case kScript: case kTemplate: return InHead(t);
        case kInput: {
          const Attribute* type = FindAttribute(*t.attrs, "type");
          // An input that is not hidden leaves both switches and ends in InTableAnythingElse, so
          // it is foster parented instead of being placed in the table.
          if (type == nullptr || !ascii::EqualFold(type->value, "hidden")) break;
          InsertElement(t);
          Pop();
          return false;
        }
        case kForm:
          // One template anywhere on the stack, or a form already recorded, is enough to drop the
          // tag. Otherwise the form is popped at once, so later content does not nest in it, while
          // form_ still remembers it.
          if (stack_.Top(kTemplate) >= 0 || form_ != nullptr) return false;
          form_ = InsertElement(t);
          Pop();
          return false;
        default: break;
      }
      break;
    case Kind::kEnd:
      switch (t.tag) {
        case kTable:
          if (!stack_.InScope(kTable, Scope::kTable)) return false;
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
    // End of input goes straight to InBody, without the foster parenting that the fallback below
    // would turn on.
    case Kind::kEof: return InBody(t);
  }
  return InTableAnythingElse(t);
}

bool TreeBuilder::InTableText(Tok& t) {
  if (t.kind == Kind::kText) {
    for (char c : t.data) {
      // Null characters are dropped before the space test, so they cannot by themselves make the
      // run count as non-space.
      if (c == '\0') continue;
      if (!IsSpace(c)) pending_has_non_space_ = true;
      pending_table_text_.push_back(c);
    }
    return false;
  }
  // The whole run shares one fate. If "  " and then "x" arrive as separate tokens, the pending
  // text is "  x" and all three characters are foster parented; a run of spaces alone stays in the
  // current node.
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
  // The token that ended the run has not been looked at yet, so it is run again in the restored
  // mode.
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
  // Without a caption in table scope the tag is dropped before anything is popped or the mode
  // changes.
  if (!stack_.InScope(kCaption, Scope::kTable)) return false;
  GenerateImpliedEndTags();
  PopUntil(kCaption);
  formatting_.ClearToMarker();
  mode_ = Mode::kInTable;
  // Only the caption's own end tag is used up here. Others, such as a tr start tag, still have to
  // be acted on by InTable.
  return !(t.kind == Kind::kEnd && t.tag == kCaption);
}

bool TreeBuilder::InColumnGroup(Tok& t) {
  switch (t.kind) {
    case Kind::kText: {
      size_t n = LeadingSpace(t.data);
      InsertCharacters(t.data.substr(0, n));
      // The token is shortened in place, because what is left may be run again. For "  ab", two
      // spaces go into the column group, and "ab" then closes it and reaches InTable without the
      // spaces.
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
        if (!stack_.CurrentIs(kColgroup)) return false;
        Pop();
        mode_ = Mode::kInTable;
        return false;
      }
      if (t.tag == kCol) return false;
      if (t.tag == kTemplate) return InHead(t);
      break;
    case Kind::kEof: return InBody(t);
  }
  // When the current node is not a colgroup there is nothing to close, and the token is dropped.
  // Otherwise the colgroup is closed as if its end tag had come, and InTable gets the token.
  if (!stack_.CurrentIs(kColgroup)) return false;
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
        // Any open section will do here, since a tfoot start tag must also close an open tbody.
        // The scope test comes first so that the Pop after the clearing removes a section and not
        // a template or html element.
        if (!stack_.AnyInScope({kTbody, kThead, kTfoot}, Scope::kTable)) return false;
        ClearStackBackTo({kTbody, kTfoot, kThead, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTable;
        return true;
      default: break;
    }
  } else if (t.kind == Kind::kEnd) {
    switch (t.tag) {
      case kTbody: case kTfoot: case kThead:
        // An end tag must name a section that is itself open: a tfoot end tag inside a tbody is
        // dropped.
        if (!stack_.InScope(t.tag, Scope::kTable)) return false;
        ClearStackBackTo({kTbody, kTfoot, kThead, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTable;
        return false;
      case kTable:
        if (!stack_.AnyInScope({kTbody, kThead, kTfoot}, Scope::kTable)) return false;
        ClearStackBackTo({kTbody, kTfoot, kThead, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTable;
        // Only the section is closed here; the table end tag runs again in InTable, which pops the
        // table.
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
        // Each cell gets a marker after it is inserted; CloseCell and the end-tag case of InCell
        // clear back to it, so formatting opened in one cell is not carried into the next.
        formatting_.PushMarker();
        return false;
      case kCaption: case kCol: case kColgroup: case kTbody: case kTfoot: case kThead: case kTr:
        if (!stack_.InScope(kTr, Scope::kTable)) return false;
        ClearStackBackTo({kTr, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTableBody;
        return true;
      default: break;
    }
  } else if (t.kind == Kind::kEnd) {
    switch (t.tag) {
      case kTr:
        if (!stack_.InScope(kTr, Scope::kTable)) return false;
        ClearStackBackTo({kTr, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTableBody;
        return false;
      case kTable:
        if (!stack_.InScope(kTr, Scope::kTable)) return false;
        ClearStackBackTo({kTr, kTemplate, kHtml});
        Pop();
        mode_ = Mode::kInTableBody;
        return true;
      case kTbody: case kTfoot: case kThead:
        // Both tests must pass before the row is touched: the named section has to be open, and so
        // does a row. The tag then runs again in InTableBody, which closes the section.
        if (!stack_.InScope(t.tag, Scope::kTable)) return false;
        if (!stack_.InScope(kTr, Scope::kTable)) return false;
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
  // Top gives -1 for a tag that is not on the stack, so the larger value is the innermost cell.
  // With a td at 5 and no th, the stack is cut to size 5, which removes the td too. A td or th
  // must be on the stack.
  PopUntilSize(static_cast<size_t>(std::max(stack_.Top(kTd), stack_.Top(kTh))));
  formatting_.ClearToMarker();
  mode_ = Mode::kInRow;
}

bool TreeBuilder::InCell(Tok& t) {
  if (t.kind == Kind::kEnd) {
    switch (t.tag) {
      case kTd: case kTh:
        // The end tag must match the kind of cell: a th end tag with only a td in scope is dropped
        // and the cell stays open.
        if (!stack_.InScope(t.tag, Scope::kTable)) return false;
        GenerateImpliedEndTags();
        PopUntil(t.tag);
        formatting_.ClearToMarker();
        mode_ = Mode::kInRow;
        return false;
      case kBody: case kCaption: case kCol: case kColgroup: case kHtml:
        return false;
      case kTable: case kTbody: case kTfoot: case kThead: case kTr:
        // A tag for a table part that is not open must not end the cell. When it is open, only the
        // cell is closed here, and InRow deals with the tag next.
        if (!stack_.InScope(t.tag, Scope::kTable)) return false;
        CloseCell();
        return true;
      default: break;
    }
  } else if (t.kind == Kind::kStart &&
             IsOneOf(t.tag, {kCaption, kCol, kColgroup, kTbody, kTd, kTfoot, kTh, kThead, kTr})) {
    // A new cell or table part ends the current cell first. For a second td, CloseCell sets the
    // mode to kInRow and the repeated token opens the new cell there.
    if (!stack_.AnyInScope({kTd, kTh}, Scope::kTable)) return false;
    CloseCell();
    return true;
  }
  return InBody(t);
}

// clang-format on

}  // namespace crv::html::internal
