// The request path as a whole: the input is what a client sends on one connection. Each
// request in it is cut and parsed as a connection does (the HTTP head parser, the body
// through the same parser), served by ServeHTTP of a server over a real store in a
// temporary directory that holds two published papers, and its answer is put on the wire.
// Up to four pipelined requests are served while the connection would stay open.
//
// So that kept inputs do not depend on the day they were found, "@A@" and "@B@" in the
// input stand for the names of the two published papers (as in "/crv/@A@") and "@H@" for
// the SHA-256 of the first.
//
// Checks on every answer: a status from 100 to 599 with the base headers; a wire head
// without stray CR or LF (no header injection); an error answer in JSON carries an "error"
// text; and without the access token anywhere in the input, nothing but the login page and
// the assets answers below 300.
//
// A request that may have changed the store (a POST answered below 400) makes the next
// input start from a fresh copy of the store, so every input meets the same state.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/http/body_source.h"
#include "internal/platform/http/http.h"
#include "internal/platform/http/request_head.h"
#include "internal/platform/http/response_wire.h"
#include "internal/platform/json/json.h"
#include "internal/server/paper_fixture.h"
#include "internal/server/server.h"
#include "internal/store/store.h"

namespace {

namespace fs = std::filesystem;
namespace bhttp = boost::beast::http;
using namespace crv;

// The access token of the fuzzed server; the dictionary carries it, so the fuzzer reaches
// the authenticated routes.
constexpr std::string_view kToken = "fuzz-token-0123456789abcdefghijklmnopqrstuv";
constexpr std::string_view kOrigin = "http://kb.test";
constexpr size_t kMaxHeaderBytes = 16 * 1024;  // the server's default
constexpr int kMaxRequests = 4;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "request_fuzz: %s\n", what);
    std::abort();
  }
}

// The body of the current request from the bytes that follow its head, decoded by the
// parser that read the head, as a connection's body reads do. The end of the input is the
// client closing its side.
class InputBody final : public http::BodyReader::Source {
 public:
  InputBody(http::RequestParser& parser, std::string_view& rest) : parser_(parser), rest_(rest) {}

  Result<size_t> Read(char* buf, size_t n) override {
    if (!error_.empty()) return Status::Error(error_);
    if (n == 0) return size_t{0};
    for (;;) {
      if (parser_.is_done()) return size_t{0};
      if (rest_.empty()) return Fail(http::kBodyEndedEarly);
      auto& body = parser_.get().body();
      body.data = buf;
      body.size = n;
      body.more = true;
      boost::beast::error_code ec;
      size_t used = parser_.put(boost::asio::buffer(rest_.data(), rest_.size()), ec);
      rest_.remove_prefix(used);
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec == bhttp::error::need_more) return Fail(http::kBodyEndedEarly);
      if (ec) return Fail(http::kBodyMalformed);
      size_t got = n - parser_.get().body().size;
      if (got > 0) return got;
      if (used == 0 && !parser_.is_done()) return Fail(http::kBodyEndedEarly);
    }
  }
  bool finished() const override { return parser_.is_done(); }

 private:
  Result<size_t> Fail(std::string_view message) {
    error_ = std::string(message);
    return Status::Error(error_);
  }
  http::RequestParser& parser_;
  std::string_view& rest_;
  std::string error_;
};

// The server over its store; Reset lays the store out again from the template.
class Fixture {
 public:
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "crv-request-fuzz-XXXXXX").string();
    Check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    root_ = tmpl;
    Open();
    Publish(server::testing::PaperFields{.title = "Lattice points"});
    server::testing::PaperFields second{.title = "Counting", .subject = "计算"};
    second.argument_html =
        "<p>" + server::testing::cite(names_[0], first_hash_, "strong", "see") + "</p>";
    Publish(second);
    Close();
    fs::copy(root_ / "data", root_ / "template", fs::copy_options::recursive);
    Open();
  }
  ~Fixture() {
    Close();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const server::Server& server() const { return *server_; }

  // The input with its placeholders replaced.
  std::string Expand(std::string_view input) const {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      std::string_view at = input.substr(i, 3);
      if (at == "@A@" || at == "@B@" || at == "@H@") {
        out += at == "@A@" ? names_[0] : at == "@B@" ? names_[1] : first_hash_;
        i += 2;
      } else {
        out.push_back(input[i]);
      }
    }
    return out;
  }

  void Reset() {
    Close();
    std::error_code ec;
    fs::remove_all(root_ / "data", ec);
    fs::copy(root_ / "template", root_ / "data", fs::copy_options::recursive);
    Open();
  }

 private:
  void Open() {
    auto srv = server::Server::New("127.0.0.1:0", kOrigin, (root_ / "data").string(),
                                   crypto::Sha256Hex(kToken), "");
    Check(srv.ok(), "server did not open");
    server_ = std::move(srv).value();
  }
  void Close() {
    if (server_) (void)server_->Close();
    server_.reset();
  }
  void Publish(const server::testing::PaperFields& fields) {
    std::string html = server::testing::paperHTML(fields);
    http::Request r;
    r.method = "POST";
    r.target = r.path = "/api/papers";
    r.headers.Add("Authorization", "Bearer " + std::string(kToken));
    r.headers.Add("Content-Type",
                  std::string("multipart/form-data; boundary=") + server::testing::kBoundary);
    std::string body =
        server::testing::multipartBody({{"paper", store::Hash(html) + ".html", html}});
    r.content_length = body.size();
    r.body = http::BodyReader::FromString(std::move(body));
    http::ResponseWriter w;
    server_->ServeHTTP(w, r);
    Check(w.status() == 201, "publishing the fixture failed");
    Result<json::Value> answer = json::Parse(w.body());
    Check(answer.ok() && answer->Find("entry") != nullptr && answer->Find("entry")->is_string() &&
              answer->Find("entry")->as_string().starts_with("/crv/"),
          "publish answer without entry");
    names_.push_back(answer->Find("entry")->as_string().substr(5));
    if (first_hash_.empty()) first_hash_ = store::Hash(html);
  }

  fs::path root_;
  std::unique_ptr<server::Server> server_;
  std::vector<std::string> names_;  // of the published papers, without "/crv/"
  std::string first_hash_;
};

