// The client over HTTPS: a TLS-terminating proxy in front of a real crv-server, with a
// certificate made for the test and trusted (or not) through SSL_CERT_FILE.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <thread>

#include "cmd/crv/process_fixture.h"

namespace crv::client::test_support {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

// A self-signed certificate and its key.
struct Identity {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
  std::string cert_pem;
};

Identity makeIdentity(const std::string& subject_alt_names) {
  Identity id;
  id.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  id.cert.reset(X509_new(), X509_free);
  X509* c = id.cert.get();
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  // Validity starts an hour back, so a small clock difference does not make the certificate "not
  // yet valid".
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("crv test"), -1, -1, 0);
  X509_set_issuer_name(c, name);
  X509_set_pubkey(c, id.key.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, subject_alt_names},
                            std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    // X509_add_ext stores a copy, so the extension made here is freed in the same round.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  X509_sign(c, id.key.get(), EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, c);
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text must be copied before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  id.cert_pem.assign(data, static_cast<size_t>(len));
  BIO_free(bio);
  return id;
}

// Terminates TLS with `identity` and forwards each request, one per connection, to the
// plain HTTP server on `backend_port`.
class TlsProxy {
 public:
  TlsProxy(const Identity& identity, int backend_port)
      : ctx_(ssl::context::tls_server), acceptor_(ioc_), backend_port_(backend_port) {
    SSL_CTX_use_certificate(ctx_.native_handle(), identity.cert.get());
    SSL_CTX_use_PrivateKey(ctx_.native_handle(), identity.key.get());
    acceptor_.open(tcp::v4());
    // Port 0 lets the system pick a free port, which is read back below before the thread starts.
    // Listening also begins before that, so a client may connect as soon as the constructor
    // returns.
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    // accept must not block: serve looks at stop_ between attempts, and the destructor's join
    // would otherwise wait for one more client.
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // The thread uses the other members, so it must end before they are destroyed. An exchange
  // already under way runs to its end first, since stop_ is read between connections.
  ~TlsProxy() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      boost::system::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      socket.non_blocking(false);
      ssl::stream<tcp::socket> stream(std::move(socket), ctx_);
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) continue;  // the client refused the certificate
      std::string request;
      char buf[65536];
      size_t header_end;
      // The head may arrive in several pieces, so the search is repeated after each read. A failed
      // read leaves ec set, and the check after the loop then drops the connection.
      while ((header_end = request.find("\r\n\r\n")) == std::string::npos) {
        size_t n = stream.read_some(asio::buffer(buf), ec);
        if (ec) break;
        request.append(buf, n);
      }
      if (ec) continue;
      size_t length = 0;
      // 16 is the length of "Content-Length: ", and stoul stops at the first character that is not
      // a digit. A match at or after header_end belongs to the body and is ignored, which leaves
      // the length 0.
      if (size_t at = request.find("Content-Length: ");
          at != std::string::npos && at < header_end) {
        length = std::stoul(request.substr(at + 16));
      }
      // The 4 is the blank line itself: with header_end 100 and a length of 50, the request is
      // complete at 154 bytes.
      while (request.size() < header_end + 4 + length) {
        size_t n = stream.read_some(asio::buffer(buf), ec);
        if (ec) break;
        request.append(buf, n);
      }
      if (ec) continue;
      tcp::socket backend(ioc_);
      backend.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                    static_cast<unsigned short>(backend_port_)),
                      ec);
      if (ec) continue;
      asio::write(backend, asio::buffer(request), ec);
      std::string answer;
      // The end of the answer is the backend closing its connection, which read_some reports as an
      // error. So ec is expected to be set after this loop, and the write below overwrites it.
      for (;;) {
        size_t n = backend.read_some(asio::buffer(buf), ec);
        if (ec) break;
        answer.append(buf, n);
      }
      asio::write(stream, asio::buffer(answer), ec);
      stream.shutdown(ec);
    }
  }

  asio::io_context ioc_;
  ssl::context ctx_;
  tcp::acceptor acceptor_;
  int backend_port_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(TlsTest, VerifiesTheServerCertificateAndName) {
  ServerInstance server;
  ASSERT_EQ(server.error(), "");
  TempDir dir;
  const Identity good = makeIdentity("IP:127.0.0.1,DNS:localhost");
  // The same names as `good` under another key: trusting it can fail on the signature side but not
  // on the name.
  const Identity stranger = makeIdentity("IP:127.0.0.1,DNS:localhost");
  const Identity other_name = makeIdentity("DNS:kb.example");
  WriteFile(dir / "good.pem", good.cert_pem);
  WriteFile(dir / "stranger.pem", stranger.cert_pem);
  WriteFile(dir / "other-name.pem", other_name.cert_pem);
  TlsProxy proxy(good, server.port());
  TlsProxy misnamed(other_name, server.port());
  // Host and port are part of the file name, so each combination gets its own client configuration
  // in the shared directory.
  auto client = [&](const std::string& host, int port) {
    return WriteClientJson(dir.path(), "https://" + host + ":" + std::to_string(port),
                           server.token(), 10, host + std::to_string(port) + ".json");
  };

  // Trusted: a paper with an attachment goes through the proxy and comes back.
  RunResult made = RunProcess(kCrv, {"new", "经由 TLS"}, dir.path());
  // The edits below need the page this run printed: if a marker were absent, find would return
  // npos and replace would throw.
  ASSERT_EQ(made.status, 0);
  std::string html = made.out;
  html.replace(html.find(">pending<"), 9, ">passed<");
  html.replace(html.find("<p>在此展开论证。"), 0, "<p><a href=\"data.csv\">数据</a></p>");
  WriteFile(dir / "p.html", html);
  // Larger than the proxy's 65536-byte buffer, so the upload exercises its repeated reads.
  WriteFile(dir / "data.csv", std::string(200000, '1'));
  const std::map<std::string, std::string> trust_good = {{"SSL_CERT_FILE", dir / "good.pem"}};
  RunResult published =
      RunProcess(kCrv, {"--client", client("127.0.0.1", proxy.port()), "publish", "p.html"},
                 dir.path(), trust_good);
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_NE(published.out.find("published: https://127.0.0.1:"), std::string::npos);
  RunResult by_name = RunProcess(kCrv, {"--client", client("localhost", proxy.port()), "list"},
                                 dir.path(), trust_good);
  EXPECT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_NE(by_name.out.find("经由 TLS"), std::string::npos);

  struct Case {
    std::string name;
    std::string client;
    std::string trust;
    std::string error;
  };
  // Each row isolates one cause. The first connects to a name the certificate covers but trusts a
  // different key. The other two trust the very certificate being served and address the proxy by
  // an IP address or host name it does not list.
  const Case refused[] = {
      {"untrusted certificate", client("127.0.0.1", proxy.port()), dir / "stranger.pem",
       "self-signed certificate"},
      {"certificate for another name", client("127.0.0.1", misnamed.port()), dir / "other-name.pem",
       "IP address mismatch"},
      {"certificate for another host name", client("localhost", misnamed.port()),
       dir / "other-name.pem", "hostname mismatch"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    RunResult r = RunProcess(kCrv, {"--client", c.client, "subjects"}, dir.path(),
                             {{"SSL_CERT_FILE", c.trust}});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("TLS handshake with"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(server.token()), std::string::npos);
  }
}

}  // namespace
}  // namespace crv::client::test_support
