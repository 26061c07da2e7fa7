// Reading server.json: only a private regular file of the current user is read.
#include <string>

#include "internal/platform/json/json.h"
#include "internal/platform/privatefile/privatefile.h"
#include "internal/server/server.h"

namespace crv::server {
namespace {

// Passed to privatefile::Read as the largest size accepted: a file of exactly 1048576 bytes loads,
// one byte more is refused.
constexpr size_t kConfigLimit = 1 << 20;  // 1 MiB

}  // namespace

// Shows two members only, so the token digest stays out of wherever the text ends up.
std::string Config::String() const { return "listen=" + Listen + " data_dir=" + DataDir; }

Result<Config> LoadConfig(std::string_view path) {
  // A missing file and one with too open a mode share this text, so the message alone does not
  // tell them apart.
  const std::string not_private = "server config must be a private regular file (chmod 600)";
  Result<std::string> data = privatefile::Read(
      std::string(path), kConfigLimit,
      privatefile::Messages{
          .missing = not_private,
          .not_private = not_private,
          .open = "cannot open server config",
          .inspect = "cannot inspect server config",
          .not_owned = "server config must belong to the current user and be private",
          .read = "cannot read valid server config",
          .too_large = "server config exceeds size limit"});
  if (!data.ok()) return data.status();
  // A member that is absent or null in the JSON keeps the value it has here.
  Config config;
  // Only JSON types are checked at this point; the meaning of values such as the origin is left to
  // Server::New.
  Status decoded = json::Fields()
                       .String("listen", &config.Listen)
                       .String("origin", &config.Origin)
                       .String("data_dir", &config.DataDir)
                       .String("token_sha256", &config.TokenSHA256)
                       .String("assets_dir", &config.AssetsDir)
                       .String("access_log", &config.AccessLog)
                       .String("access_log_format", &config.AccessLogFormat)
                       .String("verification", &config.Verification)
                       .Int("full_verification_seconds", &config.FullVerificationSeconds)
                       .Bool("reader_extras", &config.ReaderExtras)
                       .Decode(*data);
  // Drops the decoder's own message: bad syntax and a wrong type both give the text of a failed
  // read.
  if (!decoded.ok()) return Status::Error("cannot read valid server config");
  return config;
}

}  // namespace crv::server
