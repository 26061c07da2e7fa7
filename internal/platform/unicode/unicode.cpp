#include "internal/platform/unicode/unicode.h"

#include <algorithm>
#include <cstdint>

#include "internal/platform/unicode/unicode_tables.h"

namespace crv::unicode {
namespace {

using internal::CaseRun;
using internal::CodeRange;

bool InRanges(const CodeRange* ranges, std::size_t n, char32_t cp) {
  // First range whose last >= cp; cp is inside when that range starts at or before it.
  const CodeRange* end = ranges + n;
  const CodeRange* it = std::lower_bound(
      ranges, end, cp, [](const CodeRange& r, char32_t c) { return r.last < c; });
  return it != end && it->first <= cp;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Decoded DecodeFirst(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};

  // The lead byte fixes the length, the lowest code point allowed (to refuse overlong
  // forms) and the payload bits it carries.
  int length;
  char32_t min;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return {kReplacementChar, 1};  // continuation byte, C0/C1, or F5..FF
  }
  if (s.size() < static_cast<std::size_t>(length)) return {kReplacementChar, 1};
  for (int i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return {kReplacementChar, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {kReplacementChar, 1};
  }
  return {cp, length};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeFirst(s.substr(i));
    if (d.code_point == kReplacementChar && d.length == 1) return false;
    i += d.length;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeFirst(s.substr(i));
    if (d.code_point == kReplacementChar && d.length == 1) {
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::size_t CountCodePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += DecodeFirst(s.substr(i)).length;
  return n;
}

bool IsOther(char32_t cp) {
  if (cp > kMaxCodePoint) return true;
  // Printable ASCII is by far the most common input.
  if (cp >= 0x20 && cp < 0x7F) return false;
  return InRanges(internal::kOtherRanges, internal::kOtherRangesSize, cp);
}

bool IsWhiteSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return InRanges(internal::kWhiteSpaceRanges, internal::kWhiteSpaceRangesSize, cp);
}

char32_t SimpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  const CaseRun* begin = internal::kLowerRuns;
  const CaseRun* end = begin + internal::kLowerRunsSize;
  const CaseRun* it = std::lower_bound(
      begin, end, cp, [](const CaseRun& r, char32_t c) { return r.last < c; });
  if (it == end || it->first > cp || (cp - it->first) % it->stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + it->delta);
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b));
      ++i;
      continue;
    }
    Decoded d = DecodeFirst(s.substr(i));
    AppendUtf8(out, SimpleLower(d.code_point));
    i += d.length;
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Decoded d = DecodeFirst(s.substr(begin));
    if (!IsWhiteSpace(d.code_point)) break;
    begin += d.length;
  }
  // Walk backwards to the start of the last code point: at most three continuation
  // bytes precede a lead byte.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           IsContinuation(static_cast<unsigned char>(s[start]))) {
      --start;
    }
    Decoded d = DecodeFirst(s.substr(start, end - start));
    if (static_cast<std::size_t>(d.length) != end - start || !IsWhiteSpace(d.code_point)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t field_start = std::string_view::npos;
  while (i < s.size()) {
    Decoded d = DecodeFirst(s.substr(i));
    if (IsWhiteSpace(d.code_point)) {
      if (field_start != std::string_view::npos) {
        out.push_back(s.substr(field_start, i - field_start));
        field_start = std::string_view::npos;
      }
    } else if (field_start == std::string_view::npos) {
      field_start = i;
    }
    i += d.length;
  }
  if (field_start != std::string_view::npos) out.push_back(s.substr(field_start));
  return out;
}

}  // namespace crv::unicode
