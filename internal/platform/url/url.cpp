/*
 * Takes URL text apart by peeling pieces off a shrinking view. ParseUrlReference checks the
 * escapes of the whole text once, cuts off fragment, query, scheme and authority in that order,
 * and treats what is left as the path. That first check is what lets percentDecode read two
 * characters past a "%" without a bounds test. SplitAuthority hands back views, which the parser
 * copies into its result. The parser calls neither IsRegName nor IsIPLiteral, so the form of the
 * host is left to the caller.
 */
#include "internal/platform/url/url.h"

#include "internal/platform/ascii/ascii.h"

namespace crv::url {
namespace {

// Every "%" must start an escape of exactly two hexadecimal digits.
bool wellFormedEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside the text: in "a%2" the "%" is at 1 and 3 >= 3 refuses it, while
    // "%41" goes on with 2 < 3.
    if (i + 2 >= s.size()) return false;
    if (!ascii::IsHex(s[i + 1]) || !ascii::IsHex(s[i + 2])) return false;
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
      out.push_back(static_cast<char>(ascii::HexValue(s[i + 1]) * 16 + ascii::HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

Status invalid() { return Status::Error("invalid URL"); }

}  // namespace

std::optional<Authority> SplitAuthority(std::string_view authority) {
  Authority a;
  // User information goes first, so that the colon in "u:p@h" is not taken for the start of a
  // port.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    a.has_userinfo = true;
    a.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  a.host = authority;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      a.has_port = true;
      a.port = after.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    a.host = authority.substr(0, c);
    a.has_port = true;
    a.port = authority.substr(c + 1);
  }
  return a;
}

bool IsRegName(std::string_view host) {
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (ascii::IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=': continue;
      case '%':
        // For "%4" the test 2 < 2 fails and the name is refused. The `continue` below belongs to
        // the for loop, whose ++i then steps past the second digit.
        if (i + 2 < host.size() && ascii::IsHex(host[i + 1]) && ascii::IsHex(host[i + 2])) {
          i += 2;
          continue;
        }
        return false;
      default: return false;
    }
  }
  return true;
}

bool IsIPLiteral(std::string_view inner) {
  bool colon = false;
  for (char c : inner) {
    if (c == ':') {
      colon = true;
    } else if (!ascii::IsHex(c) && c != '.') {
      return false;
    }
  }
  return colon;
}

Result<UrlReference> ParseUrlReference(std::string_view text) {
  if (!wellFormedEscapes(text)) return invalid();
  UrlReference url;
  std::string_view rest = text;

  // Fragment first: everything after the first "#".
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.has_fragment = true;
    // The check made on the whole text still holds for a piece: none of the delimiters is a hex
    // digit, so no cut falls inside an escape.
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
  // In "./a:b" the slash at 1 comes before the colon at 3, so the colon is part of the path.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty() || !ascii::IsAlpha(scheme[0])) return invalid();
    for (char c : scheme) {
      if (!ascii::IsAlnum(c) && c != '+' && c != '-' && c != '.') return invalid();
    }
    url.scheme = ascii::ToLower(scheme);
    rest = rest.substr(colon + 1);
  }

  if (rest.substr(0, 2) == "//") {
    url.has_authority = true;
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::optional<Authority> authority = SplitAuthority(rest.substr(0, end));
    rest = (end == std::string_view::npos) ? std::string_view() : rest.substr(end);
    if (!authority) return invalid();
    for (char c : authority->port) {
      if (!ascii::IsDigit(c)) return invalid();
    }
    url.has_userinfo = authority->has_userinfo;
    url.userinfo = std::string(authority->userinfo);
    url.host = std::string(authority->host);
    url.has_port = authority->has_port;
    url.port = std::string(authority->port);
  }
  // Decoding comes after all splitting, so an escaped delimiter cannot move a boundary: "a%2Fb%3F"
  // gives the path "a/b?" and no query.
  url.path = percentDecode(rest);
  return url;
}

}  // namespace crv::url
