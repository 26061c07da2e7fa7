// The HTTP service of crv-server and its configuration.
//
//   Config, LoadConfig        server.json, read only when it is a private file of this user.
//   Init                      lays out a new private instance directory (configuration,
//                             client credentials, empty data directory).
//   Server                    owns the configuration, the web presentation and the open
//                             store; ServeHTTP is the request frame every request enters.
//   jsonResponse, bad,        the response functions shared by every handler.
//   httpStatusFor,
//   responseError, query,
//   randomNonce
//
// Thread-safety: a Server is built once by New and only read afterwards; ServeHTTP and the
// other request methods run concurrently from any number of connection tasks without
// locking (the store serialises its own operations). Close must be called once, after the
// last request has finished. The free functions are safe from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http/http.h"
#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"

namespace crv::store {
class Store;
}
namespace crv::web {
class UI;
}

namespace crv::server {

class Answers;
class SearchTexts;

// The contents of server.json.
struct Config {
  std::string Listen;       // "host:port"; empty means 127.0.0.1:8080
  std::string Origin;       // public origin, http(s)://host[:port]
  std::string DataDir;      // data directory of the store
  std::string TokenSHA256;  // SHA-256 of the access token, 64 hex digits of either case
  std::string AssetsDir;    // optional replacements of the web assets; omitted when empty
  // The opt-in access log (see access_log.h), read by the command that serves, not by New.
  std::string AccessLog = {};        // access_log: "stderr" or a file path; empty: none
  std::string AccessLogFormat = {};  // access_log_format: "common" (also when empty) or "json"
  // How reads verify the published files: "every-read" (also when empty) or "on-change".
  std::string Verification = {};
  // "on-change": seconds between two full verifications in the background; 0 means a day.
  int64_t FullVerificationSeconds = 0;
  // reader_extras: serve the optional parts of the browser script and stylesheet after the
  // base ones (web::Options::reader_extras); absent or false: the base assets alone.
  bool ReaderExtras = false;

  // "listen=<Listen> data_dir=<DataDir>": the only form in which a Config is shown, so the
  // token hash never appears in output.
  std::string String() const;
};

// Reads the configuration at `path`. The file must be a regular file (not a link) owned
// by the real user id with no group or other permission bits, at most 1 MiB, holding one
// JSON object read leniently. Every failure is a plain error with a fixed message.
Result<Config> LoadConfig(std::string_view path);

// Creates the instance directory `dir` (which must not exist) with a fresh access token:
// server.json, client.json (both 0600) and the empty data directory `dir`/data. `origin`
// is the public origin; one trailing "/" is removed.
// `listen` is the address written as "listen" (host:port, the host possibly a bracketed
// IPv6 address); anything else fails with "listen must be host:port".
Status Init(std::string_view dir, std::string_view origin,
            std::string_view listen = "127.0.0.1:8080");

// A note for the person running Init when the client would miss the server: the origin's
// host is a loopback address (127.0.0.0/8, ::1 or localhost) and its port (80 or 443 when
// not written) differs from the port of `listen`. Empty otherwise, e.g. for a public
// origin, which a reverse proxy may well forward to `listen`.
std::string InitListenNote(std::string_view origin, std::string_view listen);

class Server {
 public:
  // Checks the origin, the token hash and the data directory, then builds the web
  // presentation from `assets_dir` (with the optional asset parts when `reader_extras`) and
  // opens the store at `data_dir` with the verification mode and full-pass interval of
  // Config; errors of the last two are returned unchanged.
  static Result<std::unique_ptr<Server>> New(std::string_view listen, std::string_view origin,
                                             std::string_view data_dir,
                                             std::string_view token_sha256,
                                             std::string_view assets_dir,
                                             std::string_view verification = {},
                                             int64_t full_verification_seconds = 0,
                                             bool reader_extras = false);

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Closes the store, releasing the data directory's writer lock.
  Status Close();

  // The request frame: base headers, path rules, the public routes /login and /_assets/,
  // authentication, the Origin rules for POST, logout, and dispatch to get and post.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;

