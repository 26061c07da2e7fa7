// Authenticated routes: GET and HEAD go to the read API, the pages and the file delivery;
// POST to the publication and check API.
#include "internal/server/handlers.h"
#include "internal/server/server.h"

namespace crv::server {

void Server::get(http::ResponseWriter& w, http::Request& r) const {
  serveGet(Services{*storage, *ui, *this}, w, r);
}

void Server::post(http::ResponseWriter& w, http::Request& r) const {
  servePost(Services{*storage, *ui, *this}, w, r);
}

}  // namespace crv::server
