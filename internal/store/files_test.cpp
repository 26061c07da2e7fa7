/*
 * Exercises the store's file helpers, each test inside its own TestDir: reads that accept only
 * regular files, lookups relative to an open directory, creation that refuses an occupied name,
 * and JSON replacement of a whole file. State is set up with put and checked with slurp, which use
 * plain streams instead of the helpers under test, so a fault in a helper cannot mask itself.
 * Where atomicJSON fails with something already at the target, the tests check what is left on
 * disk as well as the status.
 */
#include "internal/store/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/crypto/crypto.h"
#include "internal/store/testdir.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened also gives "", so comparing with "" would not tell a missing file
// from an empty one.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces any earlier content. The unnamed stream is closed at the end of the statement, so the
// bytes can be read by the next one; a failed open or write goes unreported.
void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Names in `dir` that start with ".pending-".
int pendingFiles(const std::string& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (e.path().filename().string().rfind(kPendingPrefix, 0) == 0) ++n;
  }
  return n;
}

TEST(SafeRead, ReadsRegularFile) {
  TestDir tmp;
  // The explicit length keeps the embedded NUL: 5 + 1 + 4 = 10 bytes. Built from the literal
  // alone, the string would end after "bytes".
  put(tmp / "f", std::string("bytes\0more", 10));
  auto got = safeRead(tmp / "f");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(*got, std::string("bytes\0more", 10));

  put(tmp / "empty", "");
  auto empty = safeRead(tmp / "empty");
  ASSERT_TRUE(empty.ok()) << empty.message();
  EXPECT_EQ(*empty, "");
}

TEST(SafeRead, MissingFileIsNotFound) {
  TestDir tmp;
  auto got = safeRead(tmp / "missing");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.status().IsNotFound()) << got.message();
}

TEST(SafeRead, RefusesEverythingButRegularFiles) {
  TestDir tmp;
  put(tmp / "target", "secret");
  // The link leads to a readable regular file, so the refusal shows that the entry itself is
  // judged and not what it points to.
  fs::create_symlink(tmp / "target", tmp / "link");
  fs::create_directory(tmp / "dir");
  // Nothing ever opens this fifo for writing, so a reader that used a plain blocking open would
  // hang here instead of failing.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "dir", "fifo"}) {
    auto got = safeRead(tmp / name);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.message(), "not a regular file") << name;
  }
}

// The lookups a verification makes below a directory held open: the same bytes, hashes
// and refusals as safeRead, a directory reported only when asked, and a directory that
// could not be opened failing every lookup below it.
TEST(SafeReadAt, ReadsHashesAndRefusesAsSafeRead) {
  TestDir tmp;
  const std::string big(3 * (1 << 20) + 7, 'b');  // more than one hashing chunk
  put(tmp / "f", "bytes");
  put(tmp / "empty", "");
  put(tmp / "big", big);
  fs::create_symlink(tmp / "f", tmp / "link");
  fs::create_directory(tmp / "dir");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const DirFd dir(tmp.path());
  ASSERT_TRUE(dir.status().ok()) << dir.status().message();

  // Both are reused by every lookup below. Reading "empty" straight after "f" thus shows that the
  // five bytes of the former result do not linger.
  std::string buf;
  FileIdentity id;
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"f", "bytes"}, {"empty", ""}, {"big", big}}) {
    ASSERT_TRUE(safeReadAt(dir, name, &buf, &id).ok()) << name;
    EXPECT_EQ(buf, bytes) << name;
    EXPECT_EQ(id.size, static_cast<off_t>(bytes.size())) << name;
    Result<std::string> hash = safeHashAt(dir, name, &buf, &id);
    ASSERT_TRUE(hash.ok()) << name;
    EXPECT_EQ(*hash, crypto::Sha256Hex(bytes)) << name;
  }
  for (const char* name : {"link", "dir", "fifo"}) {
    EXPECT_EQ(safeReadAt(dir, name, &buf, &id).message(), "not a regular file") << name;
    EXPECT_EQ(safeHashAt(dir, name, &buf, &id).message(), "not a regular file") << name;
  }
  EXPECT_TRUE(safeReadAt(dir, "missing", &buf, &id).IsNotFound());

  // The same name was refused above without the last argument; with it the call succeeds and sets
  // the flag.
  bool directory = false;
  ASSERT_TRUE(safeReadAt(dir, "dir", &buf, &id, &directory).ok());
  EXPECT_TRUE(directory);
  // Cleared again so that the next check can tell whether the refused link touched it.
  directory = false;
  EXPECT_EQ(safeReadAt(dir, "link", &buf, &id, &directory).message(), "not a regular file");
  EXPECT_FALSE(directory);

  // The failed open is kept in the object's status, and lookups through it return that same
  // status.
  const DirFd gone(tmp / "no-such-dir");
  EXPECT_TRUE(gone.status().IsNotFound());
  EXPECT_EQ(safeReadAt(gone, "f", &buf, &id), gone.status());
  EXPECT_EQ(safeHashAt(gone, "f", &buf, &id).status(), gone.status());
}

