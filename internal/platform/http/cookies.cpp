/*
 * Parses Cookie headers into name and value pairs, and builds the value of a Set-Cookie header.
 * Parsing judges each pair on its own: a malformed one is dropped and its neighbours are kept.
 * Repeated names all stay, in the order they are met.
 */
#include <string>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/http/ascii.h"
#include "internal/platform/http/http.h"

namespace crv::http {
namespace {

using internal::IsTokenByte;

// cookie-octet of RFC 6265: visible ASCII except DQUOTE, comma, semicolon and backslash.
bool IsCookieValueByte(unsigned char c) {
  return c >= 0x21 && c <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\';
}

}  // namespace

std::vector<Cookie> ReadCookies(const Headers& headers) {
  std::vector<Cookie> out;
  for (const std::string& line : headers.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = ascii::Trim(rest.substr(0, semi), ascii::IsBlank);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (pair.empty()) continue;
      // Only the first '=' splits, so "a=b=c" has the value "b=c", and a bare "a" has an empty
      // one.
      size_t eq = pair.find('=');
      std::string_view name = pair.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (name.empty()) continue;
      bool name_ok = true;
      for (unsigned char c : name) name_ok = name_ok && IsTokenByte(c);
      if (!name_ok) continue;
      // Quotes must go before the byte check, which refuses them; the size test stops a lone quote
      // from counting as both ends. Semicolons split even inside quotes, so both halves of a="x;y"
      // are dropped.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      bool value_ok = true;
      for (unsigned char c : value) value_ok = value_ok && IsCookieValueByte(c);
      if (!value_ok) continue;
      out.push_back(Cookie{std::string(name), std::string(value)});
    }
  }
  return out;
}

std::string FormatSetCookie(const SetCookie& cookie) {
  std::string out = cookie.name;
  out += '=';
  out += cookie.value;
  out += "; Path=/; Max-Age=";
  // A negative age is written as 0, which expires the cookie at once.
  out += std::to_string(cookie.max_age < 0 ? 0 : cookie.max_age);
  out += "; HttpOnly";
  if (cookie.secure) out += "; Secure";
  out += "; SameSite=Strict";
  return out;
}

}  // namespace crv::http
