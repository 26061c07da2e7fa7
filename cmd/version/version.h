// The version of the programs crv-server, crv and crv-verify: one number for the three, also
// read by the build for the package and the man pages (cmake/install.cmake).
#pragma once

#include <string_view>

namespace crv {

inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace crv
