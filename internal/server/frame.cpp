// The request frame: every request enters ServeHTTP.
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/http/http.h"
#include "internal/platform/text/text.h"
#include "internal/platform/unicode/unicode.h"
#include "internal/server/server.h"
#include "internal/web/web.h"

namespace crv::server {
namespace {

constexpr std::string_view kAssetsPrefix = "/_assets/";
constexpr int64_t kCookieMaxAge = 604800;  // 7 days
// Bytes allowed for the login form; the longest token has 256 characters, so a valid form fits
// easily.
constexpr size_t kLoginFormLimit = 4096;

bool isGetOrHead(const http::Request& r) { return r.method == "GET" || r.method == "HEAD"; }

// The access token's shape: ^[A-Za-z0-9_-]{32,256}$.
bool hasTokenShape(std::string_view s) {
  if (s.size() < 32 || s.size() > 256) return false;
  for (char c : s) {
    bool ok = ascii::IsAlnum(c) || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Splits at runs of Unicode white space, dropping empty fields.
std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> fields;
  // npos means that no field is open; otherwise this is the offset where the current field began.
  // "Bearer  abc" gives "Bearer" and "abc", as the second space finds no open field.
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < s.size()) {
    unicode::Decoded d = unicode::DecodeFirst(s.substr(i));
    // A malformed byte decodes as U+FFFD, which is not white space.
    bool space = d.length > 0 && unicode::IsWhiteSpace(d.code_point) &&
                 !(d.code_point == unicode::kReplacementChar && d.length == 1);
    if (space) {
      if (start != std::string_view::npos) fields.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    // Steps over the whole code point, and by at least one byte, so the loop always ends.
    i += d.length > 0 ? static_cast<size_t>(d.length) : 1;
  }
  if (start != std::string_view::npos) fields.push_back(s.substr(start));
  return fields;
}

// Writes `body` for GET; for HEAD sends only the length it would have.
void writeBody(http::ResponseWriter& w, const http::Request& r, std::string_view body) {
  if (r.method == "HEAD") {
    // HEAD must announce the same length as GET although no body is written.
    w.headers().Set("Content-Length", std::to_string(body.size()));
    w.WriteHeader(200);
    return;
  }
  w.WriteHeader(200);
  w.Write(body);
}

// 303 makes the browser follow with a GET, so a reload after login or logout does not send the
// form again.
void redirect(http::ResponseWriter& w, std::string_view location) {
  w.headers().Set("Location", location);
  w.WriteHeader(303);
}

}  // namespace

void Server::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  // Comes first so that early refusals carry the base headers too.
  setBaseHeaders(w);
  if (r.path.find('\\') != std::string::npos || r.path.find('\0') != std::string::npos) {
    bad(w, 400, "Invalid path");
    return;
  }
  // Handled before authentication, because a client without a session must be able to reach it.
  if (r.path == "/login") {
    login(w, r);
    return;
  }
  // Assets are also served without a token, which lets the login page load its style. Other
  // methods on this prefix fall through to the checks below.
  if (r.path.starts_with(kAssetsPrefix) && isGetOrHead(r)) {
    // The parameters are not used; the query is parsed only so that a malformed one is refused.
    if (Result<QueryParams> q = query(r); !q.ok()) {
      responseError(w, q.status());
      return;
    }
    Result<web::AssetFile> asset = ui->Asset(std::string_view(r.path).substr(kAssetsPrefix.size()));
    if (!asset.ok()) {
      bad(w, 404, "Asset not found");
      return;
    }
    w.headers().Set("Content-Type", asset->content_type);
    writeBody(w, r, asset->data);
    return;
  }
  if (!authenticated(r)) {
    // Only a page visit, recognised by its Accept header, is sent to the login form. API and raw
    // clients get a 401 instead of an unexpected HTML page.
    if (isGetOrHead(r) && !r.path.starts_with("/api/") && !r.path.starts_with("/raw/") &&
        r.headers.Get("Accept").find("text/html") != std::string::npos) {
      redirect(w, "/login");
      return;
    }
    bad(w, 401, "Authentication required");
    return;
  }
  if (r.method == "POST") {
    std::vector<std::string> origins = r.headers.Values("Origin");
    std::string origin = origins.empty() ? std::string() : origins.front();
    const bool configured = origin == config.Origin;
    // A repeated or foreign Origin is refused even with a valid bearer token. A missing one passes
    // here, since command-line clients send none, and is judged by the next check.
    if (origins.size() > 1 || (!origin.empty() && !configured)) {
      bad(w, 403, "Origin not permitted");
      return;
    }
    // Without an Authorization header the request came with the cookie, which a browser
    // sends on cross-site requests too: the Origin must prove it came from our pages.
    if (r.headers.Get("Authorization").empty() && !configured) {
      bad(w, 403, "The configured Origin is required");
      return;
    }
    if (r.path == "/logout") {
      // Logout only concerns the browser's cookie, so it needs the configured Origin even when an
      // Authorization header is present.
      if (!configured) {
        bad(w, 403, "The configured Origin is required");
        return;
      }
      // An empty value with a maximum age of 0 makes the browser drop the cookie. It matches the
      // one set at login only if cookieName() and secureCookie() agree in both places.
      w.headers().Add("Set-Cookie",
                      http::FormatSetCookie(http::SetCookie{cookieName(), "", 0, secureCookie()}));
      redirect(w, "/login");
      return;
    }
    post(w, r);
    return;
  }
  if (isGetOrHead(r)) {
    get(w, r);
    return;
  }
  bad(w, 405, "Method not allowed; publications are append-only");
}

// An Authorization header, if present, decides alone; the cookie counts only without one. The
// scheme is matched without regard to case, and the header must consist of exactly two fields.
bool Server::authenticated(const http::Request& r) const {
  if (r.headers.Has("Authorization")) {
    // A wrong header is never rescued by a good cookie.
    if (r.headers.Count("Authorization") != 1) return false;
    const std::string value = r.headers.Get("Authorization");
    std::vector<std::string_view> parts = splitFields(value);
    if (parts.size() != 2 || !ascii::EqualFold(parts[0], "Bearer")) return false;
    return validToken(parts[1]);
  }
  const std::string name = cookieName();
  // Points into `cookies`, which must not change while it is in use.
  const http::Cookie* found = nullptr;
  int count = 0;
  std::vector<http::Cookie> cookies = http::ReadCookies(r.headers);
  for (const http::Cookie& c : cookies) {
    if (c.name == name) {
      ++count;
      found = &c;
    }
  }
  // Two cookies of the same name are ambiguous and refused. The count is tested first, which also
  // keeps a null `found` from being dereferenced.
  return count == 1 && validToken(found->value);
}

// The shape check bounds the input before it is hashed. tokenHash has to hold the raw digest
// bytes, not hex, and the comparison takes the same time wherever the bytes differ.
bool Server::validToken(std::string_view token) const {
  if (!hasTokenShape(token)) return false;
  crypto::Sha256Digest digest = crypto::Sha256(token);
  return crypto::ConstantTimeEqual(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), tokenHash);
}

