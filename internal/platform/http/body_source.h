// Internal: where a BodyReader gets its bytes from.
#pragma once

#include <cstddef>

#include "internal/platform/http/http.h"

namespace crv::http {

class BodyReader::Source {
 public:
  virtual ~Source() = default;
  // Up to n bytes into buf; 0 at the end of the body; or a body error.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual bool finished() const = 0;
};

}  // namespace crv::http
