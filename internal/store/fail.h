// The store's client-facing error.
#pragma once

#include <string>
#include <utility>

#include "internal/platform/status/status.h"

namespace crv::store {

// Every client-facing error of the store is made here: an HTTP status (400, 404 or 409)
// and one English sentence, which the HTTP layer answers as they are.
inline Status fail(int status, std::string message) {
  return Status::Http(status, std::move(message));
}

}  // namespace crv::store
