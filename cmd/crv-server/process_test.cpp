// Tests of the crv-server binary as a process: its output lines and exit statuses, its
// configuration checks, and the request frame as seen on the wire over loopback sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/json/json.h"

namespace crv::cmd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The child changes its directory before execv, so CRV_BINARY_DIR has to be an absolute path for
// this to resolve.
const std::string kBinary = CRV_BINARY_DIR "/cmd/crv-server/crv-server";

// ---------------------------------------------------------------------------------------
// Child processes.

class Child {
 public:
  // Starts the server binary in `cwd` with its standard output and error on pipes. If a pipe
  // cannot be made the object stays empty, with pid_ at -1; a failure to change directory or to
  // execute shows up as exit status 127.
  Child(const std::vector<std::string>& args, const std::string& cwd) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of the executed server, and out of other servers
    // started while this one lives. The copies made by dup2 do not carry the flag, so descriptors
    // 1 and 2 survive execv.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kBinary.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kBinary.c_str(), argv.data());
      // _exit rather than exit: the forked copy must not run the test process's exit handlers or
      // flush its buffered output a second time.
      _exit(127);
    }
    // With the parent's copies of the write ends closed, the end of the child is seen as end of
    // stream on the read ends.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Child() {
    // Ends a server that a failed test left running. A set status_ means the process was already
    // reaped and its pid may belong to another one, so no signal is sent then.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      Wait(5s);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int sig) const { kill(pid_, sig); }

  // The exit status once the child ended (128 + signal when killed); nullopt while it runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // Reaping is polled, with the pipes read in between, because a child that fills a pipe nobody
    // reads would block and never end. Once status_ is set, later calls return it without another
    // waitpid.
    while (!status_) {
      int st = 0;
      pid_t got = waitpid(pid_, &st, WNOHANG);
      if (got == pid_) {
        // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137, as a shell would report it.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      // The deadline is looked at after waitpid, so a timeout of 0 still checks the child once.
      if (Clock::now() >= deadline) break;
      drain(20);
    }
    drain(0);
    return status_;
  }

  // Searches everything received so far, so the text is found even when it arrives in pieces or
  // came before the call. A child that ends without writing it is noticed only by the timeout.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (err_.find(text) == std::string::npos) {
      if (Clock::now() >= deadline) return false;
      drain(20);
    }
    return true;
  }

  // Takes in pending output first. The reference is to the member itself, so a later call on this
  // object can change what it shows.
  const std::string& out() {
    drain(0);
    return out_;
  }
  const std::string& err() {
    drain(0);
    return err_;
  }

 private:
  // Waits up to wait_ms for either stream, then does one read of at most 4096 bytes from each that
  // is ready. A wait of 0 takes only what is already there.
  void drain(int wait_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, wait_ms) <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writer is gone may report POLLHUP without POLLIN; the read then returns 0 and
      // nothing is appended.
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  // Also marks that the process was reaped: it is set once, in Wait, and guards the kill in the
  // destructor.
  std::optional<int> status_;
};

struct RunResult {
  // Stays -1 in a result when the command did not end in time.
  int status = -1;
  std::string out;
  std::string err;
};

// For commands that must end by themselves. After 20 s the expectation fails, the status becomes
// -1, and the Child destructor kills the process on return.
RunResult run(const std::vector<std::string>& args, const std::string& cwd) {
  Child child(args, cwd);
  std::optional<int> st = child.Wait(20s);
  EXPECT_TRUE(st.has_value()) << "crv-server did not end";
  return RunResult{st.value_or(-1), child.out(), child.err()};
}

// ---------------------------------------------------------------------------------------
// Files and ports.

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "crv-process-XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, hence the writable buffer; the
    // resulting name is then copied into path_.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code is used so that a failed cleanup cannot throw out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Replaces the file instead of rewriting it, so neither the content nor the mode of an earlier one
// remains. The mode is set again after the write because open applies the umask: with a umask of
// 077, 0640 would become 0600 and a test of a group-readable file would test nothing.
void writeFile(const std::string& path, const std::string& data, mode_t mode = 0600) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

