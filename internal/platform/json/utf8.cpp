/*
 * Walks text one UTF-8 sequence at a time through ValidSequenceLength, either to test it or to
 * replace what is invalid.
 */
#include "internal/platform/json/utf8.h"

namespace crv::json {

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = ValidSequenceLength(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = ValidSequenceLength(s.substr(i));
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, since the next may start a valid sequence: E4 B8 7A gives two
      // U+FFFD and then `z`.
      ++i;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace crv::json
