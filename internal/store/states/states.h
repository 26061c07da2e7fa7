// The states of a publication session as the store keeps them and the API answers with
// them. Header-only and without dependencies, so the client can name them without
// linking the store.
#pragma once

#include <string_view>

namespace crv::store {

inline constexpr std::string_view kSessionReady = "ready";          // prepared, open for uploads
inline constexpr std::string_view kSessionCommitted = "committed";  // published; the receipt exists
inline constexpr std::string_view kSessionExpired = "expired";  // in answers only: past its expiry

}  // namespace crv::store