// A file that cannot be opened reads as an empty string, so a missing file shows up in the
// caller's checks.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binds to port 0, which lets the kernel choose, and asks the socket which port it got. Nothing
// reserves the port after the close, so it should be used soon.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A server.json text; members left empty are written as empty strings.
std::string configJSON(const std::string& listen, const std::string& origin,
                       const std::string& data_dir, const std::string& token_hash) {
  json::Writer w(json::Style::kIndented);
  w.BeginObject();
  w.Key("listen").String(listen);
  w.Key("origin").String(origin);
  w.Key("data_dir").String(data_dir);
  w.Key("token_sha256").String(token_hash);
  w.EndObject();
  return std::move(w).Finish().value();
}

// ---------------------------------------------------------------------------------------
// HTTP over loopback.

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // Matches the name exactly, case included, and returns the first value. An absent field and an
  // empty one both give "", so use Count to tell them apart.
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return {};
  }
  size_t Count(const std::string& name) const {
    size_t c = 0;
    for (const auto& h : headers) c += h.first == name;
    return c;
  }
};

// One raw loopback connection, so tests can send malformed or unfinished requests. Bytes received
// beyond one answer stay in buf_ for the next Read, which lets a 100 Continue and the final answer
// be read one after the other.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection leaves fd_ at -1, and ok() is how tests ask whether the server is
    // listening.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a connection closed by
  // the server into an error instead of a SIGPIPE that would end the test process; the early
  // return is silent, and the failure shows in the next Read.
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // One answer: status line, header fields and a Content-Length body (none for HEAD).
  std::optional<Response> Read(bool head = false, std::chrono::milliseconds timeout = 15s) {
    // One deadline covers the whole answer, header and body together, however many reads it takes.
    auto deadline = Clock::now() + timeout;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    Response r;
    std::istringstream lines(buf_.substr(0, end));
    std::string line;
    std::getline(lines, line);
    // A prefix test. "HTTP/1.1 " has 9 characters, so the number parsed below starts at offset 9.
    if (line.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    r.status = std::atoi(line.c_str() + 9);
    while (std::getline(lines, line)) {
      // getline splits at the line feed and leaves the carriage return, which would otherwise end
      // up in the value.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) return std::nullopt;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    buf_.erase(0, end + 4);
    size_t length = 0;
    // A HEAD answer may state the length of a body that is not sent, and waiting for it would run
    // into the timeout. Without the field the body counts as empty, which is also how a 100 answer
    // is read.
    if (!head && !r.Header("Content-Length").empty()) {
      length = std::stoul(r.Header("Content-Length"));
    }
    while (buf_.size() < length) {
      if (!fill(deadline)) return std::nullopt;
    }
    r.body = buf_.substr(0, length);
    // Only this answer's bytes are removed; the start of a following one stays buffered.
    buf_.erase(0, length);
    return r;
  }

  // True when the peer closed the connection (or it broke) within `timeout`, with nothing
  // more to read.
  bool Closed(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {
    }
    return closed_;
  }

 private:
  // Appends one chunk of what arrives before the deadline. False means either a timeout or the end
  // of the connection, and closed_ tells the two apart.
  bool fill(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already passed must not reach poll, where a negative timeout means to wait
    // without limit.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char b[8192];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
  bool closed_ = false;
};

// Opens a new connection for each request, so no state carries over between cases. A refused
// connection, a malformed answer and a timeout all give nullopt.
std::optional<Response> exchange(int port, const std::string& request, bool head = false) {
  Conn c(port);
  if (!c.ok()) return std::nullopt;
  c.Send(request);
  return c.Read(head);
}

// ---------------------------------------------------------------------------------------
// A server instance made by --init, serving on a free port.

constexpr char kOrigin[] = "http://127.0.0.1:8080";

class Instance {
 public:
  // Initialises an instance under `dir` and rewrites its listen address to a free port.
  explicit Instance(const std::string& dir) : dir_(dir) {
    // The instance is made by the binary itself, in a subdirectory that must not exist yet, since
    // --init refuses an existing one.
    RunResult init = run({"--init", dir_ + "/inst"}, dir_);
    EXPECT_EQ(init.status, 0) << init.err;
    port_ = freePort();
    // client.json holds the token in plain, which the login tests send; server.json contributes
    // token_sha256, carried over unchanged below.
    token_ = json::Parse(readFile(dir_ + "/inst/client.json"))->Find("token")->as_string();
    json::Value cfg = json::Parse(readFile(config())).value();
    // The default mode 0600 matters, as the server refuses a config that others can read. The
    // origin stays kOrigin although the port differs, so the login and logout requests must send
    // kOrigin and not the address they connect to.
    writeFile(config(),
              configJSON("127.0.0.1:" + std::to_string(port_), kOrigin,
                         cfg.Find("data_dir")->as_string(), cfg.Find("token_sha256")->as_string()));
  }

  // Starts a server on this instance and waits until it answers.
  std::unique_ptr<Child> Start() {
    auto child = std::make_unique<Child>(std::vector<std::string>{"--config", config()}, dir_);
    EXPECT_TRUE(child->WaitForStderr("Corvanth listening on", 10s)) << child->err();
    // The listening line is printed before the address is bound, as the AddressInUse test shows,
    // so only a successful connection proves that the server is ready. The probe sends no request
    // and closes at once.
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (Conn(port_).ok()) return child;
      std::this_thread::sleep_for(20ms);
    }
    // The child is still returned after the failure, so callers can use the pointer without a null
    // check.
    ADD_FAILURE() << "server never accepted: " << child->err();
    return child;
  }

  std::string config() const { return dir_ + "/inst/server.json"; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  std::string dir_;
  int port_ = 0;
  std::string token_;
};

// ---------------------------------------------------------------------------------------
// Command line and output lines.

TEST(Command, VersionPrintsOneLineAndReadsNothing) {
  TempDir tmp;  // holds no server.json
  // The version switch is expected to win over --init wherever it stands; the check after the loop
  // confirms that no directory "x" was made.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                               {"-version=true"},
                                               {"--version", "--init", "x"},
                                               {"--init", "x", "--version"}}) {
    RunResult r = run(args, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "crv-server 0.1.0\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/x"));
}

