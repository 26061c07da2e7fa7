// Byte rules of the HTTP wire shared by the package's files: token characters. ASCII case
// folding (header names, Connection and Expect values are compared ignoring ASCII case
// only) is crv::ascii's.
#pragma once

#include <cstddef>
#include <string_view>

namespace crv::http::internal {

// HTTP token characters (RFC 9110 tchar).
inline bool IsTokenByte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

}  // namespace crv::http::internal
