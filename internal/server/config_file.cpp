// Reading server.json: only a private regular file of the current user is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/platform/json/json.h"
#include "internal/server/server.h"

namespace crv::server {
namespace {

constexpr size_t kConfigLimit = 1 << 20;  // 1 MiB

bool isPrivateRegular(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

// Closes a file descriptor on every way out of the reading function.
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

std::string Config::String() const { return "listen=" + Listen + " data_dir=" + DataDir; }

Result<Config> LoadConfig(std::string_view path) {
  const std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || !isPrivateRegular(st)) {
    return Status::Error("server config must be a private regular file (chmod 600)");
  }
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Status::Error("cannot open server config");
  FdCloser closer(fd);
  if (::fstat(fd, &st) != 0) return Status::Error("cannot inspect server config");
  // The file inspected above may have been swapped before it was opened: check again.
  if (!isPrivateRegular(st) || st.st_uid != ::getuid()) {
    return Status::Error("server config must belong to the current user and be private");
  }
  std::string data;
  data.resize(kConfigLimit + 1);
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error("cannot read valid server config");
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kConfigLimit) return Status::Error("server config exceeds size limit");
  data.resize(got);
  Config config;
  Status decoded = json::Fields()
                       .String("listen", &config.Listen)
                       .String("origin", &config.Origin)
                       .String("data_dir", &config.DataDir)
                       .String("token_sha256", &config.TokenSHA256)
                       .String("assets_dir", &config.AssetsDir)
                       .Decode(data);
  if (!decoded.ok()) return Status::Error("cannot read valid server config");
  return config;
}

}  // namespace crv::server