TEST(Command, HelpPrintsUsageAndExitsZero) {
  TempDir tmp;
  for (const char* flag : {"-h", "-help", "--help"}) {
    RunResult r = run({flag}, tmp.path());
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_NE(r.out.find("--config"), std::string::npos) << flag;
    EXPECT_NE(r.out.find("initialize a new private instance directory"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

// A command line that cannot be parsed ends with status 2 and the usage on standard error, whereas
// the failures tested further down, after parsing, end with status 1 and a single line.
TEST(Command, UnparsableCommandLineGivesUsageAndStatusTwo) {
  TempDir tmp;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--config"}, {"-init"}, {"--version=maybe"}}) {
    RunResult r = run(args, tmp.path());
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    for (const char* want :
         {"--config", "private server configuration", "\"server.json\"", "--init", "--origin",
          "\"http://127.0.0.1:8080\"", "--version", "show version"}) {
      EXPECT_NE(r.err.find(want), std::string::npos) << args[0] << ": " << want;
    }
  }
}

TEST(Command, InitTwice) {
  TempDir tmp;
  // A relative path is printed as typed; a positional argument after the flags is ignored.
  RunResult first = run({"--init", "kb/inst", "positional"}, tmp.path());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Created server.json and private client.json in kb/inst\n");
  EXPECT_EQ(first.err, "");
  // "kb" did not exist before, so this also shows that --init creates missing parent directories.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/kb/inst/server.json"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/positional"));

  RunResult second = run({"-init=kb/inst"}, tmp.path());
  // A second --init must fail, not replace the files and the token of the first.
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "init directory must not already exist\n");
}

TEST(Command, InitWithBadOriginFails) {
  TempDir tmp;
  RunResult r = run({"--init", "inst", "--origin", "http://127.0.0.1:8080/kb"}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "origin must be an HTTP(S) origin\n");
  EXPECT_EQ(r.out, "");
}

TEST(Command, TokenIsNeverPrinted) {
  TempDir tmp;
  RunResult r = run({"--init", "inst"}, tmp.path());
  ASSERT_EQ(r.status, 0);
  std::string token =
      json::Parse(readFile(tmp.path() + "/inst/client.json"))->Find("token")->as_string();
  // Both streams are searched, as the success line names client.json and must not go on to quote
  // its content.
  EXPECT_EQ(r.out.find(token), std::string::npos);
  EXPECT_EQ(r.err.find(token), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Configuration and construction failures, as the command reports them.

TEST(Command, MissingDefaultConfig) {
  TempDir tmp;
  RunResult r = run({}, tmp.path());
  EXPECT_EQ(r.status, 1);
  // A missing file gives the same message as one with the wrong mode. With no arguments the name
  // comes from the default of --config, looked up in the working directory.
  EXPECT_EQ(r.err, "server config must be a private regular file (chmod 600)\n");
  EXPECT_EQ(r.out, "");
}

TEST(Command, ConfigAndConstructionFailures) {
  TempDir tmp;
  const std::string data = tmp.path() + "/data";
  const std::string hash(64, 'a');
  // Valid in every member, so the row that uses it can fail only because of its mode.
  const std::string ok = configJSON("127.0.0.1:1", kOrigin, data, hash);
  // Each row expects exactly one line, the first check that fails. The row with two bad members
  // pins the order: the origin is reported before data_dir. The hash row uses 63 digits, one short
  // of the 64 of a SHA-256 digest.
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    std::string want;
  } cases[] = {
      {"group readable", ok, 0640, "server config must be a private regular file (chmod 600)"},
      {"not JSON", "{", 0600, "cannot read valid server config"},
      {"listen is a number", R"({"listen": 8080})", 0600, "cannot read valid server config"},
      {"two values", "{} {}", 0600, "cannot read valid server config"},
      {"origin with a path", configJSON("", "http://127.0.0.1:8080/kb", data, hash), 0600,
       "origin must be an HTTP(S) origin"},
      {"origin and data_dir both bad", configJSON("", "ftp://x", "", hash), 0600,
       "origin must be an HTTP(S) origin"},
      {"hash of 63 digits", configJSON("", kOrigin, data, std::string(63, 'a')), 0600,
       "token_sha256 must be a SHA-256 hex digest"},
      {"empty data_dir", configJSON("", kOrigin, "", hash), 0600, "data_dir is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(tmp.path() + "/server.json", c.text, c.mode);
    RunResult r = run({"--config", "server.json"}, tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.want + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// ---------------------------------------------------------------------------------------
// Serving and stopping.

TEST(Serve, SigtermWhileIdleStopsAtOnce) {
  TempDir tmp;
  Instance inst(tmp.path());
  auto server = inst.Start();
  // The whole of standard error is compared, so the line must come once and alone; the readiness
  // probe in Start must not add to it.
  EXPECT_EQ(server->err(), "Corvanth listening on 127.0.0.1:" + std::to_string(inst.port()) + "\n");
  auto r = exchange(inst.port(), "GET /api/papers HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);

  auto start = Clock::now();
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(5s), std::optional<int>(0)) << server->err();
  // 3 s tells a prompt stop from one that sits out the grace period, which
  // GracePeriodEndsABlockedRequest puts at 9 s or more.
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(server->out(), "");
  // The writer lock was released: the instance can be served again.
  auto again = inst.Start();
  // SIGINT is expected to lead to the same orderly stop, with status 0.
  again->Signal(SIGINT);
  EXPECT_EQ(again->Wait(5s), std::optional<int>(0)) << again->err();
}

// With the access log on, the stop signals still reach the stop task (not the log's own
// thread), and every request answered before the stop is in the log when the process ends.
TEST(Serve, AccessLogIsCompleteAfterTheOrderlyStop) {
  TempDir tmp;
  Instance inst(tmp.path());
  // The parsed config is edited in place because configJSON writes only four members and has none
  // for the access log.
  json::Value cfg = json::Parse(readFile(inst.config())).value();
  cfg.as_object()["access_log"] = json::Value(tmp.path() + "/access.log");
  cfg.as_object()["access_log_format"] = json::Value("json");
  json::Writer w;
  w.Write(cfg);
  writeFile(inst.config(), std::move(w).Finish().value());

  auto server = inst.Start();
  for (int i = 0; i < 3; ++i) {
    auto r = exchange(inst.port(), "GET /api/papers?q=secret HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(5s), std::optional<int>(0)) << server->err();
  // Read only after the process has ended; earlier, lines might still be waiting to be written.
  const std::string log = readFile(tmp.path() + "/access.log");
  // Three requests, three lines: the connection that Start opened as a probe sent no request and
  // must leave none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_NE(log.find(R"("method":"GET","path":"/api/papers","status":401,"bytes":)"),
            std::string::npos)
      << log;
  // The query string carried "secret", so this shows that the log keeps the path without its
  // query.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST(Serve, SecondServerOnTheSameDataDirectoryFails) {
  TempDir tmp;
  Instance inst(tmp.path());
  auto first = inst.Start();

  // Same data directory, another port.
  json::Value cfg = json::Parse(readFile(inst.config())).value();
  // A port of its own makes sure the second server fails over the data directory and not over the
  // address.
  writeFile(tmp.path() + "/second.json",
            configJSON("127.0.0.1:" + std::to_string(freePort()), kOrigin,
                       cfg.Find("data_dir")->as_string(), cfg.Find("token_sha256")->as_string()));
  RunResult second = run({"--config", "second.json"}, tmp.path());
  EXPECT_EQ(second.status, 1);
  // The message stands alone, without a listening line, so the writer check comes before the
  // server announces its address.
  EXPECT_EQ(second.err, "data directory already has a writer\n");

  // The refused start must not have disturbed the first server or its hold on the directory.
  auto r = exchange(inst.port(), "GET /api/papers HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r) << "the first server stopped answering";
  EXPECT_EQ(r->status, 401);
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(5s), std::optional<int>(0)) << first->err();
}

TEST(Serve, AddressInUse) {
  TempDir tmp;
  Instance inst(tmp.path());
  // The instance is never started here; it only supplies a valid config and a port, which this
  // socket occupies first.
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(inst.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(blocker, 1), 0);

  RunResult r = run({"--config", inst.config()}, tmp.path());
  close(blocker);
  EXPECT_EQ(r.status, 1);
  const std::string first = "Corvanth listening on 127.0.0.1:" + std::to_string(inst.port()) + "\n";
  // The address is announced before it is bound, so the listening line appears even though the
  // bind then fails.
  ASSERT_EQ(r.err.substr(0, first.size()), first);
  std::string rest = r.err.substr(first.size());
  // Only the prefix and the single line are pinned, since the reason that follows comes from the
  // failure itself.
  EXPECT_EQ(rest.rfind("HTTP listener failed: ", 0), 0u) << rest;
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << rest;
}

TEST(Serve, MalformedListenAddressFailsAfterTheListeningLine) {
  TempDir tmp;
  Instance inst(tmp.path());
  json::Value cfg = json::Parse(readFile(inst.config())).value();
  writeFile(inst.config(), configJSON("not-an-address", kOrigin, cfg.Find("data_dir")->as_string(),
                                      cfg.Find("token_sha256")->as_string()));
  RunResult r = run({"--config", inst.config()}, tmp.path());
  EXPECT_EQ(r.status, 1);
  // No syntax check of the address happens while the config is read: it is announced as written
  // and fails only when the listener is opened.
  EXPECT_EQ(r.err.rfind("Corvanth listening on not-an-address\nHTTP listener failed: ", 0), 0u)
      << r.err;
}

// A login POST whose body arrives in two parts keeps a request in progress. It asks for
// "100 Continue", which the server sends once the handler reads the body: so the request
// is known to be in progress (not just sent) when the test reads that answer.
std::string partialLogin(const std::string& token) {
  // The first 10 bytes are "token=" and 4 characters of the token, while Content-Length names the
  // whole body, so the handler keeps waiting for the rest. A caller that finishes the request must
  // send the body from offset 10.
  std::string body = "token=" + token;
  return "POST /login HTTP/1.1\r\nHost: x\r\nOrigin: " + std::string(kOrigin) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nExpect: 100-continue\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10);
}

// Sends the first part of a login and waits until the server's handler is reading its body.
void startPartialLogin(Conn& c, const std::string& token) {
  c.Send(partialLogin(token));
  auto r = c.Read();
  // An assertion in a helper ends only the helper; the calling test records the failure and goes
  // on.
  ASSERT_TRUE(r) << "no answer to the partial login";
  ASSERT_EQ(r->status, 100);
}

TEST(Serve, SigtermLetsARequestInProgressFinish) {
  TempDir tmp;
  Instance inst(tmp.path());
  auto server = inst.Start();
  Conn c(inst.port());
  ASSERT_TRUE(c.ok());
  startPartialLogin(c, inst.token());

  server->Signal(SIGTERM);
  // Gives the server time to act on the signal; a check made at once would also pass for a server
  // that drops the request and is just about to end.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(server->Wait(0ms).has_value()) << "stopped before the request finished";
  server->Signal(SIGTERM);  // a second signal has no further effect
  // New connections must be refused while the old request is still being served.
  EXPECT_FALSE(Conn(inst.port()).ok()) << "the listener stayed open";

  std::string body = "token=" + inst.token();
  // Offset 10 is where partialLogin cut the body.
  c.Send(body.substr(10));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->Header("Location"), "/");
  // With its last request answered the server is expected to end soon, not to wait for the rest of
  // the grace period.
  EXPECT_EQ(server->Wait(5s), std::optional<int>(0)) << server->err();
}

TEST(Serve, GracePeriodEndsABlockedRequest) {
  TempDir tmp;
  Instance inst(tmp.path());
  auto server = inst.Start();
  Conn c(inst.port());
  ASSERT_TRUE(c.ok());
  startPartialLogin(c, inst.token());  // the rest never comes

  auto start = Clock::now();
  server->Signal(SIGTERM);
  std::optional<int> status = server->Wait(15s);
  auto took = Clock::now() - start;
  EXPECT_EQ(status, std::optional<int>(0));
  // The lower bound shows that the blocked request was given its time, the upper one that it was
  // then cut off. Wait allows 15 s, more than the upper bound, so a late stop is measured and not
  // just missed. The exit status is still 0.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 13s);
}

// ---------------------------------------------------------------------------------------
// The request frame on the wire.

class Wire : public ::testing::Test {
 protected:
  // One server serves all tests of this fixture, as starting one costs several process runs. A
  // test must therefore leave nothing behind that another could trip over, and none may stop the
  // server.
  static void SetUpTestSuite() {
    tmp_ = new TempDir();
    inst_ = new Instance(tmp_->path());
    // Ownership passes to the static pointer and ends with the delete in TearDownTestSuite.
    server_ = inst_->Start().release();
  }
  static void TearDownTestSuite() {
    // The order counts: the server must have ended before its directory is removed, and tmp_ goes
    // last because the instance lives in it.
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(10s), std::optional<int>(0)) << server_->err();
    delete server_;
    delete inst_;
    delete tmp_;
  }

  // Count is used beside Header because Header sees only the first field of a name and would miss
  // one sent twice.
  static void expectBaseHeaders(const Response& r) {
    EXPECT_EQ(r.Count("X-Content-Type-Options"), 1u);
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("Referrer-Policy"), "same-origin");
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
    EXPECT_EQ(r.Count("Content-Security-Policy"), 1u);
    EXPECT_EQ(r.Header("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(r.Header("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_NE(r.Header("Permissions-Policy").find("camera=()"), std::string::npos);
    // HTML pages carry a policy with a nonce, which NonceDiffersPerPage checks; any other answer
    // must have this fixed one.
    if (r.Header("Content-Type").rfind("text/html", 0) != 0) {
      EXPECT_EQ(r.Header("Content-Security-Policy"),
                "default-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
    }
  }

  static std::string errorOf(const Response& r) {
    Result<json::Value> v = json::Parse(r.body);
    // An answer without an error member returns its body in the text, so the failed comparison
    // shows what the server sent.
    if (!v.ok() || v->Find("error") == nullptr) return "<no error body: " + r.body + ">";
    return v->Find("error")->as_string();
  }

  static inline TempDir* tmp_ = nullptr;
  static inline Instance* inst_ = nullptr;
  static inline Child* server_ = nullptr;
};

TEST_F(Wire, EveryAnswerCarriesTheBaseHeaders) {
  // The session cookie carries the token itself. The string ends with its own line break, so a row
  // adds just one more to close the header block.
  const std::string cookie = "Cookie: crv_session=" + inst_->token() + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string error;  // error message, or Location for 303
    bool head = false;
  } cases[] = {
      {"401", "GET /api/papers HTTP/1.1\r\nHost: x\r\n\r\n", 401, "Authentication required"},
      {"303", "GET / HTTP/1.1\r\nHost: x\r\nAccept: text/html\r\n\r\n", 303, "/login"},
      {"asset", "GET /_assets/site.css HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
      {"asset HEAD", "HEAD /_assets/reader.js HTTP/1.1\r\nHost: x\r\n\r\n", 200, "", true},
      {"asset 404", "GET /_assets/login.html HTTP/1.1\r\nHost: x\r\n\r\n", 404, "Asset not found"},
      {"login page", "GET /login HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
      {"endpoint 404", "GET /api/nothing HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n", 404,
       "Endpoint not found"},
      {"405", "PUT /api/papers HTTP/1.1\r\nHost: x\r\n" + cookie + "Content-Length: 0\r\n\r\n", 405,
       "Method not allowed; publications are append-only"},
      {"backslash", "GET /%5C HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Invalid path"},
      {"NUL", "GET /a%00 HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Invalid path"},
      // Refused by the HTTP layer before the frame sees them.
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Invalid path"},
      {"header block over 16 KiB",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(17000, 'p') + "\r\n\r\n", 431, ""},
      {"malformed request line", "GARBAGE\r\n\r\n", 400, ""},
      {"no Host", "GET /login HTTP/1.1\r\n\r\n", 400, "Missing or repeated Host header"},
      {"Host twice", "GET /login HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400,
       "Missing or repeated Host header"},
  };
  // A row with an empty error text leaves the message unchecked, and for 303 that member is the
  // expected Location. The base headers are required even of requests refused before they reach a
  // handler.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Response> r = exchange(inst_->port(), c.request, c.head);
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, c.status);
    expectBaseHeaders(*r);
    if (c.status == 303) {
      EXPECT_EQ(r->Header("Location"), c.error);
    } else if (c.status >= 400) {
      EXPECT_EQ(r->Header("Content-Type"), "application/json; charset=utf-8");
      if (!c.error.empty()) {
        EXPECT_EQ(errorOf(*r), c.error);
      }
    }
    // Holds for every row, the 405 one included: no Allow field is sent.
    EXPECT_EQ(r->Count("Allow"), 0u);
  }
}

TEST_F(Wire, LoginThenUseTheCookieThenLogout) {
  const std::string body = "token=" + inst_->token();
  std::optional<Response> login = exchange(
      inst_->port(), "POST /login HTTP/1.1\r\nHost: x\r\nOrigin: " + std::string(kOrigin) +
                         "\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                         "Content-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  EXPECT_EQ(login->Header("Location"), "/");
  // 604800 seconds are 7 days: 7 × 24 × 3600.
  EXPECT_EQ(login->Header("Set-Cookie"), "crv_session=" + inst_->token() +
                                             "; Path=/; Max-Age=604800; HttpOnly; SameSite=Strict");
  expectBaseHeaders(*login);

  const std::string cookie = "Cookie: crv_session=" + inst_->token() + "\r\n";
  std::optional<Response> in =
      exchange(inst_->port(), "GET /api/nothing HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n");
  ASSERT_TRUE(in);
  // 404 and not 401 is the proof that the cookie was accepted, since without it a request below
  // /api is answered with 401.
  EXPECT_EQ(in->status, 404);

  std::optional<Response> out = exchange(
      inst_->port(), "POST /logout HTTP/1.1\r\nHost: x\r\nOrigin: " + std::string(kOrigin) +
                         "\r\n" + cookie + "Content-Length: 0\r\n\r\n");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  EXPECT_EQ(out->Header("Location"), "/login");
  // Max-Age=0 makes the browser drop the cookie; Path must equal that of the login, or the old
  // cookie would stay.
  EXPECT_EQ(out->Header("Set-Cookie"),
            "crv_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
}

TEST_F(Wire, LoginFormRefusedBeforeTheBodyGetsNoContinue) {
  // A client that waits for 100 Continue is answered at once when the Origin is wrong.
  Conn c(inst_->port());
  ASSERT_TRUE(c.ok());
  // The 70 announced bytes are never sent. Had the server asked for them, Read would return the
  // 100 answer and the status check below would fail.
  c.Send(
      "POST /login HTTP/1.1\r\nHost: x\r\nOrigin: http://evil.test\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nExpect: 100-continue\r\n"
      "Content-Length: 70\r\n\r\n");
  std::optional<Response> r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(errorOf(*r), "The configured Origin is required");
}

TEST_F(Wire, NonceDiffersPerPage) {
  std::string first, second;
  for (std::string* csp : {&first, &second}) {
    std::optional<Response> r = exchange(inst_->port(), "GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("Content-Type"), "text/html; charset=utf-8");
    *csp = r->Header("Content-Security-Policy");
    EXPECT_EQ(csp->rfind("default-src 'none'; script-src 'nonce-", 0), 0u) << *csp;
  }
  // Both policies begin alike up to the nonce, so a nonce used twice in otherwise equal policies
  // fails here.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace crv::cmd
