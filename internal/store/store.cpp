#include "internal/store/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "internal/platform/crypto/crypto.h"
#include "internal/store/layout.h"
#include "internal/store/parsed.h"
#include "internal/store/snapshot.h"
#include "internal/store/verify.h"

namespace crv::store {
namespace {

// Makes `path` absolute against the working directory and cleans it lexically ("a/./b/.."
// becomes "a"), without a trailing slash.
Result<std::string> absolutePath(std::string_view dir) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(dir), ec);
  if (ec) return Status::FromErrno(ec.value(), "absolute path of " + std::string(dir));
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Creates the directory `path` with mode 0700, creating missing parents the same way.
// An entry already present at `path` itself, of whatever kind, is left for the caller to
// inspect; a non-directory in place of a parent is an error.
Status makeDirs(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return Status::OK();
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = path.substr(0, slash);
    if (::stat(parent.c_str(), &st) != 0) {
      CRV_RETURN_IF_ERROR(makeDirs(parent));
    } else if (!S_ISDIR(st.st_mode)) {
      return Status::FromErrno(ENOTDIR, "mkdir " + parent);
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Status::FromErrno(errno, "mkdir " + path);
  }
  return Status::OK();
}

// The entry at `path` must be a directory itself, not a link to one.
Status realDirectory(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Status::Error("store directory must not be symlink");
  }
  return Status::OK();
}

}  // namespace

std::string Hash(std::string_view data) { return crypto::Sha256Hex(data); }

Result<std::unique_ptr<Store>> Store::New(std::string_view dir, const Options& options) {
  CRV_ASSIGN_OR_RETURN(std::string root, absolutePath(dir));

  for (const std::string& path : {root, layout::PublishedDir(root), layout::ReceiptsDir(root),
                                  layout::StateDir(root), layout::SessionsDir(root)}) {
    CRV_RETURN_IF_ERROR(makeDirs(path));
    CRV_RETURN_IF_ERROR(realDirectory(path));
  }

  const std::string lock_path = layout::WriterLockFile(root);
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::FromErrno(errno, "open " + lock_path);
  // flock binds an open file description, so a second Store of this process, which opens
  // the file anew, is refused just like another process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return Status::Error("data directory already has a writer");
  }

  std::unique_ptr<Store> store(new Store(std::move(root), fd, options));
  // A corpus that fails verification keeps the store closed until it is repaired by hand.
  // Every file is hashed, whatever the mode; papers this build found to parse at the last
  // opening are not parsed again (the first read parses them into the memo).
  const std::set<std::string> parsed = readParsed(store->root);
  Result<std::set<std::string>> papers = store->reads->open(parsed);
  if (!papers.ok()) {
    (void)store->Close();
    return papers.status();
  }
  // The record is a saving, not a promise: a failure to write it costs the next opening
  // time, nothing else.
  if (*papers != parsed) (void)writeParsed(store->root, *papers);
  store->reads->startBackground();
  return store;
}

Store::Store(std::string root_dir, int lock_fd, const Options& options)
    : root(std::move(root_dir)), lock(lock_fd), reads(std::make_unique<Verifier>(root, options)) {
  Now = [] { return timefmt::Now(); };
}

Store::~Store() { (void)Close(); }

crv::Status Store::Close() {
  if (reads) reads->stop();
  if (lock < 0) return crv::Status::OK();
  int fd = lock;
  lock = -1;
  (void)::flock(fd, LOCK_UN);
  if (::close(fd) != 0) return crv::Status::FromErrno(errno, "close writer lock");
  return crv::Status::OK();
}

}  // namespace crv::store
