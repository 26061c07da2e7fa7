// Internal: turning a buffered ResponseWriter into the bytes sent on the connection.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/http/http.h"

namespace crv::http {

struct WireFraming {
  bool head = false;       // answer to HEAD: never a body
  bool keep_alive = true;  // false: "Connection: close"
  bool http10 = false;     // HTTP/1.0 client: keep-alive must be announced
};

// Status line, header fields (names in canonical form, CR/LF in values replaced by spaces,
// fields with invalid names dropped), Content-Length, Connection and Date, then the body.
// Content-Length and Transfer-Encoding set by the handler are replaced by the real framing
// (except a Content-Length the handler set for HEAD while writing no body).
std::string SerializeResponse(const ResponseWriter& w, const WireFraming& framing);

// True when the handler set "Connection: close" on its answer.
bool WantsClose(const ResponseWriter& w);

// "OK", "Not Found", ...; "status code N" for codes without a known phrase.
std::string ReasonPhrase(int status);

}  // namespace crv::http
