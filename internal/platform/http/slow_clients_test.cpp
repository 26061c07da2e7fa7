// A server at a low limit on open descriptors, facing many clients that send their bodies
// slowly. The server runs in a child process of its own: the descriptor limit and the
// thread count belong to the process, and the clients' own descriptors must not count.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/http/http.h"
#include "internal/platform/http/raw_client_testing.h"

namespace crv::http {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing_util::RawClient;

constexpr rlim_t kDescriptors = 128;
constexpr size_t kCap = kDescriptors / 4 * 3;  // the connection cap the server derives: 96
constexpr size_t kPoliteRefusals = kCap / 8;   // refusals answered at once: 12
constexpr auto kShortLimit = std::chrono::seconds(8);

// Runs a server in a child process under the descriptor limit; the child ends with the test.
class ChildServer {
 public:
  ChildServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = kDescriptors;
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
      ServerOptions o;
      o.min_workers = 1;
      o.max_workers = 4;
      o.read_header_timeout = kShortLimit;
      o.body_preread_timeout = kShortLimit;
      Server server(
          [](Request& r, ResponseWriter& w) {
            Result<std::string> body = r.body.ReadAll(4096);
            w.Write(r.method + " " + r.path + " " + std::to_string(body.ok() ? body->size() : 0));
          },
          o);
      (void)server.ListenAndServe("127.0.0.1:0", [&](std::string bound) {
        std::string port = bound.substr(bound.rfind(':') + 1) + "\n";
        (void)!::write(fds[1], port.data(), port.size());
        ::close(fds[1]);
      });
      ::_exit(1);
    }
    ::close(fds[1]);
    std::string text;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') text += c;
    ::close(fds[0]);
    port_ = text.empty() ? 0 : std::stoi(text);
  }
  ~ChildServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

  // Threads of the server process now.
  int Threads() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(SlowClientsTest, SlowBodiesHoldNoThreadAndConnectionsBeyondTheCapAreRefused) {
  constexpr size_t kSlow = 80;
  constexpr size_t kExtra = kCap - kSlow + 10;  // 10 beyond the cap
  static_assert(kExtra - (kCap - kSlow) <= kPoliteRefusals);
  ChildServer server;
  ASSERT_GT(server.port(), 0);

  // Login forms that announce 4,000 bytes and send one.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (size_t i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->Send("POST /login HTTP/1.1\r\nHost: t\r\nContent-Length: 4000\r\n\r\nt");
  }

  // Connections are accepted in order, so once this is answered every slow one is being read.
  const Clock::time_point start = Clock::now();
  {
    RawClient page(server.port());
    page.Send("GET /page HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    RawClient::Response r = page.ReadResponse(false, milliseconds(5000));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "GET /page 0");
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
    EXPECT_TRUE(page.ClosedWithin(milliseconds(3000)));  // and its place is free again
  }
  // The I/O thread, the serving thread and the workers; no thread per waiting body.
  EXPECT_LE(server.Threads(), 8);

  // Beyond the cap, connections are told so at once.
  std::vector<std::unique_ptr<RawClient>> extra;
  for (size_t i = 0; i < kExtra; ++i) {
    extra.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(extra.back()->connected());
  }
  const Clock::time_point wait_end = Clock::now() + milliseconds(3000);
  size_t refused = 0;
  for (auto& c : extra) {
    auto left = std::chrono::duration_cast<milliseconds>(wait_end - Clock::now());
    if (!c->WaitReadable(std::max(left, milliseconds(0)))) continue;
    RawClient::Response r = c->ReadResponse(false, milliseconds(1000));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_EQ(r.body, "Too many connections\n");
    ++refused;
  }
  EXPECT_EQ(refused, kExtra - (kCap - kSlow));

  // The slow bodies are cut at the short limit, each with an answer saying so.
  size_t timed_out = 0;
  for (auto& c : slow) {
    RawClient::Response r = c->ReadResponse(false, kShortLimit + milliseconds(5000));
    if (r.status == 408 && c->ClosedWithin(milliseconds(3000))) ++timed_out;
  }
  EXPECT_EQ(timed_out, kSlow);
}

}  // namespace
}  // namespace crv::http
