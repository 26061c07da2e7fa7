#include "cmd/crv/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/platform/json/json.h"

namespace crv::client {
namespace {

constexpr size_t kConfigLimit = 1 << 20;

bool isPrivateRegular(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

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

std::string ConfigPath(const ConfigLookup& lookup) {
  if (!lookup.explicit_path.empty()) return lookup.explicit_path;
  struct stat st;
  if (::lstat("client.json", &st) == 0) return "client.json";
  if (!lookup.xdg_config_home.empty()) return lookup.xdg_config_home + "/crv/client.json";
  return lookup.home + "/.config/crv/client.json";
}

Result<ClientConfig> LoadClientConfig(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return Status::Error("cannot find client config " + path);
  }
  // A symbolic link is refused like a readable file: the check must be about the file
  // that is actually read, and open() below does not follow one.
  if (!isPrivateRegular(st)) {
    return Status::Error("client config " + path +
                         " must be a private regular file (chmod 600)");
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Status::Error("cannot open client config " + path);
  FdCloser closer(fd);
  if (::fstat(fd, &st) != 0) return Status::Error("cannot inspect client config " + path);
  if (!isPrivateRegular(st) || st.st_uid != ::getuid()) {
    return Status::Error("client config " + path +
                         " must belong to the current user and be private");
  }
  std::string data(kConfigLimit + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error("cannot read client config " + path);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kConfigLimit) return Status::Error("client config " + path + " exceeds 1 MiB");
  data.resize(got);

  ClientConfig config;
  config.path = path;
  int64_t timeout = 30;
  Status decoded = json::Fields()
                       .String("server_url", &config.server_url)
                       .Int("timeout", &timeout)
                       .String("token", &config.token)
                       .Decode(data);
  if (!decoded.ok()) return Status::Error("cannot read valid client config " + path);
  while (!config.server_url.empty() && config.server_url.back() == '/') {
    config.server_url.pop_back();
  }
  if (config.server_url.empty()) {
    return Status::Error("client config " + path + " has no server_url");
  }
  if (config.token.empty()) return Status::Error("client config " + path + " has no token");
  if (timeout <= 0 || timeout > 24 * 3600) {
    return Status::Error("client config " + path + " has a timeout outside 1 to 86400 seconds");
  }
  config.timeout_seconds = static_cast<int>(timeout);
  return config;
}

}  // namespace crv::client
