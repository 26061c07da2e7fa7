// Response functions shared by every handler.
#include <string>
#include <string_view>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/text/text.h"
#include "internal/server/server.h"

namespace crv::server {
namespace {

// A multiple of three, so the Base64 text needs no padding: 24 bytes become 24 / 3 * 4 = 32
// characters.
constexpr size_t kNonceBytes = 24;

// The powerful browser features no page of ours uses, refused to the page and to any frame.
constexpr std::string_view kPermissionsPolicy =
    "accelerometer=(), camera=(), display-capture=(), geolocation=(), gyroscope=(), hid=(), "
    "magnetometer=(), microphone=(), midi=(), payment=(), screen-wake-lock=(), serial=(), "
    "usb=(), xr-spatial-tracking=()";

// A null `text` sends the status and type with no body write at all, which is how the overload
// below reports a value that failed to serialize.
void sendJSON(http::ResponseWriter& w, int status, const std::string_view* text) {
  w.headers().Set("Content-Type", "application/json; charset=utf-8");
  w.WriteHeader(status);
  if (text != nullptr) w.Write(*text);
}

void sendJSON(http::ResponseWriter& w, int status, const Result<std::string>& text) {
  // The status is sent before the value is written; a value that cannot be written leaves
  // the body empty.
  const std::string_view body = text.ok() ? std::string_view(*text) : std::string_view();
  sendJSON(w, status, text.ok() ? &body : nullptr);
}

}  // namespace

// `text` must already be serialized JSON: it goes out unchanged, with no parsing or escaping here.
void jsonText(http::ResponseWriter& w, int status, std::string_view text) {
  sendJSON(w, status, &text);
}

void setBaseHeaders(http::ResponseWriter& w) {
  http::Headers& h = w.headers();
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("Referrer-Policy", "same-origin");
  h.Set("Cache-Control", "no-store");
  // The last three directives are spelled out because browsers do not derive them from
  // default-src; dropping one would lift that restriction although default-src stays 'none'.
  h.Set("Content-Security-Policy",
        "default-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
  // No other site's window may keep a handle on ours, nor embed or fetch what we answer;
  // device, sensor and payment features are switched off.
  h.Set("Cross-Origin-Opener-Policy", "same-origin");
  h.Set("Cross-Origin-Resource-Policy", "same-origin");
  h.Set("Permissions-Policy", kPermissionsPolicy);
}

// Answers a request that was refused while its head was being parsed and so never reaches
// ServeHTTP. The base headers must therefore be set here, before `bad` writes the status.
void ProtocolError(int status, std::string_view message, http::ResponseWriter& w) {
  setBaseHeaders(w);
  bad(w, status, message);
}

void jsonResponse(http::ResponseWriter& w, int status, const json::Value& value) {
  sendJSON(w, status, json::Answer(value));
}

// Finishing consumes the writer. The closing line feed is added only to a finished text; a failed
// one still sends `status`, with an empty body.
void jsonResponse(http::ResponseWriter& w, int status, json::Writer&& value) {
  Result<std::string> text = std::move(value).Finish();
  if (text.ok()) text->push_back('\n');
  sendJSON(w, status, text);
}

// The message travels as a JSON string value, so quotes or line breaks in it are left to the
// serializer and need no escaping by the caller.
void bad(http::ResponseWriter& w, int status, std::string_view message) {
  jsonResponse(w, status, json::Value(json::Object{{"error", json::Value(message)}}));
}

// Zero means the code has no client-error status of its own; responseError turns that into a 503.
int httpStatusFor(StatusCode code) {
  switch (code) {
    case StatusCode::kInvalidArgument: return 400;
    case StatusCode::kNotFound: return 404;
    case StatusCode::kConflict: return 409;
    case StatusCode::kTooLarge: return 413;
    case StatusCode::kUnsupportedMediaType: return 415;
    case StatusCode::kOk:
    case StatusCode::kUnknown:
    case StatusCode::kRefused:
    case StatusCode::kInternal:
    case StatusCode::kUnavailable: return 0;
  }
  // Reached only by a value outside the listed codes.
  return 0;
}

// Call this only with a failed status, since kOk also maps to 0 and would be answered with 503.
void responseError(http::ResponseWriter& w, const Status& error) {
  if (int status = httpStatusFor(error.code()); status != 0) {
    bad(w, status, error.message());
    return;
  }
  // The error's own message is left out here, so details of an internal failure do not reach the
  // client.
  bad(w, 503, "Storage unavailable; inspect publication status before retrying");
}

// Parameters are refused rather than ignored: with only "q" permitted, "q=a&q=b" fails at the
// second pair and "x=1" at the first. A permitted name that is absent is no error, so callers must
// check for it.
Result<QueryParams> query(const http::Request& r,
                          std::initializer_list<std::string_view> permitted) {
  Result<std::vector<text::QueryPair>> pairs = text::ParseQuery(r.raw_query);
  if (!pairs.ok()) return Status::InvalidArgument("Invalid query");
  QueryParams params;
  for (text::QueryPair& p : *pairs) {
    bool allowed = false;
    for (std::string_view name : permitted) allowed = allowed || name == p.name;
    if (!allowed || params.contains(p.name)) {
      return Status::InvalidArgument("Unknown or duplicate query parameter");
    }
    // Moving comes after both checks, which still need the name.
    params.emplace(std::move(p.name), std::move(p.value));
  }
  return params;
}

Result<std::string> randomNonce() {
  Result<std::string> bytes = crypto::RandomBytes(kNonceBytes);
  if (!bytes.ok()) return Status::Error("cannot generate security nonce");
  return crypto::Base64UrlEncode(*bytes);
}

}  // namespace crv::server
