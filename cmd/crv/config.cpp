/*
 * Picks the path of client.json and reads it into a checked ClientConfig. ConfigPath only chooses
 * a name; LoadClientConfig opens that file, decodes it and refuses values the rest of the client
 * could not use, so a returned config has a non-empty server_url and token and a timeout in range.
 */
#include "cmd/crv/config.h"

#include <sys/stat.h>

#include "internal/platform/json/json.h"
#include "internal/platform/privatefile/privatefile.h"

namespace crv::client {
namespace {

constexpr size_t kConfigLimit = 1 << 20;

}  // namespace

std::string ConfigPath(const ConfigLookup& lookup) {
  if (!lookup.explicit_path.empty()) return lookup.explicit_path;
  struct stat st;
  if (::lstat("client.json", &st) == 0) return "client.json";
  if (!lookup.xdg_config_home.empty()) return lookup.xdg_config_home + "/crv/client.json";
  return lookup.home + "/.config/crv/client.json";
}

Result<ClientConfig> LoadClientConfig(const std::string& path) {
  Result<std::string> data = privatefile::Read(
      path, kConfigLimit,
      privatefile::Messages{
          .missing = "cannot find client config " + path,
          .not_private = "client config " + path + " must be a private regular file (chmod 600)",
          .open = "cannot open client config " + path,
          .inspect = "cannot inspect client config " + path,
          .not_owned = "client config " + path + " must belong to the current user and be private",
          .read = "cannot read client config " + path,
          .too_large = "client config " + path + " exceeds 1 MiB"});
  if (!data.ok()) return data.status();

  ClientConfig config;
  config.path = path;
  // Held in 64 bits until the range check below, so the cast to int cannot cut a huge number down
  // to a plausible one. The 30 stays when the file has no timeout.
  int64_t timeout = 30;
  Status decoded = json::Fields()
                       .String("server_url", &config.server_url)
                       .Int("timeout", &timeout)
                       .String("token", &config.token)
                       .Decode(*data);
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
