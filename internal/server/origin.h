// Recognition of a public origin as the configuration states it.
#pragma once

#include <string_view>

namespace crv::server {

// True when `origin` is an absolute URL with scheme "http" or "https", an authority of a
// non-empty host and an optional port, no user information, a path that is empty or
// exactly "/", and no query or fragment (not even an empty "?" or "#").
bool isHTTPOrigin(std::string_view origin);

}  // namespace crv::server
