// Authenticated routes. The read and publication endpoints are not served yet: every
// request that reaches them is answered as an unknown endpoint.
#include "internal/server/server.h"

namespace crv::server {

void Server::get(http::ResponseWriter& w, http::Request&) const {
  bad(w, 404, "Endpoint not found");
}

void Server::post(http::ResponseWriter& w, http::Request&) const {
  bad(w, 404, "Endpoint not found");
}

}  // namespace crv::server
