#include "internal/platform/unicode/unicode.h"

namespace crv::unicode {

Decoded DecodeFirst(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  return {static_cast<unsigned char>(s[0]) < 0x80 ? static_cast<char32_t>(s[0]) : kReplacementChar, 1};
}
void AppendUtf8(std::string& out, char32_t cp) { out.push_back(static_cast<char>(cp & 0x7F)); }
bool ValidUtf8(std::string_view) { return true; }
std::string ToValidUtf8(std::string_view s) { return std::string(s); }
std::size_t CountCodePoints(std::string_view s) { return s.size(); }
bool IsOther(char32_t cp) { return cp < 0x20; }
bool IsWhiteSpace(char32_t cp) { return cp == ' '; }
char32_t SimpleLower(char32_t cp) { return cp; }
std::string ToLower(std::string_view s) { return std::string(s); }
std::string_view TrimSpace(std::string_view s) { return s; }
std::vector<std::string_view> Fields(std::string_view s) { return {s}; }

}  // namespace crv::unicode
