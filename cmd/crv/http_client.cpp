/*
 * Turns a server URL into an Endpoint and carries one HTTP request over a new TCP or TLS
 * connection. SendRequest builds an Exchange, whose Run resolves the host, connects, does the TLS
 * handshake where asked and passes the stream to talk, which writes the request and reads the
 * answer. The asynchronous operations run one after another on the Exchange's io_context, so the
 * code reads like blocking code while each step keeps a deadline. Failures and library exceptions
 * come back as Unavailable.
 */
#include "cmd/crv/http_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <exception>
#include <optional>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/url/url.h"

namespace crv::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;

// Answers of the server are at most a 32 MiB file plus headers; JSON lists of a large
// corpus stay well below this.
constexpr uint64_t kMaxBody = 256ull << 20;
// Each piece of the request gets a fresh deadline, and each piece of the body a progress call: a
// 150 KiB body goes out as 64, 64 and 22 KiB.
constexpr size_t kWriteChunk = 64 << 10;

// Runs one asynchronous operation to its end on `ioc`.
template <class Start>
error_code await(asio::io_context& ioc, Start start) {
  // Holds would_block until the handler stores the real outcome. run() returns once no work is
  // left, so the handler has finished with this local before the function returns it.
  error_code result = asio::error::would_block;
  // The trailing pack swallows extra results, such as a byte count or the connected endpoint, so
  // one helper serves connecting, the handshake, writing and reading.
  start([&result](error_code ec, auto&&...) { result = ec; });
  // A context whose run() has ended counts as stopped; without the restart the next run() would
  // return at once and leave would_block as the result.
  ioc.restart();
  ioc.run();
  return result;
}

std::string describe(const error_code& ec, int timeout_seconds) {
  if (ec == beast::error::timeout) {
    return "timed out after " + std::to_string(timeout_seconds) + " s";
  }
  std::string m = ec.message();
  // OpenSSL's reason strings carry a "(SSL routines)" style suffix; keep them as they are.
  return m;
}

class Exchange {
 public:
  Exchange(const Endpoint& ep, int timeout_seconds)
      : ep_(ep), timeout_(std::chrono::seconds(timeout_seconds)), seconds_(timeout_seconds) {}

