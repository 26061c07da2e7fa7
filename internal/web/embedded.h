// The web assets compiled into the program: the files of internal/web/assets/, turned into
// byte arrays at build time (embed_assets.cmake). The bytes are constant for the life of
// the process and may be read from any thread.
#pragma once

#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::web {

// The embedded bytes of the asset `name` ("site.css", "reader.js", "login.html",
// "site_extras.css", "reader_extras.js"); any other name fails with the not-found error
// (IsNotFound).
Result<std::string_view> embeddedAsset(std::string_view name);

}  // namespace crv::web
