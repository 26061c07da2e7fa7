// The crv-server binary end to end: it is started on a loopback port and driven over HTTP
// only, from preparing a publication to reading it back through every route, and its peak
// memory is measured under concurrent uploads near the size limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/json/json.h"
#include "internal/server/paper_fixture.h"

// The process environment as POSIX exposes it. ServerProcess copies it so the child inherits
// everything except ASAN_OPTIONS, which it builds itself.
extern char** environ;

namespace crv::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::cite;
using testing::FilePart;
using testing::multipartBody;
using testing::PaperFields;
using testing::paperHTML;

// CRV_BINARY_DIR is a string literal supplied by the build, so the two literals join at compile
// time. Both tests check that this path exists before starting anything.
const std::string kBinary = CRV_BINARY_DIR "/cmd/crv-server/crv-server";
// Sent in clear by request() on every call, while the server's config gets only its SHA-256. It
// has to match the shape the server accepts: 32 to 256 letters, digits, '_' or '-'.
const std::string kToken = "e2eTokenABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The boundary here has to be the one multipartBody() puts between the parts, or the server could
// not split the body.
const std::string kMultipart = std::string("multipart/form-data; boundary=") + testing::kBoundary;

std::string sha256(const std::string& data) { return crypto::Sha256Hex(data); }

// Asks the kernel for an unused loopback port: addr is zeroed, so bind() sees port 0 and picks
// one, and getsockname() reads back which. The socket is closed again so that the server can bind
// the port itself. Returns 0 on failure.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A parsed answer. status stays 0 when the connection failed or the reply had no complete header
// block, so a status check fails instead of the test crashing.
struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names as sent on the wire
  std::string body;
  // The lookup is case-sensitive. A missing header yields a readable placeholder, so a failed
  // EXPECT_EQ prints which name was absent.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<absent " + name + ">" : it->second;
  }
  // A body that does not parse becomes a JSON string quoting it, which keeps the text visible in a
  // failure message.
  json::Value json() const {
    Result<json::Value> v = json::Parse(body);
    return v.ok() ? *v : json::Value("<not JSON: " + body + ">");
  }
  // Returns the "error" member when it is a string, and otherwise a placeholder with the whole
  // body, which cannot match an expected message by accident.
  std::string error() const {
    json::Value v = json();
    const json::Value* e = v.Find("error");
    return e != nullptr && e->is_string() ? e->as_string() : "<no error: " + body + ">";
  }
};

