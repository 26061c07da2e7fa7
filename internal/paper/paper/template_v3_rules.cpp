// The vocabulary of a template v3 body: which elements may appear, which attributes each
// may carry and what values they may hold, and where headings, sections and data-field
// markers may stand.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/paper/paper/paper_internal.h"

namespace crv::paper {
namespace {

// Judges the nodes of a v3 body one by one against a table of permitted elements and their
// attributes. checkV3Body walks the tree and hands each node to checkElement, which looks up the
// name, applies the rules of position and then passes the attributes to checkAttributes. Rules of
// position compare node addresses with the parts in a Context, so the caller must have identified
// those parts before. v3Vocabulary gives out the same table, so a change to it alters both the
// check and the published list.
struct Permitted {
  std::string_view name;
  std::vector<std::string_view> attrs;  // besides id, lang and title
};

// The element names in their documented order, each with its own attributes.
const std::vector<Permitted>& permitted() {
  // Built at the first call and never freed, so the pointers kept by findPermitted and the views
  // handed out by v3Vocabulary stay valid.
  static const std::vector<Permitted>* table = [] {
    auto* t = new std::vector<Permitted>;
    const std::string_view names =
        "article section h1 h2 h3 h4 h5 h6 p ul ol li dl dt dd blockquote pre code a img figure "
        "figcaption table caption thead tbody tfoot tr th td em strong b i sub sup br hr time";
    // Cuts the list at single spaces: "article" ends at 7, so the next name starts at 8. The last
    // name has no space after it and runs to the end.
    for (size_t pos = 0; pos < names.size();) {
      size_t space = names.find(' ', pos);
      if (space == std::string_view::npos) space = names.size();
      t->push_back({names.substr(pos, space - pos), {}});
      pos = space + 1;
    }
    for (Permitted& p : *t) {
      if (p.name == "ol")
        p.attrs = {"start"};
      else if (p.name == "a")
        p.attrs = {"href", "data-cite", "data-sha256"};
      else if (p.name == "img")
        p.attrs = {"src", "alt", "width", "height", "data-sha256"};
      else if (p.name == "th")
        p.attrs = {"colspan", "rowspan", "scope"};
      else if (p.name == "td")
        p.attrs = {"colspan", "rowspan"};
      else if (p.name == "time")
        p.attrs = {"datetime"};
    }
    return t;
  }();
  return *table;
}

// The permitted elements grouped by the length of their names, for a short look-up.
const Permitted* findPermitted(std::string_view name) {
  // Must be at least the length of the longest name in the table, because the grouping below
  // indexes by length without a test.
  constexpr size_t kLongest = 10;  // "blockquote", "figcaption"
  using ByLength = std::array<std::vector<const Permitted*>, kLongest + 1>;
  static const ByLength* by_length = [] {
    auto* t = new ByLength;
    for (const Permitted& p : permitted()) (*t)[p.name.size()].push_back(&p);
    return t;
  }();
  // Keeps names from the document, which can have any length, inside the array.
  if (name.size() > kLongest) return nullptr;
  for (const Permitted* p : (*by_length)[name.size()]) {
    if (p->name == name) return p;
  }
  return nullptr;
}

// A base-10 integer: an optional sign and ASCII digits only, within int64.
std::optional<int64_t> parseInteger(std::string_view s) {
  // from_chars takes a minus but no plus, so the plus is removed here. A minus after it is
  // refused, or "+-1" would be read as -1.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  // Refuses overflow through ec and leftovers through end: "10px" stops at the p. Leading white
  // space fails as well, since from_chars does not skip it.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// These nodes are compared by address, so a null field matches no node and the marker tied to it
// is refused.
struct Context {
  const Node* body;
  const Node* article;
  const Node* title_h1;
  const Node* authors;
  const Node* review;
};

// Text and comments in front do not count.
bool firstElementChild(const Node& n) {
  for (const Node* c = n.prev_sibling; c != nullptr; c = c->prev_sibling) {
    if (isElement(*c)) return false;
  }
  return true;
}

// The place decides, not the tag. For a dd any of the three review names will do here; their order
// is checked in readArticle.
bool dataFieldAllowed(const Node& n, std::string_view value, const Context& ctx) {
  if (&n == ctx.authors) return value == "authors";
  if (&n == ctx.review) return value == "review";
  if (isNamed(n, "dd") && n.parent == ctx.review) {
    return value == "reviewer" || value == "result" || value == "note";
  }
  return false;
}

Status checkAttributes(const Node& n, const Permitted& p, const Context& ctx,
                       const Checks& checks) {
  // Follows the order in the tag, so with two faulty attributes the first one written gives the
  // message.
  for (const html::Attribute& a : n.attrs()) {
    if (a.ns != html::AttrNamespace::kNone) {
      CRV_RETURN_IF_ERROR(checks.Fail("namespaced attributes unsupported", &n, &a));
      continue;
    }
    const std::string_view key = a.name;
    if (key == "id" || key == "lang" || key == "title") continue;
    // The value is not judged here, but in checkSections.
    if (key == "data-section" && p.name == "section") continue;
    if (key == "data-field") {
      if (!dataFieldAllowed(n, a.value, ctx)) {
        CRV_RETURN_IF_ERROR(checks.Fail("invalid data-field position", &n, &a));
      }
      continue;
    }
    if (!contains(p.attrs, key)) {
      CRV_RETURN_IF_ERROR(checks.Fail("unsupported attribute " + std::string(key), &n, &a));
      continue;
    }
    // Signs and leading zeros are fine as long as the number is at least 1: "+10" and "007" pass,
    // "0" does not.
    if (key == "width" || key == "height" || key == "colspan" || key == "rowspan") {
      std::optional<int64_t> v = parseInteger(a.value);
      if (!v || *v < 1) {
        CRV_RETURN_IF_ERROR(checks.Fail("invalid positive integer attribute", &n, &a, true));
      }
    } else if (key == "start") {
      // Any integer will do, so "0" and "-3" are valid while an empty value is not.
      if (!parseInteger(a.value))
        CRV_RETURN_IF_ERROR(checks.Fail("invalid list start", &n, &a, true));
    } else if (key == "scope") {
      if (a.value != "row" && a.value != "col" && a.value != "rowgroup" && a.value != "colgroup") {
        CRV_RETURN_IF_ERROR(checks.Fail("invalid table scope", &n, &a, true));
      }
    }
  }
  return Status::OK();
}

Status checkElement(const Node& n, const Context& ctx, const Checks& checks) {
  if (!isElement(n)) return Status::OK();
  // body is not in the table, so it has to be handled before the look-up.
  if (&n == ctx.body) {
    if (!n.attrs().empty()) return checks.Fail("body attributes unsupported", &n, &n.attrs()[0]);
    return Status::OK();
  }
  const Permitted* p = n.ns == html::Namespace::kHtml ? findPermitted(n.name()) : nullptr;
  if (p == nullptr) return checks.Fail("unsupported element " + std::string(n.name()), &n);
  // Case-sensitive and including the last hyphen: "CRV-UI-x" and "crv-uix" both pass.
  if (attr(n, "id").starts_with("crv-ui-")) {
    CRV_RETURN_IF_ERROR(checks.Fail("reserved id prefix", &n, attributeNamed(n, "id"), true));
  }
  if (p->name == "section" && n.parent != ctx.article) {
    CRV_RETURN_IF_ERROR(checks.Fail("nested sections unsupported; use headings", &n));
  }
  if (p->name == "h1" && &n != ctx.title_h1) {
    CRV_RETURN_IF_ERROR(checks.Fail("only title may use h1", &n));
  }
  // An h2 must be a direct child of a section and its first element, so one inside a blockquote
  // fails too.
  if (p->name == "h2" &&
      (n.parent == nullptr || !isNamed(*n.parent, "section") || !firstElementChild(n))) {
    CRV_RETURN_IF_ERROR(checks.Fail("subheadings start at h3", &n));
  }
  CRV_RETURN_IF_ERROR(checkAttributes(n, *p, ctx, checks));
  // Presence is enough; an empty alt passes.
  if (p->name == "img" && !has(n, "alt")) return checks.Fail("image alt required", &n);
  return Status::OK();
}

}  // namespace

Status checkV3Body(const Node& body, const Node* article, const Node* title_h1, const Node* authors,
                   const Node* review, const Checks& checks) {
  const Context ctx{&body, article, title_h1, authors, review};
  return walk(body, [&](const Node& n) { return checkElement(n, ctx, checks); });
}

// Leaves out what checkAttributes allows outside the table: id, lang, title, data-section and
// data-field.
std::vector<std::pair<std::string_view, std::vector<std::string_view>>> v3Vocabulary() {
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> out;
  for (const Permitted& p : permitted()) out.emplace_back(p.name, p.attrs);
  return out;
}

}  // namespace crv::paper
