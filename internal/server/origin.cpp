#include "internal/server/origin.h"

#include <cctype>

namespace crv::server {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A registered name: unreserved characters, sub-delimiters and %XX escapes.
bool validRegName(std::string_view host) {
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case '~':
      case '!': case '$': case '&': case '\'': case '(': case ')':
      case '*': case '+': case ',': case ';': case '=':
        continue;
      case '%':
        if (i + 2 < host.size() && isHex(host[i + 1]) && isHex(host[i + 2])) {
          i += 2;
          continue;
        }
        return false;
      default:
        return false;
    }
  }
  return true;
}

// A bracketed IPv6 literal: hex digits, colons and dots (for an embedded IPv4 tail).
bool validIPLiteral(std::string_view inner) {
  if (inner.empty()) return false;
  bool colon = false;
  for (char c : inner) {
    if (c == ':') {
      colon = true;
    } else if (!isHex(c) && c != '.') {
      return false;
    }
  }
  return colon;
}

}  // namespace

bool isHTTPOrigin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!tail.empty() && tail != "/") return false;  // a path beyond "/", a query or a fragment
  if (authority.find('@') != std::string_view::npos) return false;

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
      has_port = true;
    }
    if (!validIPLiteral(host.substr(1, host.size() - 2))) return false;
  } else {
    if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.empty() || !validRegName(host)) return false;
  }
  if (has_port) {
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (!isDigit(c)) return false;
    }
  }
  return true;
}

}  // namespace crv::server
