#include "internal/platform/status/status.h"

#include <cstring>

namespace crv {

Status Status::FromErrno(int err, std::string_view context) {
  std::string text = std::strerror(err);
  std::string message = context.empty() ? text : std::string(context) + ": " + text;
  return Status(Kind::kOs, 0, err, std::move(message));
}

}  // namespace crv
