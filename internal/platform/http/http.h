// HTTP/1.1 server with a synchronous handler model.
//
// Offers:
//   Headers         ordered, case-insensitive multimap of header fields.
//   Request         one parsed request: method, raw target, decoded path, raw query, every
//                   header field in order, and a BodyReader that pulls the body on demand.
//   BodyReader      blocking reads of the request body from the handler's thread.
//   ResponseWriter  buffered answer: status, header fields, body bytes, or Abandon().
//   Handler         std::function called once per request on a worker thread.
//   ServerOptions   time limits, header size limit, worker count, protocol-error callback.
//   Server          ListenAndServe("host:port") until Shutdown(deadline).
//   Cookies         ReadCookies over every Cookie header; FormatSetCookie for Set-Cookie.
//
// Connection model: each connection is served by one task on the server's I/O thread, which
// reads the request headers and a small body (a Content-Length of at most ServerOptions::
// body_preread_bytes, or a chunked body up to that size) under the short time limit, hands
// the request to a worker thread (never running handler code on the I/O thread, so a
// handler doing slow blocking work does not stall other connections), and writes the
// buffered answer under the write time limit. A small body is whole in memory before the
// handler runs, so a client sending it slowly holds a buffer and a descriptor, never a
// thread. A longer body (and the body of a request with "Expect: 100-continue") is handed
// to the handler unread, so that it can refuse it without reading, and streamed: reads
// made by the handler are carried out by the connection's task while the handler's thread
// waits, the first body_preread_bytes within the short limit, the rest within the
// whole-request limit. At most ServerOptions::max_body_streams requests stream at once;
// later ones wait on the I/O thread, without a thread of their own.
//
// Time limits: a request cut by a time limit after some of it arrived is answered 408
// "Request timeout" (through the protocol-error callback) and the connection is closed; a
// connection that sends nothing, or nothing more after an answer, is closed without a word.
// A handler whose body read timed out learns so from BodyReader (kTimedOut); whatever it
// answers, the answer sent is the 408.
//
// Connections: at most ServerOptions::max_connections are served at once. A connection
// beyond that is answered 503 "Too many connections" with "Connection: close" at once,
// without its request being read.
//
// Answers: the ResponseWriter buffers the whole answer and it is written when the handler
// returns. Content-Length is set from the buffered body (for HEAD no body is ever sent; the
// Content-Length a handler set for HEAD, or the length of a body it wrote anyway, is kept).
// Header names go out in canonical form ("x-corvanth-raw-sha256" -> "X-Corvanth-Raw-Sha256");
// a Date field is added unless the handler set one.
// Connections are kept alive per HTTP/1.1 rules. When the handler leaves any part of the
// request body unread, the answer carries "Connection: close" and the connection is closed
// after it (the unread rest is discarded for a short while first, so the client still
// receives the answer instead of a reset).
//
// Thread-safety: Headers, Request, BodyReader and ResponseWriter belong to one request and
// must be used from one thread at a time (the handler's). Server::Shutdown may be called
// from any thread while ListenAndServe runs. ReadCookies and FormatSetCookie are pure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/status/status.h"

namespace crv::http {

// ---------------------------------------------------------------------------------------
// Header fields.

// "content-security-policy" -> "Content-Security-Policy": every hyphen-separated word gets an
// upper-case first letter and a lower-case rest.
std::string CanonicalHeaderName(std::string_view name);

// An ordered list of header fields. Names compare without regard to ASCII case; the order of
// fields (and of repeated fields) is kept as given.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
    friend bool operator==(const Field&, const Field&) = default;
  };

  // Value of the first field with this name; empty when there is none.
  std::string Get(std::string_view name) const;
  // Values of every field with this name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  size_t Count(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field with this name by one field (at the place of the first one, or at
  // the end when there was none).
  void Set(std::string_view name, std::string_view value);
  // Appends a field, keeping any earlier ones with the same name.
  void Add(std::string_view name, std::string_view value);
  // Removes every field with this name.
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

// ---------------------------------------------------------------------------------------
// Request body.

// Messages of the Status a failed BodyReader::Read returns (Status::Error with this text).
// The client closed the connection (or it broke) before the whole body arrived.
inline constexpr std::string_view kBodyEndedEarly = "request body ended early";
// The body did not arrive within its time limit (the request is then answered 408).
inline constexpr std::string_view kBodyTimedOut = "request body timed out";
// The chunked framing of the body is malformed.
inline constexpr std::string_view kBodyMalformed = "request body malformed";

enum class BodyError { kNone, kEndedEarly, kTimedOut, kMalformed, kOther };
// Classifies a Status returned by BodyReader::Read or ReadAll.
BodyError BodyErrorOf(const Status& status);

