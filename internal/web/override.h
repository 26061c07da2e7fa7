// Bounded reading of a replacement asset from the configured assets directory.
#pragma once

#include <cstddef>
#include <string>

#include "internal/platform/status/status.h"

namespace crv::web {

// The largest replacement asset accepted: 2 MiB.
inline constexpr std::size_t kMaxAssetSize = 2 * 1024 * 1024;

// The bytes of the replacement asset at `path`. The entry must be a regular file (not a
// symbolic link) of at most kMaxAssetSize bytes, and the file opened must be that same
// file. A missing file gives the OS not-found error unchanged (IsNotFound), which tells the
// caller to keep the embedded asset. Other errors: "asset must be a bounded regular file",
// "asset changed while opening", "cannot read external asset", or the open's OS error.
Result<std::string> readOverride(const std::string& path);

}  // namespace crv::web
