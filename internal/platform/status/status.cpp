/*
 * Turns codes and errors into text: names for the codes, messages for errno values, and the
 * one-line form that streams print.
 */
#include "internal/platform/status/status.h"

#include <cstring>
#include <ostream>

namespace crv {

std::string_view StatusCodeName(StatusCode code) {
  switch (code) {
    case StatusCode::kOk: return "kOk";
    case StatusCode::kUnknown: return "kUnknown";
    case StatusCode::kInvalidArgument: return "kInvalidArgument";
    case StatusCode::kNotFound: return "kNotFound";
    case StatusCode::kConflict: return "kConflict";
    case StatusCode::kTooLarge: return "kTooLarge";
    case StatusCode::kUnsupportedMediaType: return "kUnsupportedMediaType";
    case StatusCode::kRefused: return "kRefused";
    case StatusCode::kInternal: return "kInternal";
    case StatusCode::kUnavailable: return "kUnavailable";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about a missing case.
  return "kUnknown";
}

Status Status::FromErrno(int err, std::string_view context) {
  // Copied at once, since a later strerror call may overwrite its buffer.
  std::string text = std::strerror(err);
  std::string message = context.empty() ? text : std::string(context) + ": " + text;
  // The OS flag is stored apart from err, so an errno of 0 still counts as an OS error.
  return Status(StatusCode::kUnknown, true, err, std::move(message));
}

std::ostream& operator<<(std::ostream& os, const Status& s) {
  if (s.ok()) return os << "OK";
  os << StatusCodeName(s.code());
  if (s.is_os()) os << " (errno " << s.os_errno() << ")";
  return os << ": " << s.message();
}

}  // namespace crv
