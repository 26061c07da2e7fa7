/*
 * Checks the server configuration from both ends: files written by hand go through LoadConfig, and
 * instances laid out by Init are read back, loaded and handed to Server::New. Tests that touch the
 * disk work in a temporary directory that is removed when its scope ends. Errors are mostly
 * compared as whole texts, so rewording a message in the server means changing it here too. A data
 * directory takes one open server at a time, so loops that reuse one call Close before the next
 * round. The working directory and the random failure switch belong to the whole process and are
 * put back straight after use.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/json/json.h"
#include "internal/server/server.h"

namespace crv::server {
namespace {

// Owns one fresh directory for the length of a scope and deletes it with its contents. Servers
// opened on a path below it should be gone before it is.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string
    // and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "crv-config-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw a filesystem error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Replaces the file's contents and then sets the mode on the open descriptor. The mode given to
// open is cut by the umask and ignored for a file that exists: under umask 077 a requested 0640
// would become 0600, and the case meant to be refused would load. Modes such as 0400 or 0000 still
// work, because the descriptor was opened for writing before they took effect.
void writeFile(const std::string& path, const std::string& data, mode_t mode = 0600) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

// Binary mode keeps the bytes as they are for the exact comparisons in the Init test. A file that
// cannot be opened gives an empty string, not a failure.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Uses lstat, so a symlink would be judged by itself and not by its target. The mask drops the
// file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700 also proves
// those are clear.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Written out again here and not shared with the loader, so that a change of wording there shows
// up as a failing test.
constexpr char kPrivate[] = "server config must be a private regular file (chmod 600)";
constexpr char kOwner[] = "server config must belong to the current user and be private";
constexpr char kInvalid[] = "cannot read valid server config";

// Any group or other permission bit is enough to refuse a file, even execute alone as in 0610,
// while a file its owner can only read is fine. The link is refused although its target would load
// by itself.
TEST(LoadConfig, FileChecks) {
  TempDir dir;
  const std::string good = R"({"listen":"127.0.0.1:9000","data_dir":"/d"})";
  writeFile(dir / "target.json", good);
  ASSERT_EQ(::symlink((dir / "target.json").c_str(), (dir / "link.json").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "subdir").c_str(), 0700), 0);
  struct Case {
    const char* name;
    mode_t mode;       // 0: the entry is made below, not written
    std::string want;  // empty: accepted
  } cases[] = {
      {"0600", 0600, ""},       {"0400", 0400, ""},
      {"0640", 0640, kPrivate}, {"0604", 0604, kPrivate},
      {"0610", 0610, kPrivate}, {"link.json", 0, kPrivate},  // a link to a private file
      {"subdir", 0, kPrivate},  {"missing.json", 0, kPrivate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    // Rows with mode 0 skip this: the link and the directory already exist, and missing.json has
    // to stay absent.
    if (c.mode != 0) writeFile(path, good, c.mode);
    Result<Config> got = LoadConfig(path);
    if (c.want.empty()) {
      ASSERT_TRUE(got.ok()) << got.message();
      EXPECT_EQ(got->Listen, "127.0.0.1:9000");
      EXPECT_EQ(got->DataDir, "/d");
    } else {
      EXPECT_FALSE(got.ok());
      EXPECT_EQ(got.message(), c.want);
    }
  }
}

// Covers the text and integer members together. Member names match in any case, null leaves the
// number at 0, and a quoted "3600" is an error and not converted.
TEST(LoadConfig, VerificationMembers) {
  TempDir dir;
  struct Case {
    const char* json;
    std::string verification;
    int64_t seconds;
    bool ok;
  } cases[] = {
      {R"({"data_dir":"/d"})", "", 0, true},
      {R"({"verification":"on-change","full_verification_seconds":3600})", "on-change", 3600, true},
      {R"({"Verification":"every-read","full_verification_seconds":null})", "every-read", 0, true},
      {R"({"verification":true})", "", 0, false},
      {R"({"full_verification_seconds":"3600"})", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    writeFile(dir / "server.json", c.json);
    Result<Config> got = LoadConfig(dir / "server.json");
    if (!c.ok) {
      // Decoding problems share one text, so a failing row needs no expected message of its own.
      EXPECT_EQ(got.message(), kInvalid);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->Verification, c.verification);
    EXPECT_EQ(got->FullVerificationSeconds, c.seconds);
  }
}

// Only a JSON true or false is taken: the text "true", the number 1 and an object are all errors.
// In the fourth row the later null does not reset the flag, so the true set by the earlier
// spelling of the same member remains.
TEST(LoadConfig, ReaderExtrasMember) {
  TempDir dir;
  struct Case {
    const char* json;
    bool ok, extras;
  } cases[] = {
      {R"({"data_dir":"/d"})", true, false},
      {R"({"reader_extras":true})", true, true},
      {R"({"reader_extras":false})", true, false},
      {R"({"Reader_Extras":true,"reader_extras":null})", true, true},
      {R"({"reader_extras":"true"})", false, false},
      {R"({"reader_extras":1})", false, false},
      {R"({"reader_extras":{}})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    writeFile(dir / "server.json", c.json);
    Result<Config> got = LoadConfig(dir / "server.json");
    if (!c.ok) {
      EXPECT_EQ(got.message(), kInvalid);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->ReaderExtras, c.extras);
  }
}

TEST(LoadConfig, UnreadableFileCannotBeOpened) {
  // Root passes permission checks, so the open would succeed and this error could not arise.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens a file of mode 0000";
  TempDir dir;
  writeFile(dir / "server.json", "{}", 0000);
  EXPECT_EQ(LoadConfig(dir / "server.json").message(), "cannot open server config");
}

// The file keeps mode 0600, so it is the owner and not the permissions that gets it refused.
TEST(LoadConfig, FileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TempDir dir;
  writeFile(dir / "server.json", "{}");
  // Any user id other than the current one would do. Only root may normally give a file away,
  // hence the skip above.
  ASSERT_EQ(::chown((dir / "server.json").c_str(), 65534, 65534), 0);
  EXPECT_EQ(LoadConfig(dir / "server.json").message(), kOwner);
}

// Tests both sides of the limit with documents that are valid JSON, so that size is the only thing
// that can differ.
TEST(LoadConfig, SizeLimit) {
  TempDir dir;
  constexpr size_t kMiB = 1 << 20;
  std::string head = R"({"listen":"a")";
  // The head is 13 characters and the closing brace 1, so 1048562 spaces bring the total to
  // exactly 1048576.
  std::string exact = head + std::string(kMiB - head.size() - 1, ' ') + "}";
  ASSERT_EQ(exact.size(), kMiB);
  writeFile(dir / "exact.json", exact);
  Result<Config> got = LoadConfig(dir / "exact.json");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->Listen, "a");

  // One space more than before, which makes 1048577 bytes.
  writeFile(dir / "over.json", head + std::string(kMiB - head.size(), ' ') + "}");
  EXPECT_EQ(LoadConfig(dir / "over.json").message(), "server config exceeds size limit");
}

// Pins down what the decoder forgives and what it does not. The expected Config values are filled
// by position (listen, origin, data directory, token digest, assets directory), so reordering
// those members of Config would break the rows. The duplicate row spells the name in two cases and
// still counts as one member, with "b" replacing "a".
TEST(LoadConfig, LenientJSON) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    Config want;
  } cases[] = {
      {"capitalised member", R"({"Listen":"h:1"})", true, {"h:1", "", "", "", ""}},
      {"extra member", R"({"debug":true,"origin":"http://x"})", true, {"", "http://x", "", "", ""}},
      {"last duplicate wins", R"({"data_dir":"a","DATA_DIR":"b"})", true, {"", "", "b", "", ""}},
      {"null leaves empty", R"({"listen":null,"token_sha256":"ab"})", true, {"", "", "", "ab", ""}},
      {"all five",
       R"({"listen":"l","origin":"o","data_dir":"d","token_sha256":"t","assets_dir":"a"})",
       true,
       {"l", "o", "d", "t", "a"}},
      {"number for a text", R"({"listen":8080})", false, {}},
      {"not an object", R"(["listen"])", false, {}},
      {"null document", "null", false, {}},
      {"empty file", "", false, {}},
      {"trailing text", R"({} x)", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "server.json", c.text);
    Result<Config> got = LoadConfig(dir / "server.json");
    // A failing row leaves its expected Config empty, and it is not looked at.
    if (!c.ok) {
      EXPECT_EQ(got.message(), kInvalid);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->Listen, c.want.Listen);
    EXPECT_EQ(got->Origin, c.want.Origin);
    EXPECT_EQ(got->DataDir, c.want.DataDir);
    EXPECT_EQ(got->TokenSHA256, c.want.TokenSHA256);
    EXPECT_EQ(got->AssetsDir, c.want.AssetsDir);
  }
}

TEST(LoadConfig, AccessLogMembers) {
  TempDir dir;
  writeFile(dir / "server.json",
            R"({"listen":"l","access_log":"/var/log/kb","access_log_format":"json"})");
  Result<Config> got = LoadConfig(dir / "server.json");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->AccessLog, "/var/log/kb");
  EXPECT_EQ(got->AccessLogFormat, "json");
  // Overwrites the first file, so the second load shows that nothing carries over from the earlier
  // result.
  writeFile(dir / "server.json", R"({"listen":"l"})");
  got = LoadConfig(dir / "server.json");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->AccessLog, "");  // off unless asked for
}

TEST(ConfigString, ShowsOnlyListenAndDataDir) {
  // The origin, digest and assets directory are filled in on purpose: comparing the whole text
  // proves that none of them leaks into it.
  Config c{"127.0.0.1:8080", "https://kb.example", "/srv/kb/data", std::string(64, 'f'), "/assets"};
  EXPECT_EQ(c.String(), "listen=127.0.0.1:8080 data_dir=/srv/kb/data");
}

// Runs `fn` with the working directory set to `dir`.
template <typename Fn>
void inDir(const std::string& dir, Fn fn) {
  // The working directory is shared by the whole process, so it is saved and restored around the
  // call. A failed ASSERT inside a lambda returns from that lambda only, so the restore still
  // happens.
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  fn();
  std::filesystem::current_path(old);
}

// Follows one instance from creation to a running server: layout and modes, the token and its
// digest, the exact file contents, then loading and opening.
TEST(Init, LaysOutAPrivateInstance) {
  TempDir dir;
  // The relative path has a parent, kb, that does not exist yet, so Init has to create both
  // levels. The origin's final slash is expected to be gone from both files.
  inDir(dir.path(), [] { ASSERT_TRUE(Init("kb/inst", "https://kb.example/").ok()); });
  const std::string inst = dir / "kb/inst";
  EXPECT_EQ(modeOf(inst), 0700u);
  EXPECT_EQ(modeOf(inst + "/server.json"), 0600u);
  EXPECT_EQ(modeOf(inst + "/client.json"), 0600u);
  for (const char* sub : {"data/crv", "data/receipts", "data/.server/sessions"}) {
    EXPECT_TRUE(std::filesystem::is_directory(inst + "/" + sub)) << sub;
  }

  json::Value client = json::Parse(readFile(inst + "/client.json")).value();
  // The plain token is written to client.json; server.json gets only its digest.
  const std::string token = client.Find("token")->as_string();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // The digest is taken over the token's 64 characters as text, not over any decoded form.
  const std::string hash = crypto::Sha256Hex(token);
  // Init was given a relative path, yet data_dir must be absolute with symlinks resolved. Without
  // canonical the comparison would fail where the temporary directory is itself reached through a
  // link.
  const std::string data_dir = std::filesystem::canonical(inst).string() + "/data";

  // Exact bytes: members in order, two-space indent, no final newline, no assets_dir.
  EXPECT_EQ(readFile(inst + "/server.json"),
            "{\n  \"listen\": \"127.0.0.1:8080\",\n  \"origin\": \"https://kb.example\",\n"
            "  \"data_dir\": \"" +
                data_dir + "\",\n  \"token_sha256\": \"" + hash + "\"\n}");
  EXPECT_EQ(readFile(inst + "/client.json"),
            "{\n  \"server_url\": \"https://kb.example\",\n  \"timeout\": 30,\n  \"token\": \"" +
                token + "\"\n}");

  // The configuration loads and builds a server: the writer lock was released.
  Result<Config> config = LoadConfig(inst + "/server.json");
  ASSERT_TRUE(config.ok()) << config.message();
  auto srv = Server::New(config->Listen, config->Origin, config->DataDir, config->TokenSHA256,
                         config->AssetsDir);
  ASSERT_TRUE(srv.ok()) << srv.message();
  // Closes the circle: the token from client.json is accepted by a server that was given only the
  // digest from server.json.
  EXPECT_TRUE((*srv)->validToken(token));
  EXPECT_TRUE((*srv)->Close().ok());
}

TEST(Init, Failures) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "existing").c_str(), 0700), 0);
  writeFile(dir / "file", "");
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  // Anything at the path counts as existing, even a link whose target is missing. The last name
  // lies below a plain file, so it could never be created, and it gets the same message.
  for (const char* name : {"existing", "file", "dangling", "file/below"}) {
    EXPECT_EQ(Init(dir / name, "http://127.0.0.1:8080").message(),
              "init directory must not already exist")
        << name;
  }

  // A bad origin is New's error; the directory made for the instance stays, empty.
  EXPECT_EQ(Init(dir / "bad-origin", "http://h/kb").message(), "origin must be an HTTP(S) origin");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "bad-origin"));

  // A failing random source is reported, and no token is written.
  crypto::SetRandomFailureForTesting(true);
  Status st = Init(dir / "no-random", "http://127.0.0.1:8080");
  // Turned off before the checks, so that a failing expectation cannot leave later tests without
  // random data.
  crypto::SetRandomFailureForTesting(false);
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "no-random/client.json"));
}

TEST(Init, WritesTheListenAddressGiven) {
  TempDir dir;
  ASSERT_TRUE(Init(dir / "inst", "http://127.0.0.1:18437", "127.0.0.1:18437").ok());
  json::Value server = json::Parse(readFile(dir / "inst/server.json")).value();
  EXPECT_EQ(server.Find("listen")->as_string(), "127.0.0.1:18437");
  EXPECT_EQ(server.Find("origin")->as_string(), "http://127.0.0.1:18437");

  // Both host and port are required, and the port must be a whole number from 1 to 65535: 0, 65536
  // and 80x all fail. An IPv6 host needs brackets, so ::1:80 is refused while the bracketed form
  // further down passes.
  for (const char* bad : {"", "8080", "host:", ":8080", "h:0", "h:65536", "h:80x", "::1:80"}) {
    EXPECT_EQ(Init(dir / "bad-listen", "http://127.0.0.1:8080", bad).message(),
              "listen must be host:port")
        << bad;
    // The address is checked before anything is created. That also lets the loop reuse one name,
    // which would otherwise fail as already existing from the second round on.
    EXPECT_FALSE(std::filesystem::exists(dir / "bad-listen")) << bad;
  }
  EXPECT_TRUE(Init(dir / "v6", "http://[::1]:9000", "[::1]:9000").ok());
}

TEST(InitListenNote, OnlyForALoopbackOriginOnAnotherPort) {
  struct Case {
    const char* origin;
    const char* listen;
    bool note;
  } cases[] = {
      {"http://127.0.0.1:18437", "127.0.0.1:8080", true},
      {"http://localhost:18437/", "127.0.0.1:8080", true},
      {"http://[::1]:9000", "[::1]:8080", true},
      {"http://127.0.0.2", "127.0.0.1:8080", true},  // port 80 when not written
      {"http://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", "0.0.0.0:8080", false},  // same port, any address
      {"https://localhost", "127.0.0.1:443", false},
      {"https://kb.example", "127.0.0.1:8080", false},  // a proxy may sit in between
      {"http://10.0.0.5:9000", "127.0.0.1:8080", false},
  };
  for (const Case& c : cases) {
    const std::string note = InitListenNote(c.origin, c.listen);
    EXPECT_EQ(!note.empty(), c.note) << c.origin << " " << c.listen << ": " << note;
    if (c.note) {
      // The note has to quote both addresses as they were given, including a final slash in the
      // origin.
      EXPECT_NE(note.find(c.origin), std::string::npos) << note;
      EXPECT_NE(note.find(c.listen), std::string::npos) << note;
    }
  }
}

// GoogleTest builds a new fixture for each test, so every one starts with an empty directory. As a
// member, it also outlives the servers a test body holds in local variables.
class NewTest : public ::testing::Test {
 protected:
  Result<std::unique_ptr<Server>> make(std::string_view origin, std::string_view hash,
                                       std::string_view data, std::string_view assets = "") {
    return Server::New("127.0.0.1:8080", origin, data, hash, assets);
  }
  TempDir dir;
  // Passes as a digest because it is 64 hex digits; no token in these tests has to match it.
  const std::string hash = std::string(64, 'a');
};

// Fixes the order of the checks as well as their texts: origin, then digest, then data_dir. The
// row with the ftp origin is wrong in all three and must report the origin, and the one with an
// empty digest and no data_dir must report the digest.
TEST_F(NewTest, Checks) {
  const std::string data = dir / "data";
  writeFile(dir / "afile", "");
  struct Case {
    const char* name;
    std::string origin, hash, data, assets;
    std::string want;
  } cases[] = {
      {"origin with path", "http://127.0.0.1:8080/kb", hash, data, "",
       "origin must be an HTTP(S) origin"},
      {"ftp", "ftp://127.0.0.1", hash, data, "", "origin must be an HTTP(S) origin"},
      {"origin checked first", "ftp://x", "zz", "", "", "origin must be an HTTP(S) origin"},
      {"63 digits", "http://h", std::string(63, 'a'), data, "",
       "token_sha256 must be a SHA-256 hex digest"},
      {"a g", "http://h", std::string(63, 'a') + "g", data, "",
       "token_sha256 must be a SHA-256 hex digest"},
      {"66 digits", "http://h", std::string(66, 'a'), data, "",
       "token_sha256 must be a SHA-256 hex digest"},
      {"hash before data_dir", "http://h", "", "", "", "token_sha256 must be a SHA-256 hex digest"},
      {"no data_dir", "http://h", hash, "", "", "data_dir is required"},
      {"assets_dir a file", "http://h", hash, data, dir / "afile",
       "assets_dir must be a real directory, not a symlink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = make(c.origin, c.hash, c.data, c.assets);
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.message(), c.want);
  }
  // The web presentation is built before the store opens: nothing was laid out.
  EXPECT_FALSE(std::filesystem::exists(data));
}

// The origin is normalised but the digest is kept as written: 64 capital A characters come back
// unchanged and not in lower case.
TEST_F(NewTest, KeepsTheOriginWithoutItsSlashAndTakesUpperCaseHex) {
  for (const char* origin : {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"}) {
    auto srv = make(origin, std::string(64, 'A'), dir / "data");
    ASSERT_TRUE(srv.ok()) << srv.message();
    EXPECT_EQ((*srv)->Configuration().Origin, "http://127.0.0.1:8080");
    EXPECT_EQ((*srv)->Configuration().TokenSHA256, std::string(64, 'A'));
    // The second round opens the same data directory, which would be refused while this server
    // still held it.
    EXPECT_TRUE((*srv)->Close().ok());
  }
}

// Unlike member names in the file, the values are matched exactly, so On-Change is refused. Zero
// seconds is allowed with either mode, and only negative numbers are errors.
TEST_F(NewTest, VerificationSettings) {
  struct Case {
    const char* verification;
    int64_t seconds;
    std::string want;  // empty: accepted
  } cases[] = {
      {"", 0, ""},
      {"every-read", 0, ""},
      {"on-change", 0, ""},
      {"on-change", 60, ""},
      {"On-Change", 0, "verification must be \"every-read\" or \"on-change\""},
      {"daily", 0, "verification must be \"every-read\" or \"on-change\""},
      {"on-change", -1, "full_verification_seconds must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verification) + " " + std::to_string(c.seconds));
    auto srv = Server::New("127.0.0.1:8080", "http://h", dir / "data", hash, "", c.verification,
                           c.seconds);
    if (!c.want.empty()) {
      EXPECT_EQ(srv.message(), c.want);
      continue;
    }
    ASSERT_TRUE(srv.ok()) << srv.message();
    // An empty setting is accepted and stays empty in the configuration; no default name is filled
    // in.
    EXPECT_EQ((*srv)->Configuration().Verification, c.verification);
    EXPECT_TRUE((*srv)->Close().ok());
  }
}

// The second server is refused while the first is open. The third succeeds although the first
// object still exists, which shows that Close gives up the lock and not just destruction.
TEST_F(NewTest, OneWriterPerDataDirectory) {
  auto first = make("http://h", hash, dir / "data");
  ASSERT_TRUE(first.ok()) << first.message();
  auto second = make("http://h", hash, dir / "data");
  EXPECT_EQ(second.message(), "data directory already has a writer");
  EXPECT_TRUE((*first)->Close().ok());
  auto third = make("http://h", hash, dir / "data");
  EXPECT_TRUE(third.ok()) << third.message();
}

}  // namespace
}  // namespace crv::server
