/*
 * Takes a URL reference apart by shrinking one view of the text: the fragment comes off first,
 * then the query, scheme and authority, and what is left is the path. Escapes are checked once
 * over the whole text before any cut, so the decoder can read two digits after each "%" without
 * bounds checks. Decoding happens after the cuts, so an escaped delimiter splits nothing. The
 * first broken rule ends the parse with one shared error.
 */
#include "internal/paper/paper/url.h"

namespace crv::paper {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" must start an escape of exactly two hexadecimal digits.
bool wellFormedEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Two more characters must remain: for "a%2", i is 1 and i + 2 equals the size 3, so it fails.
    if (i + 2 >= s.size()) return false;
    if (hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

// Decodes %XX escapes; the input has been checked by wellFormedEscapes.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // "%2F" gives 2 * 16 + 15 = 47, a "/".
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

Status invalid() { return Status::Error("invalid URL"); }

}  // namespace

Result<UrlReference> ParseUrlReference(std::string_view text) {
  if (!wellFormedEscapes(text)) return invalid();
  UrlReference url;
  std::string_view rest = text;

  // Fragment first: everything after the first "#".
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.has_fragment = true;
    url.fragment = percentDecode(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.has_query = true;
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // Scheme: the text before a colon that comes before any "/". Anything else with a colon
  // in its first segment is neither an absolute URL nor a valid relative reference.
  size_t colon = rest.find(':');
  size_t slash = rest.find('/');
  // In "./a:b" the slash at 1 precedes the colon at 3, so the colon stays in the path.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty() || !isAlpha(scheme[0])) return invalid();
    for (char c : scheme) {
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return invalid();
    }
    url.scheme.reserve(scheme.size());
    for (char c : scheme) url.scheme.push_back((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
    rest = rest.substr(colon + 1);
  }

  if (rest.substr(0, 2) == "//") {
    url.has_authority = true;
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    // substr would throw on npos, so an authority with no "/" after it needs its own empty rest.
    rest = (end == std::string_view::npos) ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.has_userinfo = true;
      url.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // An IP literal holds colons itself, so its end is found by the bracket: "[::1]:80" closes at
    // 4, giving host "[::1]" and port "80".
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return invalid();
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return invalid();
        port = after.substr(1);
      }
    } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    // An empty port passes, so "h:" and "h" give the same host and port.
    for (char c : port) {
      if (!isDigit(c)) return invalid();
    }
    url.host = std::string(host);
    url.port = std::string(port);
  }
  url.path = percentDecode(rest);
  return url;
}

}  // namespace crv::paper
