/*
 * Tests the choice of the config path and the acceptance or refusal of the file, using real files,
 * modes and symbolic links in temporary directories. The path test changes the working directory
 * through InDirectory, because ConfigPath looks for a relative "client.json". The loading tests
 * pass full paths and compare only a fragment of each error message.
 */
#include "cmd/crv/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cmd/crv/process_fixture.h"

namespace crv::client {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

// Runs the body with the working directory set to `dir`.
class InDirectory {
 public:
  // Remembers the old directory before changing to the new one; the destructor goes back to it
  // even when an ASSERT leaves the test early.
  explicit InDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ConfigPathTest, FlagThenWorkingDirectoryThenConfigHome) {
  TempDir cwd;
  // Declared after the TempDir, so it is destroyed first and the process has left the directory
  // before the TempDir object goes.
  InDirectory in(cwd.path());
  struct Case {
    ConfigLookup lookup;
    bool local_file;
    std::string want;
  };
  const Case cases[] = {
      {{"/etc/x.json", "/xdg", "/home/u"}, true, "/etc/x.json"},
      {{"", "/xdg", "/home/u"}, true, "client.json"},
      {{"", "/xdg", "/home/u"}, false, "/xdg/crv/client.json"},
      {{"", "", "/home/u"}, false, "/home/u/.config/crv/client.json"},
  };
  // The entry left by the row before is removed first, so the rows without a local file really
  // start without one. On the first round there is nothing to remove, and the result is ignored.
  for (const Case& c : cases) {
    ::unlink("client.json");
    // Even a dangling link counts as present: it is then refused rather than skipped.
    if (c.local_file) {
      ASSERT_EQ(::symlink("nowhere", "client.json"), 0);
    }
    EXPECT_EQ(ConfigPath(c.lookup), c.want);
  }
}

TEST(LoadClientConfigTest, ReadsOnlyAPrivateFileOfTheUser) {
  TempDir dir;
  // The trailing slash and the timeout of 7 differ from what is stored or defaulted, so the checks
  // below prove that the slash is stripped and the number read.
  const std::string good =
      "{\"server_url\":\"https://kb.example:8443/\",\"timeout\":7,\"token\":\"secret-token\"}";
  struct Case {
    std::string name;
    std::string text;
    mode_t mode;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"owner read-write", good, 0600, ""},
      {"owner read-only", good, 0400, ""},
      {"group readable", good, 0640, "must be a private regular file (chmod 600)"},
      {"world readable", good, 0604, "must be a private regular file (chmod 600)"},
      {"not JSON", "{", 0600, "cannot read valid client config"},
      {"timeout as text", "{\"server_url\":\"http://a\",\"timeout\":\"7\",\"token\":\"t\"}", 0600,
       "cannot read valid client config"},
      {"no token", "{\"server_url\":\"http://a\"}", 0600, "has no token"},
      {"no server", "{\"token\":\"t\"}", 0600, "has no server_url"},
      {"zero timeout", "{\"server_url\":\"http://a\",\"timeout\":0,\"token\":\"t\"}", 0600,
       "has a timeout outside 1 to 86400 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row uses the same path, so the old file is unlinked before writing. The second row
    // leaves it with mode 0400, which its owner could not normally open for writing.
    const std::string path = dir / "client.json";
    ::unlink(path.c_str());
    WriteFile(path, c.text, c.mode);
    Result<ClientConfig> got = LoadClientConfig(path);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.message();
      EXPECT_EQ(got->server_url, "https://kb.example:8443");
      EXPECT_EQ(got->timeout_seconds, 7);
      EXPECT_EQ(got->token, "secret-token");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.message().find(c.error), std::string::npos) << got.message();
      // Matters for the two permission rows, whose text holds this token: the refusal must not
      // repeat it.
      EXPECT_EQ(got.message().find("secret-token"), std::string::npos);
    }
  }
}

TEST(LoadClientConfigTest, RefusesLinksDirectoriesAndMissingFiles) {
  TempDir dir;
  WriteFile(dir / "real.json", "{\"server_url\":\"http://a\",\"token\":\"t\"}", 0600);
  // The link leads to a file that is accepted under its own name below, so its refusal comes from
  // being a link and not from the contents.
  ASSERT_EQ(::symlink((dir / "real.json").c_str(), (dir / "link.json").c_str()), 0);
  std::filesystem::create_directory(dir / "dir.json");
  ::chmod((dir / "dir.json").c_str(), 0700);
  EXPECT_TRUE(LoadClientConfig(dir / "real.json").ok());
  // real.json has no timeout, so the default applies.
  EXPECT_EQ(LoadClientConfig(dir / "real.json")->timeout_seconds, 30);
  for (const char* name : {"link.json", "dir.json"}) {
    Result<ClientConfig> got = LoadClientConfig(dir / name);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_NE(got.message().find("chmod 600"), std::string::npos) << got.message();
  }
  EXPECT_NE(LoadClientConfig(dir / "none.json").message().find("cannot find"), std::string::npos);
}

}  // namespace
}  // namespace crv::client
