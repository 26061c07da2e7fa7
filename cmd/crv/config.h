// The client's credentials file, client.json: where it is looked up and how it is read.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::client {

struct ClientConfig {
  std::string server_url;  // http:// or https:// origin, no trailing slash
  int timeout_seconds = 30;
  std::string token;  // never printed
  std::string path;   // the file it was read from, for messages
};

// Where client.json is looked for when no --client flag is given, in this order: the
// working directory, then $XDG_CONFIG_HOME/crv (when the variable is set and not empty),
// else $HOME/.config/crv. `explicit_path` (the --client flag) wins when not empty.
struct ConfigLookup {
  std::string explicit_path;
  std::string xdg_config_home;
  std::string home;
};
// The file to read: the explicit path, else ./client.json when an entry of that name
// exists, else the user's configuration directory.
std::string ConfigPath(const ConfigLookup& lookup);

// Reads client.json: only a regular file owned by the current user with no permission bit
// for group or others (the token is a credential), at most 1 MiB, one JSON object with
// server_url (required), timeout (seconds, default 30) and token (required).
Result<ClientConfig> LoadClientConfig(const std::string& path);

}  // namespace crv::client
