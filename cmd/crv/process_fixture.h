// Test helpers: temporary directories, child processes with their own environment, and a
// fresh crv-server instance on a loopback port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/json/json.h"

namespace crv::client::test_support {

using namespace std::chrono_literals;

// The build must define CRV_BINARY_DIR as a string literal, because it is joined to the literal
// after it at compile time.
inline const std::string kCrv = CRV_BINARY_DIR "/cmd/crv/crv";
inline const std::string kServer = CRV_BINARY_DIR "/cmd/crv-server/crv-server";

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a mutable
    // string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "crv-client-XXXXXX").string();
    path_ = std::filesystem::canonical(mkdtemp(tmpl.data())).string();
  }
  ~TempDir() {
    // The error code keeps remove_all from throwing out of the destructor; a directory that cannot
    // be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the directory while the other object still names it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Plain text joining, so an absolute `rel` stays inside the directory, unlike with
  // std::filesystem::path, where it would replace the left side.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Creates missing parent directories and replaces existing content. The chmod after the close
// gives exactly `mode`, whatever the umask or the mode of an existing file.
inline void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  out.close();
  ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check separately.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct RunResult {
  // Stays -1 when no child was started; otherwise the exit code, or 128 plus the number of the
  // signal that ended the child.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `binary` with `args` in `cwd`, the environment of this process plus `env`, and
// collects its output. Ends it with SIGKILL after `limit`.
inline RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                            const std::string& cwd,
                            const std::map<std::string, std::string>& env = {},
                            std::chrono::milliseconds limit = 60s) {
  int out[2], err[2];
  RunResult r;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies, so 1 and 2 survive execv while the original pipe
    // ends close by themselves.
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // Set after the fork, so only the child's environment changes; an entry of `env` replaces an
    // inherited one of the same name.
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and 127 is the shell's status for a command not found.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report end of file and the loop would
  // run until the deadline.
  close(out[1]);
  close(err[1]);
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool open[2] = {true, true};
  int fds[2] = {out[0], err[0]};
  while (open[0] || open[1]) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    // poll ignores a negative descriptor, so a stream that has ended cannot keep waking the loop
    // while the other is still open.
    pollfd p[2] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
    // The 100 ms timeout brings a silent child back to the deadline check.
    if (poll(p, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hangup without data must be read too, since the read returning 0 is what marks the
      // stream as ended.
      if ((p[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buf[8192];
      ssize_t n = read(fds[i], buf, sizeof buf);
      if (n <= 0) {
        open[i] = false;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // An exit with 3 gives 3; a child ended by SIGKILL (9) at the deadline gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Runs `binary` with a pseudo-terminal as its standard input, output and error; everything
// it writes is collected in `out`.
inline RunResult RunInTerminal(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& cwd, std::chrono::milliseconds limit = 60s) {
  RunResult r;
  int master = -1;
  // The child gets the terminal as descriptors 0, 1 and 2, so its isatty checks succeed. Both
  // output streams arrive mixed in `out`, `err` stays empty, and the terminal by default turns
  // each "\n" into "\r\n".
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[8192];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 here, which asks the kernel to pick an unused port; getsockname then reads
  // back which one it was.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Closed before returning because the server has to bind the port itself; nothing holds it in
  // between.
  close(fd);
  return ntohs(addr.sin_port);
}

// One connection attempt, closed at once; Start uses it to learn whether the server is listening
// yet.
inline bool CanConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A fresh instance made by `crv-server --init`, served on a loopback port until destroyed.
class ServerInstance {
 public:
  // The port is chosen first because --init needs the origin that contains it. A failure leaves
  // its text in error_ instead of throwing, so a test should check error() before using the
  // instance.
  ServerInstance() {
    port_ = FreePort();
    const std::string inst = dir_ / "instance";
    RunResult init = RunProcess(kServer, {"--init", inst, "--origin", Origin()}, dir_.path());
    if (init.status != 0) {
      error_ = "init failed: " + init.err;
      return;
    }
    // Listen on the chosen port instead of the default.
    const std::string config_path = inst + "/server.json";
    json::Value config = json::Parse(ReadFile(config_path)).value();
    config.as_object()["listen"] = "127.0.0.1:" + std::to_string(port_);
    ::unlink(config_path.c_str());
    // The old file is unlinked first, so this creates a new one whatever mode --init gave the old.
    WriteFile(config_path, json::Serialize(config, json::Style::kIndented).value(), 0600);
    client_json_ = inst + "/client.json";
    token_ = std::string(json::Parse(ReadFile(client_json_))->Find("token")->StringOr(""));
    config_path_ = config_path;
    // Comes last, since the child reads config_path_ and the wait uses port_.
    Start();
  }
  // Runs before the members are destroyed, so the server has ended by the time dir_ deletes its
  // files.
  ~ServerInstance() { Stop(SIGTERM); }

  // Starts the server (again) and waits until it accepts connections.
  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      // The server's output is discarded so that it does not mix with the test's own.
      dup2(null, 1);
      dup2(null, 2);
      execl(kServer.c_str(), kServer.c_str(), "--config", config_path_.c_str(), nullptr);
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Tries every 50 ms for up to 30 seconds. On a timeout pid_ keeps its value, so Stop still
    // ends the process.
    while (!CanConnect(port_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        error_ = "server did not start";
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  // Ends the server with `sig` and waits for it.
  void Stop(int sig) {
    // The guard makes a second Stop do nothing and keeps -1 away from kill, which would take it as
    // every process the user may signal. A test can therefore Stop, Start again on the same port
    // and data, and leave the last Stop to the destructor.
    if (pid_ > 0) {
      kill(pid_, sig);
      int st;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }
  // The instance directory that --init made (server.json, client.json, the data).
  std::string InstanceDir() const { return dir_ / "instance"; }
  ServerInstance(const ServerInstance&) = delete;
  ServerInstance& operator=(const ServerInstance&) = delete;

  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& client_json() const { return client_json_; }
  const std::string& token() const { return token_; }

 private:
  // Declared first, so it exists before the constructor body uses it and is destroyed after the
  // other members.
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string client_json_;
  std::string config_path_;
  std::string token_;
  // Empty unless --init failed or the server did not accept connections in time.
  std::string error_;
};

// A client.json for `url` in `dir`, private, with the given token and timeout.
inline std::string WriteClientJson(const std::string& dir, const std::string& url,
                                   const std::string& token, int timeout = 30,
                                   const std::string& name = "client.json") {
  json::Writer w(json::Style::kIndented);
  w.BeginObject();
  w.Key("server_url").String(url);
  w.Key("timeout").Int(timeout);
  w.Key("token").String(token);
  w.EndObject();
  std::string path = dir + "/" + name;
  ::unlink(path.c_str());
  // The unlink before it lets a repeated call with the same `name` replace the earlier file
  // instead of writing through it.
  WriteFile(path, std::move(w).Finish().value(), 0600);
  return path;
}

}  // namespace crv::client::test_support
