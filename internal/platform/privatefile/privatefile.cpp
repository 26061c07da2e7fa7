#include "internal/platform/privatefile/privatefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace crv::privatefile {
namespace {

bool isPrivateRegular(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

// Closes a file descriptor on every way out.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

Result<std::string> Read(const std::string& path, size_t limit, const Messages& messages) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status::Error(messages.missing);
  // A symbolic link is refused like a readable file: the check must be about the file
  // that is actually read, and open() below does not follow one.
  if (!isPrivateRegular(st)) return Status::Error(messages.not_private);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Status::Error(messages.open);
  FdCloser closer(fd);
  if (::fstat(fd, &st) != 0) return Status::Error(messages.inspect);
  // The entry inspected above may have been swapped before it was opened: check again.
  if (!isPrivateRegular(st) || st.st_uid != ::getuid()) return Status::Error(messages.not_owned);
  std::string data(limit + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(messages.read);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return Status::Error(messages.too_large);
  data.resize(got);
  return data;
}

}  // namespace crv::privatefile
