// Init: a new private instance directory with a fresh access token.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/json/json.h"
#include "internal/server/server.h"
#include "internal/store/store.h"

namespace crv::server {
namespace {

constexpr size_t kTokenBytes = 48;

// `dir` made absolute against the working directory, cleaned of "." and ".." segments
// and of a trailing "/".
Result<std::string> absolutePath(std::string_view dir) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(dir), ec);
  if (ec) return Status::FromErrno(ec.value(), std::string(dir));
  std::string text = abs.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// mkdir -p with mode 0700 for every directory it creates.
Status makeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Status::FromErrno(err, "mkdir " + prefix);
  }
  return Status::OK();
}

// Writes a new file with permissions 0600.
Status writePrivateFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::FromErrno(errno, "open " + path);
  Status result;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Status::FromErrno(errno, "write " + path);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (result.ok() && ::fsync(fd) != 0) result = Status::FromErrno(errno, "sync " + path);
  if (::close(fd) != 0 && result.ok()) result = Status::FromErrno(errno, "close " + path);
  return result;
}

}  // namespace

Status Init(std::string_view dir, std::string_view origin) {
  Result<std::string> abs = absolutePath(dir);
  if (!abs.ok()) return abs.status();
  struct stat st;
  if (::lstat(abs->c_str(), &st) == 0 || errno != ENOENT) {
    return Status::Error("init directory must not already exist");
  }
  CRV_RETURN_IF_ERROR(makeDirs(*abs));

  Result<std::string> random = crypto::RandomBytes(kTokenBytes);
  if (!random.ok()) return random.status();
  const std::string token = crypto::Base64UrlEncode(*random);

  if (origin.ends_with('/')) origin.remove_suffix(1);
  const std::string data_dir = *abs + "/data";
  const std::string token_hash = store::Hash(token);

  Result<std::unique_ptr<Server>> srv = Server::New("127.0.0.1:8080", origin, data_dir, token_hash, "");
  if (!srv.ok()) return srv.status();
  CRV_RETURN_IF_ERROR((*srv)->Close());

  json::Writer server_json(json::Style::kIndented);
  server_json.BeginObject();
  server_json.Key("listen").String("127.0.0.1:8080");
  server_json.Key("origin").String(origin);
  server_json.Key("data_dir").String(data_dir);
  server_json.Key("token_sha256").String(token_hash);
  server_json.EndObject();
  Result<std::string> server_text = std::move(server_json).Finish();
  if (!server_text.ok()) return server_text.status();
  CRV_RETURN_IF_ERROR(writePrivateFile(*abs + "/server.json", *server_text));

  json::Writer client_json(json::Style::kIndented);
  client_json.BeginObject();
  client_json.Key("server_url").String(origin);
  client_json.Key("timeout").Int(30);
  client_json.Key("token").String(token);
  client_json.EndObject();
  Result<std::string> client_text = std::move(client_json).Finish();
  if (!client_text.ok()) return client_text.status();
  return writePrivateFile(*abs + "/client.json", *client_text);
}

}  // namespace crv::server
