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

// 48 is a multiple of 3, so base64url gives 48 / 3 * 4 = 64 characters without padding, within the
// length the server accepts for a token.
constexpr size_t kTokenBytes = 48;

// `dir` made absolute against the working directory, cleaned of "." and ".." segments
// and of a trailing "/".
Result<std::string> absolutePath(std::string_view dir) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(dir), ec);
  if (ec) return Status::FromErrno(ec.value(), std::string(dir));
  // Works on the text alone and does not resolve symbolic links: "/srv/kb/../x/" becomes "/srv/x/"
  // and the loop below makes it "/srv/x". The size test there keeps the root "/" intact.
  std::string text = abs.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// mkdir -p with mode 0700 for every directory it creates.
Status makeDirs(const std::string& path) {
  // Creates each prefix that ends before a "/" or at the end of the path: "/a/b" gives "/a" at 2
  // and "/a/b" at 4. Starting at 1 skips the leading slash.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    // Saved because the stat below may overwrite errno, and the error to report is that of mkdir.
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Status::FromErrno(err, "mkdir " + prefix);
  }
  return Status::OK();
}

// Writes a new file with permissions 0600.
Status writePrivateFile(const std::string& path, std::string_view data) {
  // O_EXCL refuses a name that already exists, and the mode applies from creation, so the secret
  // is at no moment readable by group or others.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::FromErrno(errno, "open " + path);
  Status result;
  size_t done = 0;
  while (done < data.size()) {
    // write may take only part of the data, so the loop goes on from done; EINTR just repeats the
    // call.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Status::FromErrno(errno, "write " + path);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (result.ok() && ::fsync(fd) != 0) result = Status::FromErrno(errno, "sync " + path);
  // close runs after a failure too, so the descriptor is released, but the first error is the one
  // returned.
  if (::close(fd) != 0 && result.ok()) result = Status::FromErrno(errno, "close " + path);
  return result;
}

// The port of "host:port" (the host possibly "[v6]"), or -1 when `listen` is not of that
// form.
int listenPort(std::string_view listen) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return -1;
  const std::string_view host = listen.substr(0, colon);
  // Splitting at the last colon turns "[::1]:8080" into "[::1]" and "8080". A bare "::1:8080" is
  // refused, as its port could not be told from the address.
  if (host.find(':') != std::string_view::npos && !(host.starts_with('[') && host.ends_with(']'))) {
    return -1;
  }
  const std::string_view port = listen.substr(colon + 1);
  // At most five digits keep value at or below 99999, so it cannot overflow before the range
  // check.
  if (port.empty() || port.size() > 5) return -1;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535 ? value : -1;
}

}  // namespace

std::string InitListenNote(std::string_view origin, std::string_view listen) {
  const int listen_port = listenPort(listen);
  const size_t scheme_end = origin.find("://");
  if (listen_port < 0 || scheme_end == std::string_view::npos) return "";
  const std::string_view scheme = origin.substr(0, scheme_end);
  std::string_view authority = origin.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  std::string_view host = authority;
  int port = scheme == "https" ? 443 : 80;
  const size_t colon = authority.rfind(':');
  // A "]" after the last colon means the colon belongs to an IPv6 address: "[::1]" keeps the
  // default port, "[::1]:8080" has its own.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = listenPort(authority);
    if (port < 0) return "";
  }
  const bool loopback = host == "localhost" || host == "[::1]" || host.starts_with("127.");
  if (!loopback || port == listen_port) return "";
  return "note: the origin " + std::string(origin) + " is a loopback address on port " +
         std::to_string(port) + " but the server listens on " + std::string(listen) +
         "; the client reaches the server only if something forwards one to the other "
         "(give --listen to change the address)";
}

// Checks the arguments and the target before creating anything, then writes the two files last.
// The token itself goes only into client.json; server.json gets its hash.
Status Init(std::string_view dir, std::string_view origin, std::string_view listen) {
  if (listenPort(listen) < 0) return Status::Error("listen must be host:port");
  CRV_ASSIGN_OR_RETURN(std::string abs, absolutePath(dir));
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as existing. Errors other
  // than ENOENT refuse as well, since absence is then not established.
  if (::lstat(abs.c_str(), &st) == 0 || errno != ENOENT) {
    return Status::Error("init directory must not already exist");
  }
  CRV_RETURN_IF_ERROR(makeDirs(abs));

  CRV_ASSIGN_OR_RETURN(std::string random, crypto::RandomBytes(kTokenBytes));
  const std::string token = crypto::Base64UrlEncode(random);

  // Browsers send Origin without a trailing slash and the server compares it exactly, so the slash
  // must not reach the configuration.
  if (origin.ends_with('/')) origin.remove_suffix(1);
  const std::string data_dir = abs + "/data";
  const std::string token_hash = store::Hash(token);

  // Opens a server on these settings once, so that settings it rejects end Init before either file
  // is written.
  CRV_ASSIGN_OR_RETURN(std::unique_ptr<Server> srv,
                       Server::New(listen, origin, data_dir, token_hash, ""));
  CRV_RETURN_IF_ERROR(srv->Close());

  json::Writer server_json(json::Style::kIndented);
  server_json.BeginObject();
  server_json.Key("listen").String(listen);
  server_json.Key("origin").String(origin);
  server_json.Key("data_dir").String(data_dir);
  server_json.Key("token_sha256").String(token_hash);
  server_json.EndObject();
  CRV_ASSIGN_OR_RETURN(std::string server_text, std::move(server_json).Finish());
  CRV_RETURN_IF_ERROR(writePrivateFile(abs + "/server.json", server_text));

  json::Writer client_json(json::Style::kIndented);
  client_json.BeginObject();
  client_json.Key("server_url").String(origin);
  client_json.Key("timeout").Int(30);
  client_json.Key("token").String(token);
  client_json.EndObject();
  CRV_ASSIGN_OR_RETURN(std::string client_text, std::move(client_json).Finish());
  return writePrivateFile(abs + "/client.json", client_text);
}

}  // namespace crv::server
