// ASCII byte classes, case folding and trimming, for protocol text where only ASCII has
// meaning (URLs, HTTP fields, media types, markup names). Bytes of 0x80 and above are in
// no class and never change case. Unlike <cctype>, nothing depends on the locale.
//
// Header-only; every function is pure, constant time per byte and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace crv::ascii {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
constexpr bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
constexpr bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

// The value of a hexadecimal digit of either case, -1 for any other byte.
constexpr int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Space and horizontal tab, the blanks of HTTP fields.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The white space of HTML: space, tab, line feed, form feed and carriage return.
constexpr bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// The white space of C's isspace in the "C" locale: IsHtmlSpace and vertical tab.
constexpr bool IsSpace(char c) { return IsHtmlSpace(c) || c == '\v'; }

constexpr char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char Upper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// `s` with every ASCII upper-case letter lower-cased.
inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// Whether `a` and `b` are equal when ASCII letters are compared without case (other bytes
// exactly).
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Whether `s` starts with `prefix`, ASCII letters compared without case.
constexpr bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

// `s` without leading and trailing bytes of the class `is` (IsBlank, IsSpace, ...).
template <typename Class>
constexpr std::string_view Trim(std::string_view s, Class is) {
  while (!s.empty() && is(s.front())) s.remove_prefix(1);
  while (!s.empty() && is(s.back())) s.remove_suffix(1);
  return s;
}
template <typename Class>
constexpr std::string_view TrimRight(std::string_view s, Class is) {
  while (!s.empty() && is(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace crv::ascii
