/*
 * Checks Verify against real directories: a live store whose writer is still open, a copy holding
 * only its crv and receipts directories, an empty store, and copies damaged in one way each. The
 * Verifying fixture publishes through Store and adds up the file sizes itself, so the totals
 * Verify reports are compared with figures taken from the disk. Tests that need a copy get it from
 * backup(), which leaves the live tree as it was.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

// Everything observable about a tree: each entry's type, mode, size and times. Any write,
// creation or removal below the root changes it.
using TreeState = std::map<std::string, std::tuple<mode_t, off_t, long, long, long, long>>;

// Keys are paths relative to the root, with the root itself under the empty key. lstat records a
// link rather than its target. Access time is left out because merely reading a file may change
// it.
TreeState stateOf(const std::string& root) {
  TreeState out;
  auto add = [&out, &root](const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    out[path.substr(root.size())] = {st.st_mode,         st.st_size,        st.st_mtim.tv_sec,
                                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  };
  add(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) add(e.path().string());
  return out;
}

// Changes only the owner's write bit. Links are skipped because fs::permissions follows them and
// would change the target instead.
void setWritable(const std::string& root, bool writable) {
  auto change = [writable](const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write,
                    writable ? fs::perm_options::add : fs::perm_options::remove);
  };
  change(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_symlink()) change(e.path());
  }
}

// A data directory with two publications (three files) made through the store, which stays
// open and holds the writer lock as a running server would.
class Verifying : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::New(root);
    ASSERT_TRUE(opened.ok()) << opened.message();
    store = std::move(*opened);
    // The clock is replaced before the first Prepare or Publish, so both publications run on test
    // time.
    store->Now = clock.fn();

    auto s = store->Prepare();
    ASSERT_TRUE(s.ok()) << s.message();
    const Upload png = uploadOf("\x89PNG figure bytes", ".png");
    auto staged = store->Upload(s->id, {png});
    ASSERT_TRUE(staged.ok()) << staged.message();
    const std::string figure = staged->front().file.substr(5);  // without "/crv/"
    // The page names the figure together with the hash of its bytes, and passes the id from
    // Prepare under which the figure was staged.
    auto first =
        store->Publish(uploadOf(paperHtml("First", imgOf(figure, Hash(png.data))), ".html"), s->id);
    ASSERT_TRUE(first.ok()) << first.message();
    auto second = store->Publish(uploadOf(paperHtml("Second"), ".html"), "");
    ASSERT_TRUE(second.ok()) << second.message();
    attachment = root + "/crv/" + figure;
    // Receipts are not counted: the sum covers the two pages and the figure in crv/, the same
    // three files Verify is expected to report.
    for (const auto& e : fs::directory_iterator(root + "/crv")) bytes += e.file_size();
  }

  // A backup as the README describes it: crv/ first, then receipts/, nothing else.
  std::string backup() {
    // The path is the same on every call, and fs::copy without options refuses existing files, so
    // a caller must remove one copy before asking for the next.
    const std::string copy = tmp / "backup";
    fs::create_directory(copy);
    fs::copy(root + "/crv", copy + "/crv");
    fs::copy(root + "/receipts", copy + "/receipts");
    return copy;
  }

  // Declaration order matters: root is built from tmp, and members are destroyed in reverse, so
  // the store goes while clock and tmp still exist.
  TestDir tmp;
  std::string root = tmp / "data";
  TestClock clock;
  std::unique_ptr<Store> store;
  std::string attachment;
  std::uint64_t bytes = 0;
};

TEST_F(Verifying, ReadOnlyDirectoryHeldByAWriter) {
  // Both snapshots are taken between the two setWritable calls, since changing a mode also changes
  // ctime and would make them differ. The comparison still detects writes when the tests run as a
  // superuser, whom mode bits do not stop.
  setWritable(root, false);
  const TreeState before = stateOf(root);
  auto summary = Verify(root);
  const TreeState after = stateOf(root);
  // Restored before the first ASSERT, which would leave the test early and keep the tree
  // read-only.
  setWritable(root, true);

  ASSERT_TRUE(summary.ok()) << summary.message();
  EXPECT_EQ(summary->papers, 2u);
  EXPECT_EQ(summary->files, 3u);
  EXPECT_EQ(summary->bytes, bytes);
  EXPECT_EQ(before, after);
  // The writer's lock is untouched: a second writer is still refused.
  EXPECT_EQ(Store::New(root).status(), Status::Error("data directory already has a writer"));
}

TEST_F(Verifying, BackupOfCorpusAlone) {
  const std::string copy = backup();
  auto summary = Verify(copy);
  ASSERT_TRUE(summary.ok()) << summary.message();
  EXPECT_EQ(summary->papers, 2u);
  EXPECT_EQ(summary->files, 3u);
  EXPECT_EQ(summary->bytes, bytes);
  EXPECT_FALSE(fs::exists(copy + "/.server"));
}

TEST(Verify, EmptyLayout) {
  TestDir tmp;
  // The store lives only for this statement, so Verify runs with no writer open.
  ASSERT_TRUE(Store::New(tmp / "data").ok());
  auto summary = Verify(tmp / "data");
  ASSERT_TRUE(summary.ok()) << summary.message();
  EXPECT_EQ(summary->papers, 0u);
  EXPECT_EQ(summary->files, 0u);
  EXPECT_EQ(summary->bytes, 0u);
}

// Each case damages a backup copy; the live directory stays good.
TEST_F(Verifying, DamagedCopies) {
  const Status integrity = Status::Conflict("Published file integrity check failed");
  const Status symlink = Status::Error("store directory must not be symlink");
  struct Case {
    const char* what;
    std::function<void(const std::string& copy)> damage;
    Status want;
  };
  const std::string figure = fs::path(attachment).filename().string();
  const Case cases[] = {
      {"attachment byte changed",
       [&](const std::string& c) { std::ofstream(c + "/crv/" + figure, std::ios::app) << "x"; },
       integrity},
      {"attachment missing", [&](const std::string& c) { fs::remove(c + "/crv/" + figure); },
       integrity},
      {"receipt names no paper",
       [](const std::string& c) {
         // Opening the stream truncates the receipt. Iteration order is unspecified, but either of
         // the two receipts will do.
         std::ofstream(fs::directory_iterator(c + "/receipts")->path())
             << R"({"version":3,"paper":"x","published_at":"2026-01-02T12:00:00+08:00","files":{}})";
       },
       Status::Error("invalid receipt")},
      {"receipts missing", [](const std::string& c) { fs::remove_all(c + "/receipts"); },
       Status::FromErrno(ENOENT, "lstat <copy>/receipts")},
      {"crv is a link",
       [this](const std::string& c) {
         // The link leads to the intact live files, so only the link itself can cause the failure.
         fs::remove_all(c + "/crv");
         fs::create_directory_symlink(root + "/crv", c + "/crv");
       },
       symlink},
      {"root is a file",
       [](const std::string& c) {
         fs::remove_all(c);
         std::ofstream(c) << "";
       },
       symlink},
  };
  for (const Case& c : cases) {
    const std::string copy = backup();
    c.damage(copy);
    Status want = c.want;
    // The table is built before any copy exists, so the "<copy>" marker stands for the path until
    // here.
    if (want.message().find("<copy>") != std::string::npos) {
      want = Status::FromErrno(ENOENT, "lstat " + copy + "/receipts");
    }
    const Status got = Verify(copy).status();
    EXPECT_EQ(got.message(), want.message()) << c.what;
    EXPECT_EQ(got, want) << c.what;
    // Frees the path for the next backup(). remove_all also handles a plain file, and removes a
    // link without following it into the live crv/.
    fs::remove_all(copy);
  }
  EXPECT_TRUE(Verify(root).ok());
}

}  // namespace
}  // namespace crv::store