// One request on a fresh connection ("Connection: close"); the answer is read to the end.
Response request(int port, const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                 const std::string& body = "", bool send_length = true) {
  Response out;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  std::string head = method + " " + target +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                     "Authorization: Bearer " + kToken + "\r\n";
  // Caller headers come after the fixed ones and are added as they are, so a test can send its own
  // Content-Length or Transfer-Encoding.
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // A POST without a body still declares "Content-Length: 0". Passing send_length as false leaves
  // the header out, so that the refusal tests can declare a false length or none at all.
  if (send_length && (method == "POST" || !body.empty())) {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  head += "\r\n";
  std::string wire = head + body;
  // send() may take only part of a large body, so the loop goes on from the count already sent.
  // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would kill the test
  // process.
  for (size_t sent = 0; sent < wire.size();) {
    ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading everything
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  // Reads until the peer closes, which is what marks the end of the answer here. Content-Length is
  // not consulted, so a HEAD answer needs no special case.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    raw.append(buf, static_cast<size_t>(n));
  ::close(fd);

  size_t end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long and the code starts at offset 9, so anything shorter has
  // no status to read.
  if (raw.size() < 12 || end == std::string::npos) return out;
  out.status = std::atoi(raw.c_str() + 9);
  // The cut at `end` drops the final CRLF, so the last header line has no '\r' while the others
  // do; hence the check before pop_back(). The first getline() discards the status line.
  std::istringstream lines(raw.substr(0, end));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Expects "Name: value" with exactly one space, hence colon + 2. When a name repeats, the last
    // value wins.
    out.headers[line.substr(0, colon)] = line.substr(colon + 2);
  }
  out.body = raw.substr(end + 4);
  return out;
}

// Also serves HEAD through the method argument.
Response get(int port, const std::string& target, const std::string& method = "GET") {
  return request(port, method, target);
}

Response postFiles(int port, const std::string& target, const std::vector<FilePart>& files) {
  return request(port, "POST", target, {{"Content-Type", kMultipart}}, multipartBody(files));
}

// The upload's file name is the SHA-256 of its content plus the extension, the same scheme the
// attachments below follow.
FilePart paperPart(const std::string& html) { return {"paper", sha256(html) + ".html", html}; }

// The server process on its own instance directory.
class ServerProcess {
 public:
  // Creates the directory, writes the config, forks the server and waits until it answers. A
  // constructor cannot return a failure, so callers must check ready() first; stderrText() then
  // gives the reason.
  explicit ServerProcess(const std::string& extra_asan_options = "") {
    // mkdtemp() replaces the X's in place, so it needs a mutable string. If it fails, dir_ stays
    // empty and pid_ stays -1, and the destructor has nothing to undo.
    std::string tmpl = (fs::temp_directory_path() / "crv-e2e-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    port_ = freePort();
    json::Writer w(json::Style::kIndented);
    w.BeginObject();
    // The listen address and the origin share one port, so both must come from the same port_
    // value.
    w.Key("listen").String("127.0.0.1:" + std::to_string(port_));
    w.Key("origin").String(origin());
    w.Key("data_dir").String(dir_ + "/data");
    w.Key("token_sha256").String(sha256(kToken));
    w.EndObject();
    const std::string config = dir_ + "/server.json";
    std::ofstream(config) << std::move(w).Finish().value();
    ::chmod(config.c_str(), 0600);

    // Everything the child needs is built before fork(), which leaves little to do between fork()
    // and execve().
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // 13 is the length of "ASAN_OPTIONS=". The inherited entry is dropped so that the merged one
      // pushed below is the only one in the child's environment.
      if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr ? asan : "";
    // Options are separated by ':'. An inherited "a=1" and an extra "b=2" become "a=1:b=2"; with
    // nothing inherited, no leading colon is written.
    if (!extra_asan_options.empty()) options += (options.empty() ? "" : ":") + extra_asan_options;
    env.push_back("ASAN_OPTIONS=" + options);

    const std::string log = dir_ + "/stderr.log";
    // The child sends stderr to the log file and then becomes the server. If execve() returns, it
    // has failed, and _exit(127) ends the child without running the test program's exit handlers
    // or flushing its copied stdio buffers.
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* f = std::freopen(log.c_str(), "w", stderr);
      (void)f;
      std::vector<char*> argv{const_cast<char*>(kBinary.c_str()), const_cast<char*>("--config"),
                              const_cast<char*>(config.c_str()), nullptr};
      // The pointers refer to the strings in env, which must stay unchanged until execve(). Both
      // argv and envp end with a null pointer.
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(kBinary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    // Ready once it answers.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      // A built-in asset is a good probe because it depends on no stored publication. Until the
      // server listens, the connection is refused and status is 0, so the loop sleeps 50 ms and
      // tries again, for up to 60 seconds.
      if (request(port_, "GET", "/_assets/site.css").status == 200) {
        ready_ = true;
        break;
      }
      // A server that exits during startup is noticed here at once instead of after the full wait.
      // waitpid() has then reaped it, so pid_ is reset: the destructor must not signal a number
      // the system may reuse.
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
    }
  }
  // Waits for the process to end before deleting the directory, so the server is no longer writing
  // there during removal.
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    // The error_code overload keeps remove_all() from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  bool ready() const { return ready_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string stderrText() const {
    std::ifstream in(dir_ + "/stderr.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Peak resident memory of the process, in KiB.
  long peakKiB() const {
    // VmHWM is the kernel's high-water mark of resident memory, given in kB. atol() skips the
    // padding after the six characters of the label. Returns -1 when the file or the line is
    // missing.
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return -1;
  }

 private:
  // Empty until the directory exists, which is how the destructor knows whether to remove it.
  std::string dir_;
  int port_ = 0;
  // Positive only while there is a child to stop and reap.
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(EndToEnd, PublishAndReadBackOverHTTP) {
  ASSERT_TRUE(fs::exists(kBinary)) << kBinary << " is not built";
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();
  const int port = server.port();

  // A paper to cite, published directly.
  const std::string cited_html = paperHTML({.title = "Cited work",
                                            .subject = "物理",
                                            .abstract_html = "<p id=\"result\">The result.</p>"});
  Response direct = postFiles(port, "/api/papers", {paperPart(cited_html)});
  ASSERT_EQ(direct.status, 201) << direct.body;
  // Entries look like "/crv/<name>"; substr(5) removes the "/crv/" prefix. The same cut is used
  // for attachment and publication names below.
  const std::string cited = direct.json().Find("entry")->as_string().substr(5);

  // The publication: prepare, attachments, check, publish.
  Response prepared =
      request(port, "POST", "/api/publications", {{"Content-Type", "application/json"}}, "{}");
  ASSERT_EQ(prepared.status, 201) << prepared.body;
  EXPECT_EQ(prepared.json().Find("state")->as_string(), "ready");
  const std::string id = prepared.json().Find("id")->as_string();

  const std::string css = "article { max-width: 40em; }\n";
  // The explicit length takes the eight signature bytes; the rest is filler, not a decodable
  // image.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x07');
  const std::string pdf = "%PDF-1.4\n% test\n%%EOF\n";
  Response staged = postFiles(port, "/api/publications/" + id + "/attachments",
                              {{"files", sha256(css) + ".css", css},
                               {"files", sha256(png) + ".png", png},
                               {"files", sha256(pdf) + ".pdf", pdf}});
  ASSERT_EQ(staged.status, 200) << staged.body;
  // Kept in a variable because `attachments` refers into it; a reference into the temporary from
  // staged.json() would dangle.
  json::Value staged_json = staged.json();
  const json::Array& attachments = staged_json.Find("attachments")->as_array();
  ASSERT_EQ(attachments.size(), 3u);
  std::string names[3];
  // Relies on the answer listing files in upload order: names[0] is the stylesheet, names[1] the
  // image and names[2] the PDF.
  for (int i = 0; i < 3; ++i) names[i] = attachments[i].Find("file")->as_string().substr(5);

  // The paper uses all three attachments, each by its stored name together with the hash of its
  // content, and cites the first paper's "result" fragment with strength "strong". The backlink
  // checks below read those citation values back.
  const std::string html = paperHTML(
      {.title = "Citing work",
       .abstract_html = "<p>Builds on " +
                        cite(cited, sha256(cited_html), "strong", "the result", "result") + ".</p>",
       .conclusion_html = "<figure><img src=\"" + names[1] + "\" alt=\"plot\" data-sha256=\"" +
                          sha256(png) + "\"><figcaption>Plot</figcaption></figure>",
       .argument_html = "<p>Data in <a href=\"" + names[2] + "\" data-sha256=\"" + sha256(pdf) +
                        "\">the report</a>.</p>",
       .head_extra = "<link rel=\"stylesheet\" href=\"" + names[0] + "\" data-sha256=\"" +
                     sha256(css) + "\">\n"});
  // Checks the very bytes that are published next. The later list of exactly two papers also shows
  // that checking added no entry.
  Response checked = postFiles(port, "/api/papers/check?publication_id=" + id, {paperPart(html)});
  ASSERT_EQ(checked.status, 200) << checked.body;
  EXPECT_TRUE(checked.json().Find("valid")->as_bool()) << checked.body;
  EXPECT_EQ(checked.json().Find("sha256")->as_string(), sha256(html));
  EXPECT_NE(checked.body.find("\"target\":\"/crv/" + cited + "\""), std::string::npos)
      << checked.body;

  Response published = postFiles(port, "/api/publications/" + id + "/paper", {paperPart(html)});
  ASSERT_EQ(published.status, 201) << published.body;
  const std::string name = published.json().Find("entry")->as_string().substr(5);

  // Lists, search, subjects, status.
  Response papers = get(port, "/api/papers");
  EXPECT_EQ(papers.status, 200);
  EXPECT_EQ(papers.header("Content-Type"), "application/json; charset=utf-8");
  json::Value papers_json = papers.json();
  const json::Array& entries = papers_json.Find("papers")->as_array();
  ASSERT_EQ(entries.size(), 2u);
  // The newer paper comes first.
  EXPECT_EQ(entries[0].Find("file")->as_string(), "/crv/" + name);
  EXPECT_EQ(entries[1].Find("file")->as_string(), "/crv/" + cited);
  Response head = get(port, "/api/papers", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(head.body, "");
  // The abstract says "Builds on", so the upper-case query also shows that search ignores case.
  Response found = get(port, "/api/search?q=BUILDS%20ON");
  ASSERT_EQ(found.json().Find("matches")->as_array().size(), 1u) << found.body;
  // Compares the whole body, so key order and the final newline count too. The citing paper sets
  // no subject and is counted under the fixture's default, 数学.
  EXPECT_EQ(get(port, "/api/subjects").body,
            "{\"errors\":[],\"subjects\":[{\"count\":1,\"subject\":\"数学\"},"
            "{\"count\":1,\"subject\":\"物理\"}],\"valid\":true}\n");
  Response status = get(port, "/api/publications/" + id);
  // The publication was "ready" after preparation; publishing its paper moved it to "committed".
  EXPECT_EQ(status.json().Find("state")->as_string(), "committed") << status.body;

  // Backlinks with strengths.
  Response backlinks = get(port, "/api/papers/" + cited + "/backlinks");
  ASSERT_EQ(backlinks.status, 200) << backlinks.body;
  json::Value backlinks_json = backlinks.json();
  const json::Array& citations = backlinks_json.Find("citations")->as_array();
  ASSERT_EQ(citations.size(), 1u);
  EXPECT_EQ(citations[0].Find("source")->as_string(), "/crv/" + name);
  EXPECT_EQ(citations[0].Find("strength")->as_string(), "strong");
  EXPECT_EQ(citations[0].Find("fragment")->as_string(), "result");
  EXPECT_EQ(citations[0].Find("source_title")->as_string(), "Citing work");
  // The only citation is strong, so filtering by "weak" leaves an empty list.
  EXPECT_EQ(get(port, "/api/papers/" + cited + "/backlinks?strength=weak")
                .json()
                .Find("citations")
                ->as_array()
                .size(),
            0u);

  // Pages.
  Response home = get(port, "/");
  EXPECT_EQ(home.status, 200);
  // The link holds the percent-encoded UTF-8 bytes of 数学, three per character, while the visible
  // text stays readable.
  EXPECT_NE(home.body.find("<a href=\"/subjects/%E6%95%B0%E5%AD%A6\">数学</a>"), std::string::npos);
  EXPECT_EQ(home.header("Content-Type"), "text/html; charset=utf-8");
  Response subject = get(port, "/subjects/%E6%95%B0%E5%AD%A6/new");
  EXPECT_NE(subject.body.find("<li><a href=\"/" + name + "\">Citing work</a></li>"),
            std::string::npos)
      << subject.body;

  // The reading view, under both addresses.
  for (const std::string& target : {"/" + name, "/crv/" + name}) {
    Response view = get(port, target);
    EXPECT_EQ(view.status, 200) << target;
    EXPECT_EQ(view.header("X-Corvanth-Representation"), "reading-view");
    EXPECT_EQ(view.header("X-Corvanth-Raw-Sha256"), sha256(html));
    EXPECT_EQ(view.header("Link"), "</raw/" + name + ">; rel=alternate");
    const std::string csp = view.header("Content-Security-Policy");
    // "'nonce-" has 7 characters and the nonce 32. The value in the header must also appear in the
    // page, since a browser runs only the scripts whose nonce matches the policy.
    size_t at = csp.find("'nonce-");
    ASSERT_NE(at, std::string::npos) << csp;
    const std::string nonce = csp.substr(at + 7, 32);
    EXPECT_NE(view.body.find("nonce=\"" + nonce + "\""), std::string::npos);
    EXPECT_NE(view.body.find("data-paper=\"" + name + "\""), std::string::npos);
  }

  // Raw downloads and attachments by name.
  Response raw = get(port, "/raw/" + name);
  // The raw route returns the uploaded bytes unchanged, whereas the reading view only reports
  // their hash in a header.
  EXPECT_EQ(raw.body, html);
  EXPECT_EQ(raw.header("Content-Disposition"), "attachment; filename*=UTF-8''" + name);
  EXPECT_EQ(raw.header("Content-Security-Policy"),
            "sandbox; default-src 'none'; frame-ancestors 'none'");
  Response raw_head = get(port, "/raw/" + name, "HEAD");
  EXPECT_EQ(raw_head.header("Content-Length"), std::to_string(html.size()));
  EXPECT_EQ(raw_head.body, "");
  // The references point at names, css, png and pdf, which all outlive the array. Only the
  // stylesheet is expected inline; the image and the PDF come as downloads under their stored
  // names.
  struct Attached {
    const std::string& name;
    const std::string& data;
    std::string type, disposition;
  } files[] = {
      {names[0], css, "text/css; charset=utf-8", "inline"},
      {names[1], png, "image/png", "attachment; filename*=UTF-8''" + names[1]},
      {names[2], pdf, "application/pdf", "attachment; filename*=UTF-8''" + names[2]},
  };
  for (const Attached& f : files) {
    Response r = get(port, "/" + f.name);
    EXPECT_EQ(r.status, 200) << f.name;
    EXPECT_EQ(r.body, f.data) << f.name;
    EXPECT_EQ(r.header("Content-Type"), f.type) << f.name;
    EXPECT_EQ(r.header("Content-Disposition"), f.disposition) << f.name;
  }

  // Uploads refused before their bodies are read.
  Response too_large =
      request(port, "POST", "/api/papers",
              {{"Content-Type", kMultipart}, {"Content-Length", "33554433"}}, "", false);
  // 33554433 is 32 * 1024 * 1024 + 1, one byte over the limit. No body follows, so the 413 has to
  // come from the declared length alone.
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.error(), "Request exceeds 32 MiB");
  Response chunked = request(port, "POST", "/api/papers",
                             {{"Content-Type", kMultipart}, {"Transfer-Encoding", "chunked"}},
                             "5\r\nhello\r\n0\r\n\r\n", false);
  // The chunked body itself is well formed, so the refusal is about the missing length and not
  // about bad framing.
  EXPECT_EQ(chunked.status, 400);
  EXPECT_EQ(chunked.error(), "Content-Length is required; chunked upload is unsupported");
}

// Several uploads of nearly 32 MiB each are read at the same time. Each request holds its
// body once (the files copied out of it give their pages back), so the server's peak
// resident memory grows by at most one body per upload plus a fixed allowance for the
// store's work: kUploads * 36 MiB + 64 MiB. A second full copy per request would need
// about kUploads * 60 MiB more than the baseline and fail the bound.
TEST(EndToEnd, ConcurrentUploadsNearTheLimitStayWithinMemoryBound) {
  ASSERT_TRUE(fs::exists(kBinary)) << kBinary << " is not built";
  // Freed memory is returned at once rather than held back by the sanitizer's quarantine,
  // which would otherwise count every freed body towards the peak.
  ServerProcess server("quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  ASSERT_TRUE(server.ready()) << server.stderrText();
  const int port = server.port();
  Response prepared =
      request(port, "POST", "/api/publications", {{"Content-Type", "application/json"}}, "{}");
  ASSERT_EQ(prepared.status, 201) << prepared.body;
  const std::string id = prepared.json().Find("id")->as_string();

  constexpr int kUploads = 4;
  // That is 33550336 bytes, which leaves 4096 for boundaries and part headers; the assertion in
  // the loop checks that the whole body still fits.
  constexpr size_t kFileBytes = (32u << 20) - 4096;  // the multipart framing fits in the rest
  std::vector<std::string> bodies;
  for (int i = 0; i < kUploads; ++i) {
    // Each file is filled with a different letter, so the hashes and therefore the names differ.
    std::string data(kFileBytes, static_cast<char>('a' + i));
    bodies.push_back(multipartBody({{"files", sha256(data) + ".bin", data}}));
    ASSERT_LE(bodies.back().size(), 32u << 20);
  }
  // Taken after a first publication was prepared, so startup costs are already included. The check
  // below also catches the -1 of a failed reading.
  const long baseline = server.peakKiB();
  ASSERT_GT(baseline, 0);

  std::vector<std::future<Response>> done;
  for (int i = 0; i < kUploads; ++i) {
    // launch::async gives each upload its own thread; a deferred one would run only at get(), one
    // after another. `i` is captured by value because the loop changes it while the threads run.
    done.push_back(std::async(std::launch::async, [&, i] {
      return request(port, "POST", "/api/publications/" + id + "/attachments",
                     {{"Content-Type", kMultipart}}, bodies[static_cast<size_t>(i)]);
    }));
  }
  for (auto& f : done) {
    Response r = f.get();
    EXPECT_EQ(r.status, 200) << r.body;
  }
  // The high-water mark never falls while the process runs, so one reading after the uploads still
  // shows the peak reached during them.
  const long peak = server.peakKiB();
  // In KiB: 4 * 36 * 1024 + 64 * 1024 = 212992, or 208 MiB above the baseline.
  const long bound = baseline + kUploads * 36 * 1024 + 64 * 1024;
  RecordProperty("baseline_kib", static_cast<int>(baseline));
  RecordProperty("peak_kib", static_cast<int>(peak));
  // The integer division prints the file size as 31 MiB, as each file is slightly under 32.
  std::cout << "peak resident memory: baseline " << baseline / 1024 << " MiB, after " << kUploads
            << " concurrent uploads of " << kFileBytes / (1 << 20) << " MiB: " << peak / 1024
            << " MiB (bound " << bound / 1024 << " MiB)\n";
  EXPECT_LE(peak, bound);
}

}  // namespace
}  // namespace crv::server
