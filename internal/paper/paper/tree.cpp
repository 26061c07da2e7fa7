#include "internal/paper/paper/tree.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

bool breaksLine(const Node& n) {
  if (!isElement(n)) return false;
  const std::string_view s = n.name;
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

// Bytes that are never part of white space: ASCII other than the six spaces, and UTF-8
// continuation and lead bytes other than C2, E1, E2 and E3, which start every non-ASCII
// white-space character.
constexpr struct VisibleTable {
  bool v[256] = {};
  constexpr VisibleTable() {
    for (int c = 0; c < 256; ++c) v[c] = true;
    for (int c : {0x20, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0xC2, 0xE1, 0xE2, 0xE3}) v[c] = false;
  }
  constexpr bool operator[](unsigned char c) const { return v[c]; }
} kVisible;

// Length of the Unicode white-space character at the start of `s`, or 0. ASCII is decided
// by table; only the lead bytes of the few non-ASCII spaces need a decode.
size_t spaceAt(std::string_view s) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  unicode::Decoded d = unicode::DecodeFirst(s);
  return unicode::IsWhiteSpace(d.code_point) ? static_cast<size_t>(d.length) : 0;
}

// Whether `s` holds no white space but single ASCII spaces, the usual shape of prose. It
// may say no for text without such spaces (every control character counts, and every byte
// E0 to E3 or C2, which lead all non-ASCII white space), which only sends that text the
// slow way. Eight bytes at a time; a word is compared with the word one byte further on
// to find two spaces in a row.
bool singleSpaced(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  auto has_zero = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  auto has_below_0x20 = [](uint64_t w) { return (w - kOnes * 0x20) & ~w & kHighs; };
  const char* p = s.data();
  const char* const end = p + s.size();
  while (end - p >= 9) {
    uint64_t word, next;
    std::memcpy(&word, p, 8);
    std::memcpy(&next, p + 1, 8);
    const uint64_t bad = has_below_0x20(word) | has_zero(word ^ (kOnes * 0xC2)) |
                         has_zero((word & (kOnes * 0xFC)) ^ (kOnes * 0xE0)) |
                         has_zero((word ^ (kOnes * 0x20)) | (next ^ (kOnes * 0x20)));
    if (bad != 0) return false;
    p += 8;
  }
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0xC2 || (c & 0xFC) == 0xE0) return false;
    if (c == ' ' && p + 1 < end && p[1] == ' ') return false;
  }
  return true;
}

// Writes `piece` at `w` with every run of white space turned into one pending space, which
// is written only once a visible character follows and never at the very start (`begin`).
// Returns the new write position; the caller has room for every byte of every piece.
// Works on bytes: the lead bytes of the non-ASCII spaces (C2, E1, E2, E3) never occur
// inside another UTF-8 sequence, so only they need a decode.
char* appendCollapsed(std::string_view piece, bool& pending, const char* begin, char* w) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  bool pend = pending;  // a local: writes through `w` could otherwise alias it
  if (singleSpaced(piece)) {
    // At most one space at each end and single spaces between words: copied whole.
    if (p < end && *p == ' ') {
      pend = true;
      ++p;
    }
    const bool trailing = p < end && end[-1] == ' ';
    const char* const stop = trailing ? end - 1 : end;
    if (p < stop) {
      if (pend && w != begin) *w++ = ' ';
      std::memcpy(w, p, stop - p);
      w += stop - p;
      pend = trailing;
    }
    pending = pend;
    return w;
  }
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (kVisible[c]) {
      if (pend) {
        if (w != begin) *w++ = ' ';  // in place of at least one dropped byte
        pend = false;
      }
      do {
        *w++ = *p++;
      } while (p < end && kVisible[static_cast<unsigned char>(*p)]);
      continue;
    }
    size_t space = 0;
    size_t width = 1;
    if (c < 0x80) {
      space = 1;  // kVisible leaves only ASCII white space here
    } else {
      unicode::Decoded d = unicode::DecodeFirst(std::string_view(p, end - p));
      width = static_cast<size_t>(d.length);
      if (unicode::IsWhiteSpace(d.code_point)) space = width;
    }
    if (space > 0) {
      pend = true;
      p += space;
      continue;
    }
    if (pend) {
      if (w != begin) *w++ = ' ';
      pend = false;
    }
    for (size_t k = 0; k < width; ++k) *w++ = *p++;
  }
  pending = pend;
  return w;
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
  // Sized first: the traversal is cheap next to copying the bytes, and it spares the
  // regrowth of a long text.
  size_t bytes = 0;
  emitText(n, [&](std::string_view piece) {
    bytes += piece.size();
    return true;
  });
  // Collapsing never lengthens the text, so it is written in place into a buffer of the
  // full size and cut to length at the end.
  std::string out(bytes, '\0');
  char* const begin = out.data();
  char* w = begin;
  bool pending = false;
  emitText(n, [&](std::string_view piece) {
    w = appendCollapsed(piece, pending, begin, w);
    return true;
  });
  out.resize(static_cast<size_t>(w - begin));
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
