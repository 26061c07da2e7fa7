#include "internal/platform/file/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace crv::file {
namespace {

std::string dirOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Status CreateExclusive(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Status::FromErrno(errno, "create " + path);
  Status st;
  if (int e = WriteAll(fd, bytes); e != 0) {
    st = Status::FromErrno(e, "write " + path);
  } else if (::fsync(fd) != 0) {
    st = Status::FromErrno(errno, "fsync " + path);
  }
  if (::close(fd) != 0 && st.ok()) st = Status::FromErrno(errno, "close " + path);
  return st;
}

Status Replace(const std::string& path, std::string_view bytes, const ReplaceOptions& options) {
  const ReplaceMessages& m = options.messages;
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (options.exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
  const int fd = ::open(options.temp.c_str(), flags, options.mode);
  if (fd < 0) return Status::FromErrno(errno, m.create);

  // Write, flush, close: the first failure wins and the descriptor is closed regardless.
  Status st;
  if (int e = WriteAll(fd, bytes); e != 0) {
    st = Status::FromErrno(e, m.write);
  } else if (::fsync(fd) != 0) {
    st = Status::FromErrno(errno, m.sync);
  }
  if (::close(fd) != 0 && st.ok()) st = Status::FromErrno(errno, m.close);
  if (st.ok() && ::rename(options.temp.c_str(), path.c_str()) != 0) {
    st = Status::FromErrno(errno, m.rename);
  }
  if (!st.ok()) {
    // The rename did not happen: the temporary is still ours to remove. After a successful
    // rename the name no longer exists, so there is nothing to remove.
    ::unlink(options.temp.c_str());
    return st;
  }
  return options.sync_dir ? SyncDir(dirOf(path)) : Status::OK();
}

Status SyncDir(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno(errno, "open " + path);
  const int synced = ::fsync(fd);
  const int e = errno;
  ::close(fd);  // the close's result is of no interest for a read-only descriptor
  if (synced != 0) return Status::FromErrno(e, "fsync " + path);
  return Status::OK();
}

}  // namespace crv::file
