// The rules for parsing tokens in foreign content (SVG and MathML).
#include "internal/platform/html/tree_builder.h"

namespace crv::html::internal {

// The cases below list tag names several to a line, in the order the standard gives
// them; the formatter would put each on a line of its own.
// clang-format off

bool TreeBuilder::ForeignContent(Tok& t) {
  switch (t.kind) {
    case Kind::kText: {
      std::string text;
      text.reserve(t.data.size());
      // A NUL becomes U+FFFD, three bytes in UTF-8, so the text can outgrow the reserved size:
      // "a", NUL, "b" ends up as five bytes.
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
        // A font tag leaves foreign content only if it carries color, face or size; otherwise it
        // is inserted as a foreign element like other tags.
        case kFont:
          breakout = FindAttribute(*t.attrs, "color") || FindAttribute(*t.attrs, "face") ||
                     FindAttribute(*t.attrs, "size");
          break;
        default: break;
      }
      if (breakout) {
        // Stops at the nearest HTML element or integration point and keeps that entry. There is no
        // check for an empty stack, so the loop relies on such an entry being present.
        while (!stack_.back().html && !IsMathmlTextIntegrationPoint(stack_.back()) &&
               !stack_.back().html_integration_point) {
          Pop();
        }
        return Dispatch(t, mode_);
      }
      Namespace ns = stack_.Current()->ns;
      // The adjustments work on a copy, leaving the token's own list as it was. The copy must
      // outlive InsertElement, since adjusted.attrs points at it.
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
      // A self-closing element takes no children, so it leaves the stack at once.
      if (t.self_closing) Pop();
      return false;
    }
    case Kind::kEnd: {
      // These two end tags break out just as the listed start tags do, then go through the rules
      // of the current mode.
      if (t.tag == kBr || t.tag == kP) {
        while (!stack_.back().html && !IsMathmlTextIntegrationPoint(stack_.back()) &&
               !stack_.back().html_integration_point) {
          Pop();
        }
        return Dispatch(t, mode_);
      }
      if (t.tag == kScript && stack_.Current()->ns == Namespace::kSvg && stack_.Current()->name() == "script") {
        Pop();
        return false;
      }
      // The match counts only if it lies above the topmost HTML element, so an end tag here cannot
      // close foreign elements beyond an HTML one. Counting from 0, with HTML at 2, svg at 3, g at
      // 4 and path at 5, "</g>" gives p = 4; cutting the stack to four entries removes path and g
      // and leaves svg current.
      long p = stack_.TopNamed(t.name, t.tag, /*html=*/false);
      if (p > stack_.TopHtml()) {
        PopUntilSize(static_cast<size_t>(p));
        return false;
      }
      return Dispatch(t, mode_);
    }
    case Kind::kEof: return Dispatch(t, mode_);
  }
  return false;
}

// clang-format on

}  // namespace crv::html::internal