// Pulls the request body. The part read before the handler ran is returned from memory;
// reads past it block the calling (worker) thread while the connection's task reads from
// the socket under the whole-request time limit. The first read answers
// "Expect: 100-continue" with "HTTP/1.1 100 Continue"; a handler that answers without reading
// sends no 100. After the first error every later read fails the same way.
class BodyReader {
 public:
  // An empty body.
  BodyReader();
  // A body held in memory: for handlers called outside a server, e.g. in tests.
  static BodyReader FromString(std::string body);

  BodyReader(BodyReader&&) noexcept;
  BodyReader& operator=(BodyReader&&) noexcept;
  ~BodyReader();

  // Reads up to n bytes into buf. Returns the count read, 0 only at the end of the body (or
  // when n is 0), or an error whose BodyErrorOf is kEndedEarly, kTimedOut or kMalformed.
  Result<size_t> Read(char* buf, size_t n);

  // Reads the rest of the body, but never more than limit + 1 bytes: a result longer than
  // limit means the body is too long (the rest stays unread).
  Result<std::string> ReadAll(size_t limit);

  // True once a read has returned 0 (the whole body was consumed).
  bool finished() const;

  // Internal: the source a server connection supplies.
  class Source;
  explicit BodyReader(std::shared_ptr<Source> source);

 private:
  std::shared_ptr<Source> source_;
};

// ---------------------------------------------------------------------------------------
// Request.

struct Request {
  std::string method;                      // as sent, e.g. "GET"
  std::string target;                      // raw request target, e.g. "/a%20b?x=1"
  std::string path;                        // target's path, percent-decoded once, not cleaned
  std::string raw_query;                   // text after the first "?", not decoded; empty when none
  Headers headers;                         // every request header field, in order
  std::optional<uint64_t> content_length;  // when a Content-Length was given
  bool has_transfer_encoding = false;      // a Transfer-Encoding (chunked) body was given
  std::string remote_address;              // peer "ip:port"
  BodyReader body;
};

// ---------------------------------------------------------------------------------------
// Response.

// Buffers one answer. The server writes it when the handler returns; a ResponseWriter made
// outside a server (tests) can be inspected through the accessors below.
class ResponseWriter {
 public:
  ResponseWriter() = default;

  // Header fields of the answer. Changes after WriteHeader (or the first Write) have no
  // effect on the answer, as if the header had already been sent.
  Headers& headers() { return headers_; }

  // Sets the status code. Only the first call counts; later calls are ignored.
  void WriteHeader(int status);
  // Appends body bytes; implies WriteHeader(200) when no status was written yet.
  void Write(std::string_view bytes);
  // No answer at all: the server drops the connection without writing anything.
  void Abandon() { abandoned_ = true; }

  // Inspection (used by the server, and by handler tests).
  bool header_written() const { return status_ != 0; }
  // The status written, or 200 when the handler wrote nothing.
  int status() const { return status_ == 0 ? 200 : status_; }
  // Header fields as they were when the status was written (the live ones before that).
  const Headers& sent_headers() const { return status_ == 0 ? headers_ : sent_headers_; }
  const std::string& body() const { return body_; }
  bool abandoned() const { return abandoned_; }

 private:
  Headers headers_;
  Headers sent_headers_;
  int status_ = 0;
  std::string body_;
  bool abandoned_ = false;
};

// Called once per request on a worker thread. An exception escaping the handler is treated
// like Abandon(): the connection is dropped without an answer.
using Handler = std::function<void(Request&, ResponseWriter&)>;

// Called for a request the HTTP layer refuses by itself:
//   400 "Bad request"        malformed request line or header fields, an HTTP version other
//                            than 1.x, a transfer coding other than chunked, or both a
//                            Content-Length and a Transfer-Encoding;
//   400 "Missing or repeated Host header"  an HTTP/1.1 request without a Host field, or any
//                            request with more than one (HTTP/1.0 may omit it);
//   400 "Invalid path"       a target whose path has a bad percent escape;
//   408 "Request timeout"    the request did not arrive within its time limit;
//   431 "Request header fields too large"  a header block larger than the limit;
//   503 "Too many connections"  a connection beyond ServerOptions::max_connections.
// It answers through w, for example with the application's base headers and JSON error
// body; the connection is closed after the answer. Runs on the I/O thread: it must not
// block. When unset, a plain-text answer with the message is sent.
using ProtocolErrorHandler =
    std::function<void(int status, std::string_view message, ResponseWriter& w)>;

// Messages passed to the protocol-error callback.
inline constexpr std::string_view kBadRequest = "Bad request";
inline constexpr std::string_view kInvalidPath = "Invalid path";
inline constexpr std::string_view kBadHost = "Missing or repeated Host header";
inline constexpr std::string_view kRequestTimeout = "Request timeout";
inline constexpr std::string_view kHeaderTooLarge = "Request header fields too large";
inline constexpr std::string_view kTooManyConnections = "Too many connections";

