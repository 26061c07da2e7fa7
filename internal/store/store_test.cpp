/*
 * Checks opening, locking and closing a store, its replaceable clock and its hash function. Tests
 * that open a store work in a temporary directory of their own, declared before the store so that
 * the store is closed before the directory is removed. Several set up an unusual directory first
 * and then look at how New refuses it: with a plain message or with an operating system error.
 */
#include "internal/store/store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/store/testdir.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link shows as a link and not as its target. A failed lookup gives 0,
// which is neither a directory nor a regular file, so a missing entry fails the callers' type
// checks.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

TEST(StoreNew, CreatesLayoutWithMissingParents) {
  TestDir tmp;
  const std::string root = tmp / "a/b/data";
  auto store = Store::New(root);
  ASSERT_TRUE(store.ok()) << store.message();
  EXPECT_EQ((*store)->Root(), root);
  for (const char* dir : {"a", "a/b", "a/b/data", "a/b/data/crv", "a/b/data/receipts",
                          "a/b/data/.server", "a/b/data/.server/sessions"}) {
    mode_t m = modeOf(tmp / dir);
    EXPECT_TRUE(S_ISDIR(m)) << dir;
    EXPECT_EQ(m & 0777, 0700u) << dir;
  }
  mode_t lock = modeOf(root + "/.server/writer.lock");
  EXPECT_TRUE(S_ISREG(lock));
  EXPECT_EQ(lock & 0777, 0600u);
  EXPECT_TRUE((*store)->Close().ok());
}

TEST(StoreNew, RelativePathIsMadeAbsoluteAndClean) {
  TestDir tmp;
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the first
  // assertion that could leave the test early.
  fs::current_path(tmp.path());
  auto store = Store::New("x/../data/");
  fs::current_path(before);
  ASSERT_TRUE(store.ok()) << store.message();
  // The path is cleaned as text, so "x" need not exist. The expected root uses the canonical
  // temporary path because the working directory is reported with its links resolved.
  EXPECT_EQ((*store)->Root(), fs::canonical(tmp.path()).string() + "/data");
}

TEST(StoreNew, OpensExistingLayoutAgain) {
  TestDir tmp;
  ASSERT_TRUE(Store::New(tmp / "data").ok());  // closed by its destructor
  { std::ofstream(tmp / "data/crv/keep") << "x"; }
  auto again = Store::New(tmp / "data");
  ASSERT_TRUE(again.ok()) << again.message();
  // No receipt names this file, and reopening must neither fail over it nor remove it.
  EXPECT_TRUE(fs::exists(tmp / "data/crv/keep"));
}

// Each case puts something other than a real directory where the layout wants one.
TEST(StoreNew, RefusesAnythingButRealDirectories) {
  struct Case {
    const char* name;
    void (*prepare)(const TestDir&);
  };
  const Case cases[] = {
      {"root is a symlink to a directory",
       [](const TestDir& t) {
         fs::create_directory(t / "real");
         fs::create_directory_symlink(t / "real", t / "data");
       }},
      {"crv is a symlink to a directory",
       [](const TestDir& t) {
         fs::create_directories(t / "data");
         fs::create_directory(t / "elsewhere");
         fs::create_directory_symlink(t / "elsewhere", t / "data/crv");
       }},
      {"receipts is a file",
       [](const TestDir& t) {
         fs::create_directories(t / "data");
         std::ofstream(t / "data/receipts") << "x";
       }},
      {"sessions is a dangling symlink",
       [](const TestDir& t) {
         fs::create_directories(t / "data/.server");
         // The link's target is missing, yet lstat still finds the link itself, so New does not
         // try to create the directory and refuses the entry instead.
         fs::create_symlink(t / "missing", t / "data/.server/sessions");
       }},
  };
  for (const Case& c : cases) {
    TestDir tmp;
    c.prepare(tmp);
    auto store = Store::New(tmp / "data");
    ASSERT_FALSE(store.ok()) << c.name;
    EXPECT_FALSE(store.status().has_code()) << c.name;
    EXPECT_EQ(store.message(), "store directory must not be symlink") << c.name;
  }
}

TEST(StoreNew, FileInPlaceOfParentIsFileSystemError) {
  TestDir tmp;
  { std::ofstream(tmp / "file") << "x"; }
  auto store = Store::New(tmp / "file/data");
  ASSERT_FALSE(store.ok());
  // The parent exists but is a file, so makeDirs stops with ENOTDIR before the symlink check is
  // reached.
  EXPECT_TRUE(store.status().is_os()) << store.message();
}

TEST(StoreNew, RefusesLockFileSymlink) {
  TestDir tmp;
  fs::create_directories(tmp / "data/.server");
  { std::ofstream(tmp / "target") << ""; }
  fs::create_symlink(tmp / "target", tmp / "data/.server/writer.lock");
  auto store = Store::New(tmp / "data");
  ASSERT_FALSE(store.ok());
  // ELOOP comes from O_NOFOLLOW: the open fails although the link's target exists.
  EXPECT_EQ(store.status().os_errno(), ELOOP) << store.message();
}

TEST(StoreLock, SecondStoreInSameProcessIsRefusedUntilClose) {
  TestDir tmp;
  auto first = Store::New(tmp / "data");
  ASSERT_TRUE(first.ok()) << first.message();

  auto second = Store::New(tmp / "data");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.message(), "data directory already has a writer");
  // The same directory reached through another spelling of its path is the same lock.
  auto third = Store::New(tmp / "data/crv/..");
  EXPECT_EQ(third.message(), "data directory already has a writer");

  // The first Store object outlives this call; its destructor closes again later, which leaves the
  // new holder's lock alone.
  EXPECT_TRUE((*first)->Close().ok());
  auto after = Store::New(tmp / "data");
  EXPECT_TRUE(after.ok()) << after.message();
}

TEST(StoreLock, DestroyingAnOpenStoreReleasesTheLock) {
  TestDir tmp;
  { ASSERT_TRUE(Store::New(tmp / "data").ok()); }
  EXPECT_TRUE(Store::New(tmp / "data").ok());
}

TEST(StoreLock, AnotherProcessIsRefused) {
  TestDir tmp;
  auto store = Store::New(tmp / "data");
  ASSERT_TRUE(store.ok()) << store.message();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit so that no destructor runs in it. Its inherited descriptor
  // shares the parent's lock, so closing the copied store would unlock it for the parent too, and
  // the copied TestDir would delete the directory.
  if (pid == 0) {
    auto other = Store::New(tmp / "data");
    ::_exit(!other.ok() && other.message() == "data directory already has a writer" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StoreClose, SecondCloseSucceedsAndDoesNothing) {
  TestDir tmp;
  auto store = Store::New(tmp / "data");
  ASSERT_TRUE(store.ok()) << store.message();
  EXPECT_TRUE((*store)->Close().ok());
  // The first call set the descriptor to -1, so this one returns before touching the lock.
  EXPECT_TRUE((*store)->Close().ok());
}

TEST(StoreNow, DefaultsToTheSystemClockAndCanBeReplaced) {
  TestDir tmp;
  auto store = Store::New(tmp / "data");
  ASSERT_TRUE(store.ok()) << store.message();
  auto before = timefmt::Now();
  auto now = (*store)->Now();
  EXPECT_LE(before, now);
  EXPECT_LE(now - before, std::chrono::minutes(1));

  const timefmt::Instant fixed{std::chrono::seconds(1767225600)};
  (*store)->Now = [fixed] { return fixed; };
  EXPECT_EQ((*store)->Now(), fixed);
}

TEST(Hash, KnownDigests) {
  EXPECT_EQ(Hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace crv::store
