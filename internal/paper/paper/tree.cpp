#include "internal/paper/paper/tree.h"

#include <utility>

#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

bool breaksLine(const Node& n) {
  if (!isElement(n)) return false;
  const std::string& s = n.name;
  switch (s.size()) {
    case 1:
      return s == "p";
    case 2:
      return s == "li" || s == "dt" || s == "dd" || s == "tr" || s == "br" ||
             (s[0] == 'h' && s[1] >= '1' && s[1] <= '6');
    case 7:
      return s == "section";
    default:
      return false;
  }
}

bool hidesText(const Node& n) {
  return isElement(n) && (n.name == "script" || n.name == "style" || n.name == "template");
}

}  // namespace

std::string_view attr(const Node& n, std::string_view key) {
  for (const html::Attribute& a : n.attrs) {
    if (a.name == key) return a.value;
  }
  return {};
}

bool has(const Node& n, std::string_view key) {
  for (const html::Attribute& a : n.attrs) {
    if (a.name == key) return true;
  }
  return false;
}

std::vector<const Node*> elements(const Node& n) {
  std::vector<const Node*> out;
  for (const Node* c = childHolder(n).first_child; c != nullptr; c = c->next_sibling) {
    if (isElement(*c)) out.push_back(c);
  }
  return out;
}

std::string text(const Node& n) {
  std::string out;
  // Entries: a node to enter, or (second == true) a pending line feed after a child.
  std::vector<std::pair<const Node*, bool>> stack{{&n, false}};
  while (!stack.empty()) {
    auto [cur, newline] = stack.back();
    stack.pop_back();
    if (newline) {
      out.push_back('\n');
      continue;
    }
    if (isText(*cur)) {
      out += cur->data;
      continue;
    }
    if (hidesText(*cur)) continue;
    for (const Node* c = childHolder(*cur).last_child; c != nullptr; c = c->prev_sibling) {
      if (breaksLine(*c)) stack.emplace_back(c, true);
      stack.emplace_back(c, false);
    }
  }
  return out;
}

std::string plain(const Node& n) {
  std::string t = text(n);
  std::string out;
  for (std::string_view word : unicode::Fields(t)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

std::string literal(const Node& n) {
  std::string out;
  std::vector<const Node*> stack{&n};
  while (!stack.empty()) {
    const Node* cur = stack.back();
    stack.pop_back();
    if (isText(*cur)) {
      out += cur->data;
      continue;
    }
    for (const Node* c = childHolder(*cur).last_child; c != nullptr; c = c->prev_sibling) {
      stack.push_back(c);
    }
  }
  return out;
}

std::string inner(const Node& n) { return html::SerializeChildren(n); }

Result<std::string> onlyText(const Node& element) {
  std::string value;
  for (const Node* c = childHolder(element).first_child; c != nullptr; c = c->next_sibling) {
    if (!isText(*c)) return Status::Error("metadata values must contain text only");
    value += c->data;
  }
  std::string_view trimmed = unicode::TrimSpace(value);
  if (trimmed.empty()) return Status::Error("metadata values must not be empty");
  return std::string(trimmed);
}

bool blank(std::string_view s) { return unicode::TrimSpace(s).empty(); }

bool contains(const std::vector<std::string_view>& list, std::string_view s) {
  for (std::string_view x : list) {
    if (x == s) return true;
  }
  return false;
}

}  // namespace crv::paper
