#include "internal/server/origin.h"

#include "internal/platform/url/url.h"

namespace crv::server {

bool isHTTPOrigin(std::string_view origin) {
  // The scheme exactly as written: "HTTP://" is not accepted.
  if (!origin.starts_with("http://") && !origin.starts_with("https://")) return false;
  Result<url::UrlReference> u = url::ParseUrlReference(origin);
  if (!u.ok()) return false;
  // A path beyond "/", a query, a fragment or user information.
  if ((!u->path.empty() && u->path != "/") || u->has_query || u->has_fragment || u->has_userinfo) {
    return false;
  }
  const std::string_view host = u->host;
  if (host.starts_with("[")) {
    if (!url::IsIPLiteral(host.substr(1, host.size() - 2))) return false;
  } else if (host.empty() || !url::IsRegName(host)) {
    return false;
  }
  // The parse has checked the port's digits.
  return !u->has_port || (!u->port.empty() && u->port.size() <= 5);
}

}  // namespace crv::server
