#include "internal/web/override.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace crv::web {

Result<std::string> readOverride(const std::string& path) {
  struct stat before;
  if (::lstat(path.c_str(), &before) != 0) return Status::FromErrno(errno, path);
  if (!S_ISREG(before.st_mode) || before.st_size < 0 ||
      static_cast<std::size_t>(before.st_size) > kMaxAssetSize) {
    return Status::Error("asset must be a bounded regular file");
  }
  // O_NONBLOCK: an entry swapped for a FIFO after the lstat cannot block the open; the
  // identity check below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Status::FromErrno(errno, path);

  Result<std::string> result = Status::Error("cannot read external asset");
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino) {
    result = Status::Error("asset changed while opening");
  } else {
    // One byte beyond the limit tells a file that grew after the lstat.
    std::string data(kMaxAssetSize + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed && got <= kMaxAssetSize) {
      data.resize(got);
      result = std::move(data);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace crv::web
