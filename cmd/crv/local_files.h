// Reading and writing the user's files. Internal to the package.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::client {

// The whole of a regular file; anything else is a refusal naming the path.
Result<std::string> ReadLocalFile(const std::string& path);

// Writes `data` to `path` through a flushed temporary file in the same directory, renamed
// into place, so a failed or refused write never leaves a partial file under the name.
Status WriteFileAtomic(const std::string& path, std::string_view data);

}  // namespace crv::client
