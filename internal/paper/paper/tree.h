// Small helpers over the HTML tree shared by the paper format's rules. A template
// element's contents count as its children here, so nothing of the file escapes a walk.
//
// `walk`, `text` and `literal` keep their own stacks and do not recurse; `inner` relies on
// the serializer, which Parse only calls once both nesting checks have bounded the depth.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/html/html.h"
#include "internal/platform/status/status.h"

namespace crv::paper {

using html::Node;

// The node whose child list holds `n`'s children: a template's contents, else `n` itself.
inline const Node& childHolder(const Node& n) { return n.content != nullptr ? *n.content : n; }

inline bool isElement(const Node& n) { return n.type == html::NodeType::kElement; }
inline bool isText(const Node& n) { return n.type == html::NodeType::kText; }
// An HTML element of that name (the format allows no foreign content).
inline bool isNamed(const Node& n, std::string_view name) {
  return n.type == html::NodeType::kElement && n.name() == name;
}

// The value of the first attribute named exactly `key`; empty when there is none.
std::string_view attr(const Node& n, std::string_view key);
// Whether some attribute is named `key` (its value may be empty).
bool has(const Node& n, std::string_view key);
// The values of several attributes in one look at the element's attributes: each wanted
// value is set from the attribute of its name (an element has at most one of each name),
// and `present`, when given, is set to true; absent attributes leave both as they are.
struct WantedAttribute {
  std::string_view key;
  std::string_view* value;
  bool* present = nullptr;
};
void attrs(const Node& n, std::initializer_list<WantedAttribute> wanted);
// The element children of `n` in document order.
std::vector<const Node*> elements(const Node& n);

// Calls `visit` on `n` and then on every descendant in pre-order; the first failing visit
// stops the walk and is returned.
template <typename Visit>
Status walk(const Node& n, Visit&& visit) {
  // Only the path to the current node is kept: the elements whose later siblings are
  // still to come.
  std::vector<const Node*> open;
  const Node* cur = &n;
  for (;;) {
    CRV_RETURN_IF_ERROR(visit(*cur));
    if (const Node* first = childHolder(*cur).first_child; first != nullptr) {
      open.push_back(cur);
      cur = first;
      continue;
    }
    for (;;) {
      if (cur == &n) return Status::OK();
      if (cur->next_sibling != nullptr) {
        cur = cur->next_sibling;
        break;
      }
      cur = open.back();
      open.pop_back();
    }
  }
}

// The first element at or below `root` (template contents included), in pre-order, that
// `match` accepts; null when none does or `root` is null.
template <typename Match>
const Node* firstElement(const Node* root, Match&& match) {
  if (root == nullptr) return nullptr;
  const Node* found = nullptr;
  Status walked = walk(*root, [&](const Node& n) {
    if (isElement(n) && match(n)) {
      found = &n;
      return Status::Error("found");
    }
    return Status::OK();
  });
  (void)walked;
  return found;
}

// The node's readable text: text data, nothing for script, style and template, and a line
// feed after each child element that breaks a line (p, section, h1-h6, li, dt, dd, tr, br).
std::string text(const Node& n);
// `text` split at runs of Unicode white space and joined with single spaces.
std::string plain(const Node& n);
// One pass over an element for `plain` and `walk` at once: the element's plain text, and
// the a and img elements at or below it (template contents included) in walk order, each
// with the part of the text that is its own plain text.
struct LinkText {
  const Node* element;
  // The element's text in `PlainScan::text` is [begin, end), perhaps with one leading
  // space that only the text before it asked for. Not set when `hidden`.
  size_t begin = 0;
  size_t end = 0;
  // Inside script, style or template: its text is not part of the scanned text.
  bool hidden = false;
};
struct PlainScan {
  std::string text;  // plain(n)
  std::vector<LinkText> links;
};
// `text_bytes`, when not 0, is what the caller knows to be at least the bytes of `text`
// of `n`, which spares a pass to count them; a text that outgrows it still comes out whole.
PlainScan scanPlain(const Node& n, size_t text_bytes = 0);
// plain(link.element) of a link that is not hidden, cut from `text`, its scan's text
// (which may have moved to another string since).
std::string_view linkLabel(std::string_view text, const LinkText& link);
// Whether `plain` of `n` would not be empty, stopping at the first visible character.
bool hasPlainText(const Node& n);
// The concatenated data of every text node below `n`, nothing skipped or added.
std::string literal(const Node& n);
// The HTML serialisation of `n`'s children.
std::string inner(const Node& n);
// The trimmed text of an element whose children are all text nodes. Fails with "metadata
// values must contain text only" or "metadata values must not be empty".
Result<std::string> onlyText(const Node& element);
// Whether the UTF-8 text is empty after trimming Unicode white space.
bool blank(std::string_view s);
// Exact membership.
bool contains(const std::vector<std::string_view>& list, std::string_view s);

}  // namespace crv::paper
