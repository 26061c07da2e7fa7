/*
 * Checks the access log at two levels: the text of a single entry in the common and JSON forms,
 * and a log opened on a real file. The fixture gives each file test its own temporary directory; a
 * test writes entries directly or through a wrapped handler, then flushes or destroys the log, and
 * only after that reads the file back, because lines wait in memory until then. One fixed time
 * point is shared, so expected lines can be written out byte for byte.
 */
#include "internal/server/access_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace crv::server {
namespace {

namespace fs = std::filesystem;

class LogFile : public ::testing::Test {
 protected:
  // mkdtemp overwrites the trailing X characters in place, so it needs the writable buffer of
  // `tmpl`, and `dir` is copied only after it has succeeded.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "crv-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    path = dir + "/access.log";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Reads the file from the start on each call, so it shows what has reached the file and not what
  // the log still holds; a missing file reads as an empty string.
  std::string contents() const {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // A failed open is recorded as a test failure with the log's own message, and the caller gets
  // null.
  std::unique_ptr<AccessLog> open(std::string_view format) {
    auto log = AccessLog::Open(path, format);
    EXPECT_TRUE(log.ok()) << log.message();
    return log.ok() ? std::move(*log) : nullptr;
  }

  std::string dir, path;
};

// 2026-12-17T16:20:12.104Z
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797524412104));

// The target is cut at its `?`, so the token never shows, while `%20` stays encoded as it was
// sent. The 104 milliseconds of kWhen appear in the JSON form only; the common form stops at whole
// seconds.
TEST(AccessLogLine, Forms) {
  const AccessLog::Entry e{.time = kWhen,
                           .remote = "127.0.0.1:50412",
                           .method = "GET",
                           .target = "/crv/a%20b.html?token=secret&x=1",
                           .status = 200,
                           .bytes = 5120,
                           .duration = std::chrono::microseconds(412)};
  EXPECT_EQ(
      AccessLog::Line(AccessLog::Format::kCommon, e),
      "127.0.0.1:50412 - - [17/Dec/2026:16:20:12 +0000] \"GET /crv/a%20b.html\" 200 5120 412us\n");
  EXPECT_EQ(
      AccessLog::Line(AccessLog::Format::kJson, e),
      "{\"time\":\"2026-12-17T16:20:12.104Z\",\"remote\":\"127.0.0.1:50412\",\"method\":\"GET\","
      "\"path\":\"/crv/a%20b.html\",\"status\":200,\"bytes\":5120,\"duration_us\":412}\n");
}

// Whatever bytes a client puts in the method or target, a line stays one line of ASCII
// that neither form's quoting can be broken out of.
TEST(AccessLogLine, HostileBytesAreEscaped) {
  // The target holds a quote, a backslash, a newline, a control byte and a two-byte UTF-8
  // character. Each of these bytes comes out as \x and two hex digits, the newline as \x0a, and
  // `?q` is dropped.
  const AccessLog::Entry e{.time = kWhen,
                           .remote = "[::1]:1",
                           .method = "G\"T",
                           .target = "/a\"b\\c\n\x01\xc3\xa9?q",
                           .status = 404,
                           .bytes = 0,
                           .duration = {}};
  EXPECT_EQ(AccessLog::Line(AccessLog::Format::kCommon, e),
            "[::1]:1 - - [17/Dec/2026:16:20:12 +0000] \"G\\x22T "
            "/a\\x22b\\x5cc\\x0a\\x01\\xc3\\xa9\" 404 0 0us\n");
  EXPECT_EQ(AccessLog::Line(AccessLog::Format::kJson, e),
            "{\"time\":\"2026-12-17T16:20:12.104Z\",\"remote\":\"[::1]:1\",\"method\":\"G\\x22T\","
            "\"path\":\"/"
            "a\\x22b\\x5cc\\x0a\\x01\\xc3\\xa9\",\"status\":404,\"bytes\":0,\"duration_us\":0}\n");
}

TEST(AccessLogOpen, Errors) {
  EXPECT_EQ(AccessLog::Open("stderr", "xml").message(), "access_log_format must be common or json");
  // The empty format is accepted here, so the error that comes back is the one from opening the
  // file.
  EXPECT_EQ(AccessLog::Open("/nonexistent-dir/x.log", "").status(),
            Status::FromErrno(ENOENT, "open /nonexistent-dir/x.log"));
}

// Lines gather in memory; Flush writes them, and so does closing the log.
TEST_F(LogFile, BatchedUntilFlushOrClose) {
  auto log = open("common");
  // Bytes and duration are left at their defaults, which print as `0 0us`.
  const AccessLog::Entry e{
      .time = kWhen, .remote = "r", .method = "GET", .target = "/", .status = 200};
  const std::string line = "r - - [17/Dec/2026:16:20:12 +0000] \"GET /\" 200 0 0us\n";
  log->Write(e);
  log->Flush();
  EXPECT_EQ(contents(), line);
  log->Write(e);
  log->Write(e);
  // Destroying the log has to write the two lines still pending; no Flush comes before it.
  log.reset();
  EXPECT_EQ(contents(), line + line + line);
}

