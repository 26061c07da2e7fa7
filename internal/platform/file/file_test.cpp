#include "internal/platform/file/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace crv::file {
namespace {

namespace fs = std::filesystem;

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "crv-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ReplaceOptions options(const std::string& temp, bool exclusive) const {
    return {.temp = temp,
            .mode = 0640,
            .exclusive = exclusive,
            .sync_dir = true,
            .messages = {.create = "C", .write = "W", .sync = "S", .close = "X", .rename = "R"}};
  }
  std::string dir_;
};

TEST_F(FileTest, ReplacesOrCreatesTheTargetWithTheTemporarysMode) {
  const mode_t old_mask = ::umask(022);
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists);
    const std::string target = at(exists ? "old" : "new");
    if (exists) put(target, "previous contents, longer than the new");
    ASSERT_TRUE(Replace(target, "fresh", options(at("t"), true)).ok());
    EXPECT_EQ(read(target), "fresh");
    EXPECT_FALSE(fs::exists(at("t")));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  ::umask(old_mask);
}

// A temporary already there: an exclusive replacement refuses it and leaves it alone; the
// other kind writes over it.
TEST_F(FileTest, ExistingTemporary) {
  put(at("t"), "someone else's");
  Status refused = Replace(at("target"), "x", options(at("t"), true));
  EXPECT_EQ(refused.os_errno(), EEXIST);
  EXPECT_EQ(refused.message().rfind("C", 0), 0u) << refused.message();
  EXPECT_EQ(read(at("t")), "someone else's");
  EXPECT_FALSE(fs::exists(at("target")));

  ASSERT_TRUE(Replace(at("target"), "x", options(at("t"), false)).ok());
  EXPECT_EQ(read(at("target")), "x");
  EXPECT_FALSE(fs::exists(at("t")));
}

// A failed rename (the target is a non-empty directory) names that step and removes the
// temporary; a temporary that cannot be created names the first step.
TEST_F(FileTest, FailuresNameTheirStepAndLeaveNoTemporary) {
  fs::create_directories(at("target/inside"));
  Status renamed = Replace(at("target"), "x", options(at("t"), true));
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.message().rfind("R", 0), 0u) << renamed.message();
  EXPECT_FALSE(fs::exists(at("t")));
  EXPECT_TRUE(fs::is_directory(at("target/inside")));

  Status created = Replace(at("x"), "x", options(at("missing/t"), true));
  EXPECT_TRUE(created.IsNotFound());
  EXPECT_EQ(created.message().rfind("C", 0), 0u) << created.message();
}

// Written once: a new file gets the bytes and the mode; an existing entry of any kind (a
// file, a link, even one pointing nowhere) is refused as already existing and left as it was.
TEST_F(FileTest, CreateExclusive) {
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(CreateExclusive(at("new"), "bytes", 0640).ok());
  EXPECT_EQ(read(at("new")), "bytes");
  struct stat st;
  ASSERT_EQ(::stat(at("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::umask(old_mask);

  ASSERT_EQ(::symlink(at("nowhere").c_str(), at("link").c_str()), 0);
  for (const char* name : {"new", "link"}) {
    Status again = CreateExclusive(at(name), "other");
    EXPECT_TRUE(again.IsAlreadyExists()) << name << ": " << again;
    EXPECT_EQ(again.message().rfind("create " + at(name), 0), 0u) << again.message();
  }
  EXPECT_EQ(read(at("new")), "bytes");
  EXPECT_FALSE(fs::exists(at("nowhere")));
  EXPECT_TRUE(CreateExclusive(at("missing/x"), "x").IsNotFound());
}

TEST_F(FileTest, SyncDir) {
  put(at("file"), "x");
  EXPECT_TRUE(SyncDir(dir_).ok());
  EXPECT_TRUE(SyncDir(at("missing")).IsNotFound());
  EXPECT_EQ(SyncDir(at("missing")).message().rfind("open " + at("missing"), 0), 0u);
  EXPECT_EQ(SyncDir(at("file")).os_errno(), ENOTDIR);
}

}  // namespace
}  // namespace crv::file