TEST(SafeRead, CutsLongFilesAfterTheLimit) {
  TestDir tmp;
  const std::size_t sizes[] = {kMaxRead - 1, kMaxRead, 40u * 1024 * 1024};
  for (std::size_t size : sizes) {
    std::string data(size, 'x');
    // For the shortest size, kMaxRead - 1, this is the last valid index; one higher would fall
    // outside that string.
    data[kMaxRead - 2] = 'y';  // the last byte within the limit is kept
    put(tmp / "big", data);
    auto got = safeRead(tmp / "big");
    ASSERT_TRUE(got.ok()) << got.message();
    // Reaching the limit is not an error: the call succeeds with the leading bytes, so a caller
    // sees a cut only in the size.
    ASSERT_EQ(got->size(), std::min(size, kMaxRead)) << size;
    EXPECT_EQ((*got)[kMaxRead - 2], 'y');
  }
}

TEST(Exclusive, CreatesPrivateFile) {
  TestDir tmp;
  ASSERT_TRUE(exclusive(tmp / "new", "content").ok());
  EXPECT_EQ(slurp(tmp / "new"), "content");
  struct stat st;
  ASSERT_EQ(::stat((tmp / "new").c_str(), &st), 0);
  // The mask drops the file type bits. A umask only clears bits, so the usual 022 would turn a
  // requested 0666 into 0644, not 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever occupies the name, it is reported as already existing and left as it was.
TEST(Exclusive, NeverTouchesAnExistingEntry) {
  TestDir tmp;
  put(tmp / "file", "old");
  put(tmp / "target", "target");
  fs::create_symlink(tmp / "target", tmp / "link");
  // A create that followed links would succeed here by making "nowhere", which is why its absence
  // is checked at the end.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  for (const char* name : {"file", "link", "dangling"}) {
    Status st = exclusive(tmp / name, "new");
    EXPECT_TRUE(st.IsAlreadyExists()) << name << ": " << st.message();
  }
  EXPECT_EQ(slurp(tmp / "file"), "old");
  EXPECT_EQ(slurp(tmp / "target"), "target");
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST(AtomicJSON, ReplacesWholeFileInIndentedForm) {
  TestDir tmp;
  const std::string path = tmp / "state.json";
  put(path, "previous");
  Status st = atomicJSON(path, [](json::Writer& w) {
    w.BeginObject().Key("b").Int(1).Key("a").String("<x>").EndObject();
  });
  ASSERT_TRUE(st.ok()) << st.message();
  // Members in the order written, indented by two spaces, no final newline.
  EXPECT_EQ(slurp(path), "{\n  \"b\": 1,\n  \"a\": \"\\u003cx\\u003e\"\n}");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The file being replaced was made by put with default permissions, so the private mode belongs
  // to the new file and is not inherited.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(pendingFiles(tmp.path()), 0);

  // The value form writes members in key order: "z" is listed first, yet "m" comes out first. The
  // callback form above keeps the order of its calls.
  json::Object map{{"z", 1}, {"m", json::Array{}}};
  ASSERT_TRUE(atomicJSON(path, json::Value(map)).ok());
  EXPECT_EQ(slurp(path), "{\n  \"m\": [],\n  \"z\": 1\n}");
}

TEST(AtomicJSON, FailedRenameLeavesNoTemporary) {
  TestDir tmp;
  fs::create_directories(tmp / "target.json/inside");  // a non-empty directory in the way
  // A file cannot be renamed over a directory, so this call fails at its final step.
  Status st = atomicJSON(tmp / "target.json", json::Value(json::Object{}));
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(st.is_os()) << st.message();
  EXPECT_EQ(pendingFiles(tmp.path()), 0);
  EXPECT_TRUE(fs::is_directory(tmp / "target.json/inside"));
}

TEST(AtomicJSON, SerialisationFailureCreatesNothing) {
  TestDir tmp;
  const std::string path = tmp / "state.json";
  put(path, "previous");
  // JSON has no form for NaN, so the failure comes from the value and not from the file system.
  Status st = atomicJSON(path, json::Value(std::nan("")));
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(slurp(path), "previous");
  EXPECT_EQ(pendingFiles(tmp.path()), 0);
}

TEST(AtomicJSON, RandomSourceFailureCreatesNothing) {
  TestDir tmp;
  const std::string path = tmp / "state.json";
  put(path, "previous");
  crypto::SetRandomFailureForTesting(true);
  Status st = atomicJSON(path, json::Value(1));
  // Switched off before any check, so that a failing one cannot leave later tests without random
  // bytes.
  crypto::SetRandomFailureForTesting(false);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(slurp(path), "previous");
  // Counts every entry, whatever its name; the one expected is state.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicJSON, MissingDirectoryFails) {
  TestDir tmp;
  Status st = atomicJSON(tmp / "missing/state.json", json::Value(1));
  EXPECT_TRUE(st.IsNotFound()) << st.message();
}

}  // namespace
}  // namespace crv::store