  // True when the request carries the access token: in exactly one well-formed
  // "Bearer <token>" Authorization header, or (with no Authorization header at all) in
  // exactly one session cookie.
  bool authenticated(const http::Request& r) const;
  // True when `token` has the access token's shape and its SHA-256 equals the configured
  // hash (compared in constant time). Nothing is hashed for a text of the wrong shape.
  bool validToken(std::string_view token) const;
  // True for an https origin, whose session cookie is __Host- prefixed and Secure.
  bool secureCookie() const;
  std::string cookieName() const;

  // /login: the login page (GET, HEAD) and the login form (POST).
  void login(http::ResponseWriter& w, http::Request& r) const;
  // Answers 200 with an HTML page whose script may run only with `nonce`.
  void htmlResponse(http::ResponseWriter& w, const http::Request& r, std::string_view body,
                    std::string_view nonce) const;
  // Authenticated GET and HEAD requests, and authenticated POST requests that passed the
  // Origin rules.
  void get(http::ResponseWriter& w, http::Request& r) const;
  void post(http::ResponseWriter& w, http::Request& r) const;

  // The configuration it was built from, its origin without a trailing "/".
  const Config& Configuration() const { return config; }

  // What searches match against, per document (search_texts.h); safe from any thread.
  SearchTexts& SearchTextCache() const { return *searchTexts; }
  // The list routes' answers of the last corpus read (answers.h); safe from any thread.
  Answers& AnswerCache() const { return *answers; }

 private:
  Server();

  Config config;
  std::unique_ptr<store::Store> storage;
  std::unique_ptr<web::UI> ui;
  std::string tokenHash;  // the 32 bytes of the token's SHA-256
  std::unique_ptr<SearchTexts> searchTexts;
  std::unique_ptr<Answers> answers;
};

// Sets the base security headers every answer carries: X-Content-Type-Options,
// Referrer-Policy, Cache-Control, Content-Security-Policy, Cross-Origin-Opener-Policy,
// Cross-Origin-Resource-Policy and Permissions-Policy.
void setBaseHeaders(http::ResponseWriter& w);

// Answers a request the HTTP layer refused by itself (malformed request, bad path escape,
// oversized header block) with the base headers and an error body.
void ProtocolError(int status, std::string_view message, http::ResponseWriter& w);

// Answers `status` with `value` as compact JSON and one newline.
void jsonResponse(http::ResponseWriter& w, int status, const json::Value& value);
// Answers `status` with the value a compact Writer holds, and one newline.
void jsonResponse(http::ResponseWriter& w, int status, json::Writer&& value);
// Answers `status` with `text`, an answer jsonResponse made before (json::Answer's form).
void jsonText(http::ResponseWriter& w, int status, std::string_view text);

// The error answer: {"error": message} with `status`.
void bad(http::ResponseWriter& w, int status, std::string_view message);

// The HTTP status a failure of `code` is answered with, its message sent as it is:
// kInvalidArgument 400, kNotFound 404, kConflict 409, kTooLarge 413, kUnsupportedMediaType
// 415. Every other code (kUnknown for plain and OS errors, and the codes only the client
// makes) returns 0: no status of its own, answered as a storage failure. The one place a
// code becomes an HTTP status.
int httpStatusFor(StatusCode code);

// Answers a failed operation: an error whose code has an HTTP status (httpStatusFor) with
// that status and its message, any other error as 503 without its text (file-system
// details stay private).
void responseError(http::ResponseWriter& w, const Status& error);

// Query parameters by name; each name occurs once.
using QueryParams = std::map<std::string, std::string, std::less<>>;

// The request's query parameters. Fails with kInvalidArgument "Invalid query" for a malformed
// query string and "Unknown or duplicate query parameter" for a name not in `permitted` or
// given twice. A parameter with an empty value is returned; the handler judges it.
Result<QueryParams> query(const http::Request& r,
                          std::initializer_list<std::string_view> permitted = {});

// A fresh script nonce: 24 random bytes as unpadded base64url (32 characters). When the
// random source fails the error "cannot generate security nonce" is returned and the caller
// must abandon the request (w.Abandon()) without answering.
Result<std::string> randomNonce();

}  // namespace crv::server
