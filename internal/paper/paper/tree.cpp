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

// Feeds the pieces of `text` of `n` to `sink` in order; a sink returning false stops the
// traversal early.
template <typename Sink>
void emitText(const Node& n, Sink&& sink) {
  // Entries: a node to enter, or (second == true) a pending line feed after a child.
  std::vector<std::pair<const Node*, bool>> stack{{&n, false}};
  while (!stack.empty()) {
    auto [cur, newline] = stack.back();
    stack.pop_back();
    if (newline) {
      if (!sink(std::string_view("\n"))) return;
      continue;
    }
    if (isText(*cur)) {
      if (!sink(std::string_view(cur->data))) return;
      continue;
    }
    if (hidesText(*cur)) continue;
    for (const Node* c = childHolder(*cur).last_child; c != nullptr; c = c->prev_sibling) {
      if (breaksLine(*c)) stack.emplace_back(c, true);
      stack.emplace_back(c, false);
    }
  }
}

// Length of the Unicode white-space character at the start of `s`, or 0. ASCII is decided
// by table; only the lead bytes of the few non-ASCII spaces need a decode.
size_t spaceAt(std::string_view s) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  unicode::Decoded d = unicode::DecodeFirst(s);
  return unicode::IsWhiteSpace(d.code_point) ? static_cast<size_t>(d.length) : 0;
}

// Collapses every run of white space in `s` into one space and drops it at both ends, in
// place. Works on bytes: the lead bytes of the non-ASCII spaces (C2, E1, E2, E3) never
// occur inside another UTF-8 sequence, so only they need a decode.
void collapseSpace(std::string& s) {
  size_t w = 0;
  bool pending = false;
  for (size_t r = 0; r < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[r]);
    size_t space = 0;
    if (c < 0x80) {
      space = (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
    } else if (c == 0xC2 || (c >= 0xE1 && c <= 0xE3)) {
      space = spaceAt(std::string_view(s).substr(r));
    }
    if (space > 0) {
      pending = w > 0;
      r += space;
      continue;
    }
    if (pending) {
      s[w++] = ' ';  // w < r here: at least one space byte was dropped
      pending = false;
    }
    s[w++] = s[r++];
  }
  s.resize(w);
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
  emitText(n, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

std::string plain(const Node& n) {
  std::string out = text(n);
  collapseSpace(out);
  return out;
}

bool hasPlainText(const Node& n) {
  bool found = false;
  emitText(n, [&](std::string_view piece) {
    for (size_t i = 0; i < piece.size();) {
      size_t w = spaceAt(piece.substr(i));
      if (w == 0) {
        found = true;
        return false;
      }
      i += w;
    }
    return true;
  });
  return found;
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