// Every header line ends in CRLF and no CR or LF stands alone.
bool CleanWireHead(std::string_view wire) {
  size_t end = wire.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  std::string_view head = wire.substr(0, end + 2);
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) return false;
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
  }
  return true;
}

void CheckAnswer(const http::ResponseWriter& w, const http::Request& r, bool head_only) {
  Check(w.status() >= 100 && w.status() <= 599, "status out of range");
  const http::Headers& h = w.sent_headers();
  Check(
      h.Has("Content-Security-Policy") && h.Has("X-Content-Type-Options") && h.Has("Cache-Control"),
      "base headers missing");
  if (w.status() >= 400 && !head_only && h.Get("Content-Type").starts_with("application/json")) {
    Result<json::Value> v = json::Parse(w.body());
    Check(v.ok() && v->Find("error") != nullptr && v->Find("error")->is_string(),
          "error answer without error text");
  }
  http::WireFraming framing;
  framing.head = r.method == "HEAD";
  const std::string wire = http::SerializeResponse(w, framing);
  Check(wire.starts_with("HTTP/1.1 " + std::to_string(w.status()) + " "), "bad status line");
  Check(CleanWireHead(wire), "stray CR or LF in the answer's head");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture();  // kept for the process: its directory is
  static bool dirty = false;                // removed by the destructor at exit
  static const bool cleanup = [] { return std::atexit([] { delete fixture; }) == 0; }();
  (void)cleanup;
  if (dirty) {
    fixture->Reset();
    dirty = false;
  }

  const std::string expanded =
      fixture->Expand(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view input = expanded;
  const bool has_token = input.find(kToken) != std::string_view::npos;
  std::string_view rest = input;
  for (int n = 0; n < kMaxRequests; ++n) {
    // Empty lines before a request line are skipped.
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
    if (rest.empty()) break;
    size_t end = http::FindHeaderEnd(rest, 0);
    http::RequestParser parser;  // before req, whose body reads through it
    http::Request req;
    size_t used = 0;
    http::HeadRefusal refused;
    if (end == std::string_view::npos || end > kMaxHeaderBytes) {
      // An unfinished head below the limit would wait for more bytes until the time limit.
      if (end == std::string_view::npos && rest.size() < kMaxHeaderBytes) break;
      refused = http::HeadRefusal{431, http::kHeaderTooLarge};
    } else {
      refused = http::ParseRequestHead(rest.substr(0, end), parser, &req, &used);
    }
    if (refused.status != 0) {
      http::ResponseWriter w;
      server::ProtocolError(refused.status, refused.message, w);
      Check(w.status() == refused.status, "protocol error answered with another status");
      CheckAnswer(w, req, req.method == "HEAD");
      break;
    }
    rest.remove_prefix(used);
    req.body = http::BodyReader(std::make_shared<InputBody>(parser, rest));
    http::ResponseWriter w;
    fixture->server().ServeHTTP(w, req);
    if (w.abandoned()) break;
    CheckAnswer(w, req, req.method == "HEAD");
    if (req.method != "GET" && req.method != "HEAD" && w.status() < 400) dirty = true;
    if (!has_token && w.status() < 300) {
      Check(req.path == "/login" || req.path.starts_with("/_assets/"),
            "answered without the token");
    }
    // The connection goes on only when the body was read to its end and nobody closes it.
    if (!parser.is_done() || !parser.get().keep_alive() || http::WantsClose(w)) break;
  }
  return 0;
}
