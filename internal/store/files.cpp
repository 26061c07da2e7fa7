#include "internal/store/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/file/file.h"
#include "internal/platform/unicode/unicode.h"
#include "internal/store/fault.h"

namespace crv::store {
namespace {

// Owns a file descriptor and closes it on every way out, unless release()d first.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close's result.
  Status close(const std::string& path) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Status::FromErrno(errno, "close " + path);
    return Status::OK();
  }

 private:
  int fd_;
};

std::string dirOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileIdentity identityOf(const struct stat& st) {
  constexpr int64_t kNs = 1'000'000'000;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                      static_cast<int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                      static_cast<int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

DirFd::DirFd(std::string path)
    : path_(std::move(path)), fd_(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) status_ = Status::FromErrno(errno, "open " + path_);
}

DirFd::~DirFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Opens the entry `name` of `dir` (AT_FDCWD: `name` is a path) for reading: a regular
// file, not through a link at its last component. With `directory` given, a directory is
// reported there and left closed. `path` forms the path for messages.
template <typename Path>
Status openRegular(int dir, const char* name, const Path& path, Fd* fd, struct stat* opened,
                   bool* directory = nullptr) {
  // O_NOFOLLOW: a link fails to open (ELOOP). O_NONBLOCK: a pipe cannot block the open;
  // regular files ignore it. A socket fails to open (ENXIO).
  *fd = Fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd->get() < 0) {
    if (errno == ELOOP || errno == ENXIO) return Status::Error("not a regular file");
    return Status::FromErrno(errno, "open " + path());
  }
  if (::fstat(fd->get(), opened) != 0) return Status::FromErrno(errno, "fstat " + path());
  if (directory != nullptr && S_ISDIR(opened->st_mode)) {
    *directory = true;
    return Status::OK();
  }
  if (!S_ISREG(opened->st_mode)) return Status::Error("not a regular file");
  return Status::OK();
}

// One read(2) into `at`, retried on EINTR: the count, 0 at the end, -1 on error.
ssize_t readSome(int fd, char* at, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, at, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Whether a read of `got` bytes out of `asked` ended the file: it came back short with
// `total` bytes read in all, exactly the size announced before reading. A regular file's
// read comes back short only at its end, so the read that would return 0 is saved; a file
// that grew meanwhile is read on until a read returns 0.
bool endReached(std::size_t got, std::size_t asked, std::size_t total, std::size_t announced) {
  return got < asked && total == announced;
}

// Reads the open file whole (at most kMaxRead bytes) into `out`, `size` announced.
template <typename Path>
Status readOpened(const Fd& fd, off_t size, const Path& path, std::string* out) {
  std::string& data = *out;
  std::size_t expected = size > 0 ? static_cast<std::size_t>(size) : 0;
  data.resize(expected < kMaxRead ? expected + 1 : kMaxRead);
  std::size_t got = 0;
  while (got < kMaxRead) {
    if (got == data.size()) data.resize(std::min(kMaxRead, data.size() * 2 + 4096));
    const std::size_t asked = data.size() - got;
    ssize_t n = readSome(fd.get(), data.data() + got, asked);
    if (n < 0) return Status::FromErrno(errno, "read " + path());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (endReached(static_cast<std::size_t>(n), asked, got, expected)) break;
  }
  data.resize(got);
  return Status::OK();
}

// The path of `name` in `dir`, formed only when a message needs it.
auto pathIn(const DirFd& dir, const std::string& name) {
  return [&dir, &name] { return dir.path() + "/" + name; };
}

}  // namespace

Status safeReadAt(const DirFd& dir, const std::string& name, std::string* out, FileIdentity* id,
                  bool* directory) {
  if (dir.get() < 0) return dir.status();
  const auto path = pathIn(dir, name);
  Fd fd(-1);
  struct stat opened;
  bool isDir = false;
  CRV_RETURN_IF_ERROR(
      openRegular(dir.get(), name.c_str(), path, &fd, &opened, directory ? &isDir : nullptr));
  *id = identityOf(opened);
  if (isDir) {
    *directory = true;
    return Status::OK();
  }
  return readOpened(fd, opened.st_size, path, out);
}

Status safeReadInto(const std::string& path, std::string* out, FileIdentity* id) {
  const auto pathFn = [&path] { return path; };
  Fd fd(-1);
  struct stat opened;
  CRV_RETURN_IF_ERROR(openRegular(AT_FDCWD, path.c_str(), pathFn, &fd, &opened));
  *id = identityOf(opened);
  return readOpened(fd, opened.st_size, pathFn, out);
}

