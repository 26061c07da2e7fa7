#include "internal/paper/paper/tree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/platform/hugepages/hugepages.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

bool breaksLine(const Node& n) {
  if (!isElement(n)) return false;
  const std::string_view s = n.name();
  switch (s.size()) {
    case 1: return s == "p";
    case 2:
      return s == "li" || s == "dt" || s == "dd" || s == "tr" || s == "br" ||
             (s[0] == 'h' && s[1] >= '1' && s[1] <= '6');
    case 7: return s == "section";
    default: return false;
  }
}

bool hidesText(const Node& n) {
  return isElement(n) && (n.name() == "script" || n.name() == "style" || n.name() == "template");
}

enum class Step { kDescend, kSkip, kStop };

// Visits `root` and the nodes below it (template contents included) in document order:
// `enter` before a node's children, which it may skip, and `leave` after them. Either may
// stop the traversal. Only the path to the current node is kept.
template <typename Enter, typename Leave>
void traverse(const Node& root, Enter&& enter, Leave&& leave) {
  std::vector<const Node*> open;
  const Node* cur = &root;
  for (;;) {
    const Step step = enter(*cur);
    if (step == Step::kStop) return;
    if (step == Step::kDescend) {
      if (const Node* first = childHolder(*cur).first_child; first != nullptr) {
        open.push_back(cur);
        cur = first;
        continue;
      }
    }
    for (;;) {
      if (!leave(*cur) || cur == &root) return;
      if (cur->next_sibling != nullptr) {
        cur = cur->next_sibling;
        break;
      }
      cur = open.back();
      open.pop_back();
    }
  }
}

// Feeds the pieces of `text` of `n` to `sink` in order; a sink returning false stops the
// traversal early.
template <typename Sink>
void emitText(const Node& n, Sink&& sink) {
  traverse(
      n,
      [&](const Node& cur) {
        if (isText(cur)) return sink(std::string_view(cur.data())) ? Step::kSkip : Step::kStop;
        return hidesText(cur) ? Step::kSkip : Step::kDescend;
      },
      [&](const Node& cur) {
        return &cur == &n || !breaksLine(cur) || sink(std::string_view("\n"));
      });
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

#if defined(__SSE2__)
// Of 16 bytes, those that may belong to white space: below 0x20 (every control character
// counts), and C2 and E0 to E3, which lead all non-ASCII white space.
inline __m128i maybeSpace(__m128i v) {
  const __m128i below_0x20 =
      _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i c2 = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)));
  const __m128i e0_e3 = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFC))),
                                       _mm_set1_epi8(static_cast<char>(0xE0)));
  return _mm_or_si128(below_0x20, _mm_or_si128(c2, e0_e3));
}
#endif

// Writes text with every run of white space turned into one pending space, which is written
// only once a visible character follows and never at the very start. Works on bytes: the
// lead bytes of the non-ASCII spaces (C2, E1, E2, E3) never occur inside another UTF-8
// sequence, so only they need a decode. Collapsing never lengthens the text, so the buffer
// needs room for every byte of every piece and kSlack bytes more, which whole 16-byte
// stores may write past the text.
// The buffer is the string `out`, which grows should a piece not fit, and is cut to the
// text's length by Finish.
class Collapser {
 public:
  static constexpr size_t kSlack = 16;

  explicit Collapser(std::string& out) : out_(out), begin_(out.data()), w_(begin_) {}
  void Append(std::string_view piece);
  size_t size() const { return static_cast<size_t>(w_ - begin_); }
  void Finish() { out_.resize(size()); }

 private:
  std::string& out_;
  char* begin_;
  char* w_;
  bool pending_ = false;
};

void Collapser::Append(std::string_view piece) {
  if (size() + piece.size() + kSlack > out_.size()) {
    const size_t written = size();
    out_.resize(std::max(2 * out_.size(), written + piece.size() + kSlack));
    begin_ = out_.data();
    w_ = begin_ + written;
  }
  const char* p = piece.data();
  const char* const end = p + piece.size();
  // Locals: writes through `w` could otherwise alias the members.
  char* w = w_;
  bool pend = pending_;
  while (p < end) {
#if defined(__SSE2__)
    // The usual shape of prose, sixteen bytes at a time: once something is written and no
    // space is pending, visible bytes and single ASCII spaces followed by a visible byte
    // are copied as they are. A chunk is stored whole, and the write position advanced
    // past its good bytes only. The end of the piece is read from a copy padded with line
    // feeds: the next piece may begin with white space, so a final space is never good.
    if (!pend && w != begin_) {
      while (p < end) {
        const size_t left = static_cast<size_t>(end - p);
        __m128i v, next;
        if (left >= 17) {
          v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        } else {
          char padded[32];
          std::memset(padded, '\n', sizeof padded);
          std::memcpy(padded, p, left);
          v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded));
          next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + 1));
        }
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i next_space = _mm_or_si128(_mm_cmpeq_epi8(next, space), maybeSpace(next));
        const __m128i bad =
            _mm_or_si128(maybeSpace(v), _mm_and_si128(_mm_cmpeq_epi8(v, space), next_space));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        if (mask != 0) {
          const int good = __builtin_ctz(mask);
          p += good;
          w += good;
          break;
        }
        p += 16;
        w += 16;
      }
      if (p == end) break;
    }
