// The legacy format: metadata as one JSON object in a script element, six sections marked
// by data-section inside free but conservative HTML, held to an element and attribute
// allow-list with no scripts, styles, event handlers, frames or forms.
#include <string>
#include <string_view>

#include "internal/paper/paper/paper_internal.h"
#include "internal/platform/ascii/ascii.h"

namespace crv::paper {
namespace {

// Names are matched exactly as they stand here. "script" is listed only so that the metadata
// script passes; checkLegacyElement refuses every other script before it consults this list.
constexpr std::string_view kAllowedElements[] = {
    "html",    "head",   "body",       "meta",    "title",   "script", "link",   "main",
    "article", "header", "section",    "div",     "span",    "p",      "h1",     "h2",
    "h3",      "h4",     "h5",         "h6",      "ul",      "ol",     "li",     "dl",
    "dt",      "dd",     "blockquote", "pre",     "code",    "em",     "strong", "b",
    "i",       "s",      "sub",        "sup",     "small",   "br",     "hr",     "a",
    "img",     "table",  "thead",      "tbody",   "tfoot",   "tr",     "td",     "th",
    "caption", "figure", "figcaption", "details", "summary", "time"};

// None of these is in kAllowedElements, so each would be refused anyway. The separate list gives
// them a message of their own, which is why it is consulted first.
constexpr std::string_view kUnsafeElements[] = {"iframe", "object", "embed", "base", "form",
                                                "input",  "button", "style", "svg",  "math"};

// An entry starting with "on" would have no effect, since checkLegacyElement refuses that prefix
// before it looks here.
constexpr std::string_view kAllowedAttributes[] = {
    "id",         "title",       "lang",         "dir",     "href",    "src",     "alt",
    "data-cite",  "data-sha256", "width",        "height",  "colspan", "rowspan", "scope",
    "open",       "start",       "data-section", "class",   "charset", "name",    "content",
    "http-equiv", "type",        "rel",          "datetime"};

template <size_t N>
bool oneOf(const std::string_view (&list)[N], std::string_view s) {
  for (std::string_view x : list) {
    if (x == s) return true;
  }
  return false;
}

// Case-insensitive equality with an ASCII word, under simple case folding: besides ASCII
// case, the Kelvin sign folds to "k" and the long s to "s".
bool equalFold(std::string_view s, std::string_view ascii_word) {
  // The word must be given in lower case, because only the bytes of `s` are lowered. `i` counts
  // bytes, not letters: in "refresh" written with a long s, the s moves it from 5 to 7, and the
  // final h brings it to 8, the full size.
  size_t i = 0;
  for (char want : ascii_word) {
    // This keeps s[i] below in range when `s` is shorter than the word or empty.
    if (i >= s.size()) return false;
    if (want == 'k' && s.substr(i, 3) == "\xe2\x84\xaa") {
      i += 3;
    } else if (want == 's' && s.substr(i, 2) == "\xc5\xbf") {
      i += 2;
    } else if (ascii::Lower(s[i]) == want) {
      ++i;
    } else {
      return false;
    }
  }
  // Leftover bytes mean a longer value: "refresh2" matches seven letters but has eight bytes, so
  // it is not equal.
  return i == s.size();
}

// The climb starts at the parent, so a data-section on the node itself does not count. Any depth
// of nesting does, and an empty data-section is passed over.
bool insideSection(const Node& n) {
  for (const Node* p = n.parent; p != nullptr; p = p->parent) {
    if (isElement(*p) && !attr(*p, "data-section").empty()) return true;
  }
  return false;
}

// `head` and `script` are recognised by address, so they must be nodes of the tree being walked.
// The first three refusals return at once, leaving the attributes of a refused element unexamined.
// The later ones go on when Fail returns OK, so that a collecting run can report several faults of
// one element.
Status checkLegacyElement(const Node& n, const Node& head, const Node& script,
                          const Checks& checks) {
  if (!isElement(n)) return Status::OK();
  const std::string_view name = n.name();
  if (name == "script" && &n != &script) return checks.Fail("executable scripts unsupported", &n);
  if (oneOf(kUnsafeElements, name)) return checks.Fail("unsafe legacy element", &n);
  if (!oneOf(kAllowedElements, name)) return checks.Fail("unsupported legacy element", &n);
  for (const html::Attribute& a : n.attrs()) {
    const std::string_view key = a.name;
    // The size test protects key[1]. The prefix covers the bare name "on" as well as "onclick",
    // while "open" passes because its second letter differs.
    if ((key.size() >= 2 && ascii::Lower(key[0]) == 'o' && ascii::Lower(key[1]) == 'n') ||
        key == "style") {
      CRV_RETURN_IF_ERROR(checks.Fail("unsafe legacy attribute", &n, &a));
    } else if (!oneOf(kAllowedAttributes, key)) {
      CRV_RETURN_IF_ERROR(checks.Fail("unsupported legacy attribute", &n, &a));
    }
  }
  // The metadata script is held to a narrower list than other elements: "class" passes the loop
  // above but is refused here.
  if (&n == &script) {
    for (const html::Attribute& a : n.attrs()) {
      if (a.name != "id" && a.name != "type") {
        CRV_RETURN_IF_ERROR(checks.Fail("invalid metadata script attributes", &n, &a));
      }
    }
  }
  // Links and images are accepted only below an element with a data-section, so one in the page
  // banner is refused.
  if ((name == "a" || name == "img") && !insideSection(n)) {
    CRV_RETURN_IF_ERROR(checks.Fail("legacy reference outside disclosure sections", &n));
  }
  if (name == "meta" && equalFold(attr(n, "http-equiv"), "refresh")) {
    CRV_RETURN_IF_ERROR(
        checks.Fail("meta refresh unsupported", &n, attributeNamed(n, "http-equiv"), true));
  }
  // The parent must be `head` itself; being nested deeper inside it is not enough.
  if ((name == "meta" || name == "link" || name == "title") && n.parent != &head) {
    CRV_RETURN_IF_ERROR(checks.Fail("legacy head element outside head", &n));
  }
  // The comparison is exact: "Stylesheet", "stylesheet alternate" and a missing rel are all
  // refused.
  if (name == "link" && attr(n, "rel") != "stylesheet") {
    CRV_RETURN_IF_ERROR(
        checks.Fail("legacy link must be stylesheet", &n, attributeNamed(n, "rel"), true));
  }
  return Status::OK();
}

}  // namespace

Status readLegacy(const Node& script, const Checks& checks, Document& doc) {
  if (attr(script, "type") != "application/json") {
    return checks.Stop("invalid legacy metadata script", &script, attributeNamed(script, "type"),
                       true);
  }
  // Text such as "[1]" or "null" is valid JSON but not an object, and gets the same message as a
  // syntax error.
  Result<json::Value> decoded = json::Parse(literal(script));
  if (!decoded.ok() || !decoded->is_object()) {
    return checks.Stop("invalid legacy metadata JSON", &script);
  }
  doc.Metadata = std::move(decoded->as_object());
  // This overwrites whatever version the author's JSON states, of any type, so it has to follow
  // the move into doc.Metadata.
  doc.Metadata["format_version"] = json::Value(2);
  return Status::OK();
}

Status validateLegacy(const Node& document, const Node& head, const Node& script,
                      const Checks& checks) {
  return walk(document, [&](const Node& n) { return checkLegacyElement(n, head, script, checks); });
}

}  // namespace crv::paper
