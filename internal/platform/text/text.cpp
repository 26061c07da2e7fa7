/*
 * Escapes text for HTML and for URL path segments, and decodes paths and query strings. Path and
 * query decoding share Unescape and differ only in whether "+" means a space. Escaping cannot
 * fail, while a malformed escape makes decoding return an error instead of partial output.
 */
#include "internal/platform/text/text.h"
#include "internal/platform/ascii/ascii.h"

namespace crv::text {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsSegmentSafe(unsigned char c) {
  if (ascii::IsAlnum(static_cast<char>(c))) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@': return true;
    default: return false;
  }
}

// Decodes %XX escapes of `s`, and "+" as a space when `plus_is_space`.
Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%4" fails as 2 >= 2, while "%41" passes and gives 4 * 16 +
      // 1 = 65, "A".
      if (i + 2 >= s.size()) return Status::Error("invalid URL escape");
      const int hi = ascii::HexValue(s[i + 1]);
      const int lo = ascii::HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return Status::Error("invalid URL escape");
      // The decoded byte is not scanned again, so "%2541" becomes "%41" and not "A".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string EscapePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15: 0xE9 becomes "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (IsSegmentSafe(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0x0F]);
    }
  }
  return out;
}

// "+" stays as it is, matching EscapePathSegment, which leaves it unescaped.
Result<std::string> UnescapePath(std::string_view path) { return Unescape(path, false); }

Result<std::vector<QueryPair>> ParseQuery(std::string_view raw) {
  std::vector<QueryPair> pairs;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    // Tested before decoding, so a semicolon written as %3B is accepted as data.
    if (pair.find(';') != std::string_view::npos) {
      return Status::Error("invalid semicolon separator in query");
    }
    // Only the first "=" separates: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty
    // value.
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Decoding follows splitting, so %26 and %3D never act as separators. One bad escape fails the
    // whole query.
    Result<std::string> decoded_name = Unescape(name, true);
    if (!decoded_name.ok()) return decoded_name.status();
    Result<std::string> decoded_value = Unescape(value, true);
    if (!decoded_value.ok()) return decoded_value.status();
    pairs.push_back({std::move(decoded_name).value(), std::move(decoded_value).value()});
  }
  return pairs;
}

}  // namespace crv::text