bool Server::secureCookie() const { return config.Origin.starts_with("https://"); }

// Browsers accept the "__Host-" prefix only on Secure cookies, so a plain http origin needs the
// other name.
std::string Server::cookieName() const {
  return secureCookie() ? "__Host-crv_session" : "crv_session";
}

void Server::login(http::ResponseWriter& w, http::Request& r) const {
  if (Result<QueryParams> q = query(r); !q.ok()) {
    responseError(w, q.status());
    return;
  }
  if (isGetOrHead(r)) {
    Result<std::string> nonce = randomNonce();
    // Without a nonce the page's script could not be allowed, so the response is abandoned.
    if (!nonce.ok()) {
      w.Abandon();
      return;
    }
    htmlResponse(w, r, ui->Login(*nonce), *nonce);
    return;
  }
  if (r.method != "POST") {
    bad(w, 405, "Method not allowed");
    return;
  }
  std::vector<std::string> origins = r.headers.Values("Origin");
  // Stricter than for other POST requests: the Origin must be present exactly once, as no bearer
  // token can stand in for it here.
  if (origins.size() != 1 || origins.front() != config.Origin) {
    bad(w, 403, "The configured Origin is required");
    return;
  }
  // A prefix match, so a parameter such as "; charset=utf-8" is accepted.
  if (!r.headers.Get("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    bad(w, 415, "Form content required");
    return;
  }
  Result<std::string> body = r.body.ReadAll(kLoginFormLimit);
  if (!body.ok() || body->size() > kLoginFormLimit) {
    bad(w, 400, "Invalid form");
    return;
  }
  Result<std::vector<text::QueryPair>> form = text::ParseQuery(*body);
  if (!form.ok()) {
    bad(w, 400, "Invalid form");
    return;
  }
  // The form must hold the token and nothing else; size() is tested first so that front() is never
  // called on an empty list.
  if (form->size() != 1 || form->front().name != "token" || !validToken(form->front().value)) {
    bad(w, 401, "Invalid token");
    return;
  }
  // The cookie carries the token itself, so later requests pass through the same validToken() and
  // no session is stored on the server.
  w.headers().Add("Set-Cookie",
                  http::FormatSetCookie(http::SetCookie{cookieName(), form->front().value,
                                                        kCookieMaxAge, secureCookie()}));
  redirect(w, "/");
}

void Server::htmlResponse(http::ResponseWriter& w, const http::Request& r, std::string_view body,
                          std::string_view nonce) const {
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  // Everything is denied first and then allowed piece by piece. The nonce must be the one written
  // into `body`, or the page's scripts will not run.
  w.headers().Set("Content-Security-Policy",
                  "default-src 'none'; script-src 'nonce-" + std::string(nonce) +
                      "'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
                      "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  writeBody(w, r, body);
}

}  // namespace crv::server