#endif
    const unsigned char c = static_cast<unsigned char>(*p);
    size_t width = 1;
    if (!kVisible[c]) {
      if (c < 0x80) {  // kVisible leaves only ASCII white space here
        pend = true;
        ++p;
        continue;
      }
      unicode::Decoded d = unicode::DecodeFirst(std::string_view(p, end - p));
      width = static_cast<size_t>(d.length);
      if (unicode::IsWhiteSpace(d.code_point)) {
        pend = true;
        p += width;
        continue;
      }
    }
    if (pend) {
      if (w != begin_) *w++ = ' ';  // in place of at least one dropped byte
      pend = false;
    }
    for (size_t k = 0; k < width; ++k) *w++ = *p++;
#if !defined(__SSE2__)
    while (p < end && kVisible[static_cast<unsigned char>(*p)]) *w++ = *p++;
#endif
  }
  w_ = w;
  pending_ = pend;
}

// Gives `buffer` `size` bytes to write into, its pages advised huge before the first touch.
void sizeBuffer(std::string& buffer, size_t size) {
  buffer.reserve(size);
  hugepages::Advise(buffer.data(), size);
  buffer.assign(size, '\0');
}

// The bytes of `text` of `n`: the size of a buffer that `plain` of `n` fits in.
size_t textBytes(const Node& n) {
  size_t bytes = 0;
  emitText(n, [&](std::string_view piece) {
    bytes += piece.size();
    return true;
  });
  return bytes;
}

bool isLink(const Node& n) { return isNamed(n, "a") || isNamed(n, "img"); }

}  // namespace

std::string_view attr(const Node& n, std::string_view key) {
  for (const html::Attribute& a : n.attrs()) {
    if (a.name == key) return a.value;
  }
  return {};
}

bool has(const Node& n, std::string_view key) {
  for (const html::Attribute& a : n.attrs()) {
    if (a.name == key) return true;
  }
  return false;
}

void attrs(const Node& n, std::initializer_list<WantedAttribute> wanted) {
  for (const html::Attribute& a : n.attrs()) {
    for (const WantedAttribute& w : wanted) {
      if (a.name == w.key) {
        *w.value = a.value;
        if (w.present != nullptr) *w.present = true;
        break;
      }
    }
  }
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
  std::string out(textBytes(n) + Collapser::kSlack, '\0');
  Collapser collapser(out);
  emitText(n, [&](std::string_view piece) {
    collapser.Append(piece);
    return true;
  });
  collapser.Finish();
  return out;
}

PlainScan scanPlain(const Node& n, size_t text_bytes) {
  PlainScan scan;
  sizeBuffer(scan.text, (text_bytes != 0 ? text_bytes : textBytes(n)) + Collapser::kSlack);
  Collapser collapser(scan.text);
  int hidden = 0;                  // open elements (n included) that hide their text
  std::vector<size_t> open_links;  // indices into scan.links of the open links
  traverse(
      n,
      [&](const Node& cur) {
        if (isText(cur)) {
          if (hidden == 0) collapser.Append(cur.data());
          return Step::kSkip;
        }
        if (isLink(cur)) {
          open_links.push_back(scan.links.size());
          scan.links.push_back({&cur, collapser.size(), 0, hidden > 0});
        }
        if (hidesText(cur)) ++hidden;
        return Step::kDescend;
      },
      [&](const Node& cur) {
        if (hidesText(cur)) --hidden;
        if (isLink(cur)) {
          scan.links[open_links.back()].end = collapser.size();
          open_links.pop_back();
        }
        if (&cur != &n && hidden == 0 && breaksLine(cur)) collapser.Append("\n");
        return true;
      });
  collapser.Finish();
  return scan;
}

std::string_view linkLabel(std::string_view text, const LinkText& link) {
  std::string_view label = text.substr(link.begin, link.end - link.begin);
  // A space before the element's first word belongs to the text around it.
  if (label.starts_with(' ')) label.remove_prefix(1);
  return label;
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
      out += cur->data();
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
    value += c->data();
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
