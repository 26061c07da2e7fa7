/*
 * Builds the whole HTTP/1.1 answer for a buffered ResponseWriter as one string. SerializeResponse
 * copies the handler's header fields except those that decide framing, then writes Content-Length
 * and Connection itself from the body and the WireFraming. Because the handler's Connection field
 * is not copied, the caller asks WantsClose first and passes the result on through keep_alive.
 */
#include "internal/platform/http/response_wire.h"

#include <ctime>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/http/ascii.h"

namespace crv::http {
namespace {

using ascii::EqualFold;
using internal::IsTokenByte;

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  // The unsigned type keeps bytes above 127 from turning negative before the token check.
  for (unsigned char c : name) {
    if (!IsTokenByte(c)) return false;
  }
  return true;
}

// A value may not break the header framing: CR, LF and NUL become spaces.
std::string SafeValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    // Each byte is replaced singly, so the length stays the same: "a\r\nb" becomes "a", two spaces
    // and "b", still one field.
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// These answers end at the blank line after the headers, so a body sent with them would be read as
// the start of the next answer.
bool BodyForbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

std::string ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "status code " + std::to_string(status);
  }
}

bool WantsClose(const ResponseWriter& w) {
  for (const std::string& v : w.sent_headers().Values("Connection")) {
    if (EqualFold(v, "close")) return true;
  }
  return false;
}

std::string SerializeResponse(const ResponseWriter& w, const WireFraming& framing) {
  // The status line needs exactly three digits, so a code such as 1000 goes out as 500, and the
  // body rules below use the replaced code.
  const int status = (w.status() >= 100 && w.status() <= 999) ? w.status() : 500;
  const Headers& headers = w.sent_headers();
  const bool no_body = BodyForbidden(status);
  const bool send_body = !framing.head && !no_body;

  std::string out;
  out.reserve(256 + (send_body ? w.body().size() : 0));
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += ReasonPhrase(status);
  out += "\r\n";

  bool has_date = false;
  std::string head_length;  // a Content-Length the handler set for HEAD
  for (const Headers::Field& f : headers.fields()) {
    if (!ValidName(f.name)) continue;
    if (EqualFold(f.name, "Content-Length")) {
      // Only kept aside here, since the size of a written body takes precedence below; the first
      // non-empty value wins.
      if (framing.head && head_length.empty()) head_length = SafeValue(f.value);
      continue;
    }
    // Copying these could contradict the framing written further down, for example "chunked" over
    // a body sent with a plain length.
    if (EqualFold(f.name, "Transfer-Encoding") || EqualFold(f.name, "Connection")) continue;
    if (EqualFold(f.name, "Date")) has_date = true;
    out += CanonicalHeaderName(f.name);
    out += ": ";
    out += SafeValue(f.value);
    out += "\r\n";
  }

  if (!no_body) {
    std::string length;
    if (framing.head) {
      // A body written for HEAD is counted but not sent, so "abc" announces 3. Without one the
      // handler's own length is used, and if that is empty too the field is left out, as 0 could
      // misstate what a GET would return.
      if (!w.body().empty()) {
        length = std::to_string(w.body().size());
      } else {
        length = head_length;
      }
    } else {
      length = std::to_string(w.body().size());
    }
    if (!length.empty()) {
      out += "Content-Length: ";
      out += length;
      out += "\r\n";
    }
  }
  // An open HTTP/1.1 connection gets no Connection field, because staying open is that version's
  // default.
  if (!framing.keep_alive) {
    out += "Connection: close\r\n";
  } else if (framing.http10) {
    out += "Connection: keep-alive\r\n";
  }
  if (!has_date) {
    out += "Date: ";
    out += HttpDate();
    out += "\r\n";
  }
  out += "\r\n";
  if (send_body) out += w.body();
  return out;
}

}  // namespace crv::http