Result<std::string> safeRead(const std::string& path) {
  std::string data;
  FileIdentity id;
  CRV_RETURN_IF_ERROR(safeReadInto(path, &data, &id));
  return data;
}

Result<std::string> safeHashAt(const DirFd& dir, const std::string& name, std::string* buf,
                               FileIdentity* id) {
  constexpr std::size_t kChunk = 1 << 20;
  if (dir.get() < 0) return dir.status();
  const auto path = pathIn(dir, name);
  Fd fd(-1);
  struct stat opened;
  CRV_RETURN_IF_ERROR(openRegular(dir.get(), name.c_str(), path, &fd, &opened));
  *id = identityOf(opened);

  const std::size_t expected = opened.st_size > 0 ? static_cast<std::size_t>(opened.st_size) : 0;
  buf->resize(std::min(kChunk, expected + 1));
  crypto::Sha256Hasher hasher;
  std::size_t total = 0;
  while (total < kMaxRead) {
    // Fill the buffer before hashing: few large updates are cheaper than many small ones.
    std::size_t filled = 0;
    const std::size_t want = std::min(buf->size(), kMaxRead - total);
    ssize_t n = 1;
    bool end = false;
    while (filled < want) {
      const std::size_t asked = want - filled;
      n = readSome(fd.get(), buf->data() + filled, asked);
      if (n <= 0) {
        end = true;
        break;
      }
      filled += static_cast<std::size_t>(n);
      if (endReached(static_cast<std::size_t>(n), asked, total + filled, expected)) {
        end = true;
        break;
      }
    }
    if (n < 0) return Status::FromErrno(errno, "read " + path());
    hasher.Update(std::string_view(buf->data(), filled));
    total += filled;
    if (end) break;
    // A file longer than announced: continue in whole chunks.
    if (buf->size() < kChunk) buf->resize(kChunk);
  }
  return hasher.FinishHex();
}

Status syncFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Status::FromErrno(errno, "open " + path);
  if (::fsync(fd.get()) != 0) return Status::FromErrno(errno, "fsync " + path);
  return Status::OK();
}

Status atomicWrite(const std::string& path, std::string_view bytes) {
  CRV_ASSIGN_OR_RETURN(std::string suffix, crypto::RandomBytes(16));
  const std::string temp =
      dirOf(path) + "/" + std::string(kPendingPrefix) + crypto::HexEncode(suffix);
  return file::Replace(path, bytes,
                       {.temp = temp,
                        .mode = 0600,
                        .exclusive = true,
                        .sync_dir = true,
                        .messages = {.create = "create " + temp,
                                     .write = "write " + temp,
                                     .sync = "fsync " + temp,
                                     .close = "close " + temp,
                                     .rename = "rename " + temp}});
}

Status atomicJSON(const std::string& path, const std::function<void(json::Writer&)>& write) {
  json::Writer writer(json::Style::kIndented);
  write(writer);
  CRV_ASSIGN_OR_RETURN(std::string bytes, std::move(writer).Finish());
  return atomicWrite(path, bytes);
}

Status atomicJSON(const std::string& path, const json::Value& value) {
  return atomicJSON(path, [&value](json::Writer& w) { w.Write(value); });
}

Status exclusive(const std::string& path, std::string_view bytes) {
#ifdef CRV_STORE_FAULTS
  // Test builds run file::CreateExclusive's steps one by one, so that the write may stop
  // after the creation or half way through the bytes, and the flush may be skipped.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Status::FromErrno(errno, "create " + path);
  if (fault::Action action; fault::Due("exclusive.write", &action)) {
    if (action == fault::Action::kTornCrash || action == fault::Action::kTornFail) {
      (void)file::WriteAll(fd.get(), bytes.substr(0, bytes.size() / 2));
    }
    if (action == fault::Action::kCrash || action == fault::Action::kTornCrash) fault::Crash();
    return fault::Injected("exclusive.write");
  }
  if (int e = file::WriteAll(fd.get(), bytes); e != 0) return Status::FromErrno(e, "write " + path);
  CRV_STORE_FAULT("exclusive.fsync");
  if (::fsync(fd.get()) != 0) return Status::FromErrno(errno, "fsync " + path);
  return fd.close(path);
#else
  return file::CreateExclusive(path, bytes, 0600);
#endif
}

}  // namespace crv::store