struct ServerOptions {
  // Request line and header fields must arrive within this time (counted from the first
  // byte of the request on a kept-alive connection, from the accept for the first request).
  std::chrono::milliseconds read_header_timeout{std::chrono::seconds(10)};
  // The whole request, headers and body, must arrive within this time.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(120)};
  // A body declared this long or shorter (or the first this many bytes of a chunked body) is
  // read by the I/O thread before a worker takes the request, into a buffer of at most
  // this size per connection.
  size_t body_preread_bytes = 64 * 1024;
  // The request line, header fields and such a small body must arrive within this time,
  // counted like the header limit (and never beyond the whole-request limit). The first
  // body_preread_bytes of a streamed body must arrive within this time after its handler
  // starts (or after the 100 Continue).
  std::chrono::milliseconds body_preread_timeout{std::chrono::seconds(10)};
  // Requests streaming their bodies at once (each holds a worker thread while its handler
  // waits for the client). Later ones wait on the I/O thread for a free place, within their
  // whole-request limit; requests with small bodies never wait for one.
  size_t max_body_streams = 16;
  // Connections served at once; 0 picks three quarters of the process's soft limit on open
  // descriptors when serving starts (768 at the common 1,024), leaving the rest for files
  // and for refusing connections beyond the cap. Each refusal holds its descriptor for at
  // most about two seconds, and at most max_connections / 8 (at least 4) are refused
  // politely at once; further ones are closed without an answer.
  size_t max_connections = 0;
  // The answer must be written within this time.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(120)};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // Largest header block, in bytes: request line, header fields and the blank line that
  // ends them. A block of exactly this size is accepted.
  size_t max_header_bytes = 16 * 1024;
  // Worker threads for handlers: min_workers are started with the server, more are started
  // on demand while every worker is busy, up to max_workers (later requests then wait).
  // Workers above min_workers end after a while without work.
  size_t min_workers = 4;
  size_t max_workers = 128;
  ProtocolErrorHandler on_protocol_error;
};

// Message of the Status ListenAndServe returns after an orderly Shutdown.
inline constexpr std::string_view kServerClosed = "http: Server closed";
bool IsServerClosed(const Status& status);

// An HTTP/1.1 server. Construct, call ListenAndServe on one thread, call Shutdown from
// another. A Server serves at most once.
//
// Worker threads are detached: a handler stuck in a blocking call past the shutdown deadline
// is left running (its connection is closed) and its thread is leaked on purpose, so that
// Shutdown and the destructor never wait for it and the process can exit.
class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds "host:port" (an IPv4 literal, "[v6]:port", a host name resolved to its first
  // address, IPv4 preferred, or an empty host for every IPv4 address), then accepts and
  // serves until Shutdown. Returns a Status for which IsServerClosed is true after Shutdown closed
  // the listener; any other failure (malformed address, address in use, permission denied, accept
  // failure) as an error carrying the OS message, e.g. "listen tcp 127.0.0.1:80: bind: Permission
  // denied".
  Status ListenAndServe(std::string_view address);

  // Like ListenAndServe, but reports the bound address ("127.0.0.1:54321") through on_bound
  // before serving: lets tests listen on port 0.
  Status ListenAndServe(std::string_view address, std::function<void(std::string bound)> on_bound);

  // Orderly stop: closes the listener at once (ListenAndServe returns), closes idle
  // connections, and lets requests in progress finish and their answers be written. Returns
  // when every connection is closed, or at the deadline, after closing whatever is left.
  // Returns OK when everything finished, or an error "http: shutdown deadline exceeded".
  // Safe to call from any thread, also before ListenAndServe (which then returns at once) or
  // more than once.
  Status Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------
// Cookies.

struct Cookie {
  std::string name;
  std::string value;
  friend bool operator==(const Cookie&, const Cookie&) = default;
};

// Every cookie of every Cookie header, in order: each header split at ";", each pair trimmed
// of spaces, a value in double quotes unwrapped. Pairs with an empty or invalid name (not an
// HTTP token), or a value with bytes outside the cookie-value set, are skipped.
std::vector<Cookie> ReadCookies(const Headers& headers);

struct SetCookie {
  std::string name;
  std::string value;
  int64_t max_age = 0;  // seconds; 0 deletes the cookie at once
  bool secure = false;
};

// "name=value; Path=/; Max-Age=604800; HttpOnly; Secure; SameSite=Strict" ("; Secure" only
// when secure is set).
std::string FormatSetCookie(const SetCookie& cookie);

}  // namespace crv::http