TEST_F(LogFile, CreatedPrivateAndAppended) {
  { std::ofstream(path) << "earlier\n"; }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  // The log is a temporary, destroyed at the end of this statement, so its line is in the file
  // before the next one reads it. The empty format gives the common form.
  open("")->Write({.time = kWhen, .remote = "r", .method = "GET", .target = "/", .status = 200});
  EXPECT_EQ(contents(), "earlier\nr - - [17/Dec/2026:16:20:12 +0000] \"GET /\" 200 0 0us\n");

  fs::remove(path);
  open("json");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::remove(path);
  // The link points at a name that does not exist. Opening must fail instead of creating the
  // target through the link, which the second check confirms.
  fs::create_symlink(dir + "/elsewhere", path);
  EXPECT_FALSE(AccessLog::Open(path, "").ok());
  EXPECT_FALSE(fs::exists(dir + "/elsewhere"));
}

// What a wrapped handler logs: status and body size as answered, HEAD without bytes, an
// abandoned or throwing handler as status 0; never a header, a cookie, the query or the body.
TEST_F(LogFile, WrappedHandler) {
  auto log = open("common");
  struct Case {
    const char* method;
    const char* target;
    std::function<void(http::ResponseWriter&)> answer;
    const char* want;  // the line from the closing quote of the request on
  } cases[] = {
      {"GET", "/crv/x.html?sig=abc", [](http::ResponseWriter& w) { w.Write("12345"); },
       "\" 200 5 "},
      {"HEAD", "/crv/x.html", [](http::ResponseWriter& w) { w.Write("12345"); }, "\" 200 0 "},
      {"POST", "/login", [](http::ResponseWriter& w) { w.WriteHeader(303); }, "\" 303 0 "},
      {"GET", "/api/x", [](http::ResponseWriter& w) { w.Abandon(); }, "\" 0 0 "},
      {"GET", "/boom", [](http::ResponseWriter&) { throw std::runtime_error("x"); }, "\" 0 0 "},
  };
  for (const Case& c : cases) {
    // The log stays open across the cases; emptying the file leaves only this case's line for the
    // checks below.
    fs::resize_file(path, 0);
    http::Request r;
    r.method = c.method;
    r.target = c.target;
    // Without a `?`, find gives npos and substr keeps the whole target.
    r.path = std::string(c.target).substr(0, std::string(c.target).find('?'));
    r.remote_address = "10.0.0.7:4000";
    r.headers.Add("Authorization", "Bearer TOKENTOKENTOKEN");
    r.headers.Add("Cookie", "crv_session=COOKIECOOKIE");
    http::ResponseWriter w;
    auto handler = log->Wrap([&c](http::Request&, http::ResponseWriter& w) { c.answer(w); });
    // The exception of the /boom case may leave the wrapper; it is caught here so that the line it
    // left can still be checked.
    try {
      handler(r, w);
    } catch (const std::runtime_error&) {
    }
    log->Flush();
    const std::string line = contents();
    SCOPED_TRACE(line);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_NE(line.find("10.0.0.7:4000 - - ["), std::string::npos);
    // For the first case this looks for `"GET /crv/x.html" 200 5 `; the closing space keeps 5 from
    // matching a longer number.
    EXPECT_NE(line.find(std::string("\"") + c.method + " " + r.path + c.want), std::string::npos);
    for (const char* secret : {"TOKEN", "COOKIE", "sig=", "?"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(LogFile, ProtocolErrorsAreLogged) {
  auto log = open("json");
  http::ResponseWriter w;
  // A protocol error comes without a request, so remote, method and path are logged as `-`; the 9
  // bytes are the length of `too large`.
  log->WrapProtocolError([](int status, std::string_view message, http::ResponseWriter& w) {
    w.WriteHeader(status);
    w.Write(message);
  })(431, "too large", w);
  log->Flush();
  const std::string line = contents();
  EXPECT_NE(line.find(R"("remote":"-","method":"-","path":"-","status":431,"bytes":9,)"),
            std::string::npos)
      << line;
}

TEST_F(LogFile, ConcurrentLinesDoNotInterleave) {
  auto log = open("common");
  std::vector<std::thread> threads;
  // Each line is 353 bytes with its newline, so the 1600 lines come to more than half a megabyte.
  const std::string target = "/" + std::string(300, 'p');
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        log->Write(
            {.time = kWhen, .remote = "r", .method = "GET", .target = target, .status = 200});
      }
    });
  }
  for (auto& t : threads) t.join();
  log->Flush();
  std::istringstream in(contents());
  const std::string want = "r - - [17/Dec/2026:16:20:12 +0000] \"GET " + target + "\" 200 0 0us";
  int lines = 0;
  // Comparing whole lines catches torn or mixed ones; the count, 8 threads times 200, catches lost
  // ones.
  for (std::string line; std::getline(in, line); ++lines) ASSERT_EQ(line, want);
  EXPECT_EQ(lines, 1600);
}

}  // namespace
}  // namespace crv::server