  Result<HttpResponse> Run(const HttpRequest& request, const Progress& progress) {
    // Resolve with the same limit as the other steps.
    asio::ip::tcp::resolver resolver(ioc_);
    asio::ip::tcp::resolver::results_type endpoints;
    // The resolver has no deadline of its own, so run_for limits the wait, and a value still at
    // would_block afterwards means the handler has not run.
    error_code ec = asio::error::would_block;
    resolver.async_resolve(ep_.host, ep_.port,
                           [&](error_code e, asio::ip::tcp::resolver::results_type r) {
                             ec = e;
                             endpoints = std::move(r);
                           });
    ioc_.restart();
    ioc_.run_for(timeout_);
    if (ec == asio::error::would_block) {
      // The pending handler refers to the locals ec and endpoints, so it is cancelled and run to
      // its end before they go out of scope.
      resolver.cancel();
      ioc_.restart();
      ioc_.run();
      return Status::Unavailable("cannot resolve " + ep_.host + ": timed out after " +
                                 std::to_string(seconds_) + " s");
    }
    if (ec) return Status::Unavailable("cannot resolve " + ep_.host + ": " + ec.message());

    if (!ep_.tls) {
      // Without TLS, one stream both carries the bytes and holds the deadline, hence it is passed
      // twice.
      beast::tcp_stream stream(ioc_);
      CRV_RETURN_IF_ERROR(connect(stream, endpoints));
      return talk(stream, stream, request, progress);
    }
    try {
      ssl::context ctx(ssl::context::tls_client);
      ctx.set_default_verify_paths();
      ctx.set_verify_mode(ssl::verify_peer);
      beast::ssl_stream<beast::tcp_stream> stream(ioc_, ctx);
      SSL* native = stream.native_handle();
      error_code addr_ec;
      asio::ip::make_address(ep_.host, addr_ec);
      if (!addr_ec) {
        // An IP address must be among the certificate's IP addresses.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), ep_.host.c_str()) != 1) {
          return Status::Unavailable("cannot set up TLS verification for " + ep_.host);
        }
      } else {
        // The first call sends the name in the handshake so that the server can choose its
        // certificate; the second makes verification compare the certificate with that name. Both
        // must come before the handshake.
        if (SSL_set_tlsext_host_name(native, ep_.host.c_str()) != 1 ||
            SSL_set1_host(native, ep_.host.c_str()) != 1) {
          return Status::Unavailable("cannot set up TLS verification for " + ep_.host);
        }
      }
      CRV_RETURN_IF_ERROR(connect(beast::get_lowest_layer(stream), endpoints));
      beast::get_lowest_layer(stream).expires_after(timeout_);
      error_code hs = await(ioc_, [&](auto handler) {
        stream.async_handshake(ssl::stream_base::client, std::move(handler));
      });
      if (hs) {
        std::string why = describe(hs, seconds_);
        // A certificate problem surfaces as a general handshake error; the verify result gives the
        // actual reason and takes its place in the message.
        long verify = SSL_get_verify_result(native);
        if (verify != X509_V_OK) why = X509_verify_cert_error_string(verify);
        return Status::Unavailable("TLS handshake with " + ep_.host_header + " failed: " + why);
      }
      return talk(stream, beast::get_lowest_layer(stream), request, progress);
    } catch (const std::exception& e) {
      return Status::Unavailable(std::string("TLS setup failed: ") + e.what());
    }
  }

 private:
  Status connect(beast::tcp_stream& tcp, const asio::ip::tcp::resolver::results_type& eps) {
    tcp.expires_after(timeout_);
    error_code ec = await(ioc_, [&](auto handler) { tcp.async_connect(eps, std::move(handler)); });
    if (ec)
      return Status::Unavailable("cannot connect to " + ep_.host_header + ": " +
                                 describe(ec, seconds_));
    return Status::OK();
  }

  // Writes the request and reads the answer. Bytes go through `stream`, while deadlines are set on
  // `tcp`, its lowest layer, and renewed before each operation.
  template <class Stream>
  Result<HttpResponse> talk(Stream& stream, beast::tcp_stream& tcp, const HttpRequest& request,
                            const Progress& progress) {
    std::string head = request.method + " " + request.target + " HTTP/1.1\r\n";
    head += "Host: " + ep_.host_header + "\r\n";
    for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
    // A POST with an empty body still states a length of 0, so the server knows that no body
    // follows.
    if (!request.body.empty() || request.method == "POST") {
      head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";

    // The head goes first, then the body. Progress counts body bytes alone, and an empty body
    // makes no progress call.
    std::string_view pieces[2] = {head, request.body};
    size_t total = request.body.size();
    size_t done = 0;
    for (int part = 0; part < 2; ++part) {
      std::string_view rest = pieces[part];
      while (!rest.empty()) {
        size_t n = std::min(rest.size(), kWriteChunk);
        tcp.expires_after(timeout_);
        error_code ec = await(ioc_, [&](auto handler) {
          asio::async_write(stream, asio::buffer(rest.data(), n), std::move(handler));
        });
        if (ec) {
          return Status::Unavailable("sending to " + ep_.host_header +
                                     " failed: " + describe(ec, seconds_));
        }
        rest.remove_prefix(n);
        if (part == 1) {
          done += n;
          if (progress) progress(done, total);
        }
      }
    }

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(kMaxBody);
    // The answer to a HEAD may state a Content-Length yet carries no body; without this the parser
    // would wait for bytes that do not come.
    if (request.method == "HEAD") parser.skip(true);
    while (!parser.is_done()) {
      tcp.expires_after(timeout_);
      error_code ec = await(ioc_, [&](auto handler) {
        bhttp::async_read_some(stream, buffer, parser, std::move(handler));
      });
      if (ec) {
        return Status::Unavailable("reading the answer of " + ep_.host_header +
                                   " failed: " + describe(ec, seconds_));
      }
    }
    HttpResponse out;
    const auto& msg = parser.get();
    out.status = static_cast<int>(msg.result_int());
    for (const auto& field : msg) {
      // A header that occurs more than once keeps its last value.
      out.headers[ascii::ToLower(std::string(field.name_string()))] = std::string(field.value());
    }
    out.body = msg.body();
    return out;
  }

  const Endpoint& ep_;
  std::chrono::seconds timeout_;
  int seconds_;
  asio::io_context ioc_;
};

}  // namespace

Result<Endpoint> ParseServerUrl(const std::string& url) {
  Endpoint ep;
  std::string rest;
  if (url.rfind("https://", 0) == 0) {
    ep.tls = true;
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else {
    return Status::Error("server_url must begin with http:// or https://");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find_first_of("/?#@ \\") != std::string::npos) {
    return Status::Error("server_url must be an origin: scheme, host and optional port");
  }
  const std::optional<crv::url::Authority> authority = crv::url::SplitAuthority(rest);
  if (!authority) return Status::Error("server_url has a malformed host");
  std::string host(authority->host);
  const std::string port(authority->port);
  // The resolver takes an IPv6 address without brackets, while host_header keeps them:
  // "[::1]:8443" gives the host "::1".
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);  // "[" ends with "]" here
  if (host.empty()) return Status::Error("server_url has no host");
  if (!port.empty()) {
    // The length and digit checks come first, so stoi sees at most 99999 and cannot throw.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ascii::IsDigit) ||
        std::stoi(port) == 0 || std::stoi(port) > 65535) {
      return Status::Error("server_url has an invalid port");
    }
  }
  ep.host = host;
  ep.port = port.empty() ? (ep.tls ? "443" : "80") : port;
  ep.host_header = rest;
  return ep;
}

Result<HttpResponse> SendRequest(const Endpoint& endpoint, int timeout_seconds,
                                 const HttpRequest& request, const Progress& progress) {
  try {
    Exchange exchange(endpoint, timeout_seconds);
    return exchange.Run(request, progress);
  } catch (const std::exception& e) {
    return Status::Unavailable(std::string("network failure: ") + e.what());
  }
}

}  // namespace crv::client
