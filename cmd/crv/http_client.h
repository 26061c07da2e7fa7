// A small HTTP/1.1 client over plain TCP or TLS: one request per connection.
//
// TLS certificates are verified against the system's trust store
// (SSL_CTX_set_default_verify_paths, which honours SSL_CERT_FILE and SSL_CERT_DIR) and the
// server's name or IP address must match the certificate. The timeout limits each step:
// name resolution, connecting, the TLS handshake, every piece of the request written and
// every piece of the answer read; a long upload or download is fine as long as it moves.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/platform/status/status.h"

namespace crv::client {

struct Endpoint {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::string port;
  std::string host_header;  // host[:port] as it goes into the Host header
};

// Parses a server_url: http or https, a host, an optional port, no path (a lone "/" is
// fine), no user information, query or fragment.
Result<Endpoint> ParseServerUrl(const std::string& url);

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Called while a request body is written: bytes written so far and the total.
using Progress = std::function<void(size_t done, size_t total)>;

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // besides Host, Content-Length
  std::string body;
};

// Sends one request and reads the answer. A failure is a network or TLS failure, of code
// kUnavailable (the answer's status, whatever it is, is a success here); its message never
// contains request headers.
Result<HttpResponse> SendRequest(const Endpoint& endpoint, int timeout_seconds,
                                 const HttpRequest& request, const Progress& progress = {});

}  // namespace crv::client
