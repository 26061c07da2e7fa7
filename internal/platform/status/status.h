// Error values.
//
// Every operation that can fail returns a Status (no value) or a Result<T> (a value or the
// failure). A failure has a code saying what kind of failure it is and one English text;
// the code is what callers branch on, the text is what people read. Three ways to make one:
//
//   * Status::Error(msg)        a plain error, code kUnknown: one fixed English text and no
//                               kind of its own ("invalid receipt", "missing title").
//   * Status::InvalidArgument(msg), NotFound(msg), ... (one per code below)
//                               an error of that code with its sentence, made where the
//                               failure is known ("Publication not found").
//   * Status::FromErrno(e, ctx) a file-system or OS error, code kUnknown; the errno is kept
//                               so callers can test for "does not exist" or "already exists".
//
// Codes are not HTTP statuses: each program maps them at its edge, in one place (the
// server to the status it answers with, the client to its exit status). What each code
// means:
//
//   kInvalidArgument       the request itself is wrong (bad name, bad query, bad body)
//   kNotFound              the named thing does not exist (publication, published file)
//   kConflict              the request does not fit the current state (publication not
//                          open, expired, committed; stored data fails its checks)
//   kTooLarge              the request is larger than accepted
//   kUnsupportedMediaType  the request body is of a media type not accepted
//   kRefused               refused for a reason with no more specific code (the client's
//                          own refusals, and server answers of any other 4xx status)
//   kInternal              the other side failed (a server's 5xx answer, seen by a client)
//   kUnavailable           the other side could not be reached (network or TLS failure)
//
// IsNotFound and IsAlreadyExists test OS errors (ENOENT, EEXIST) only; a kNotFound error is
// tested with code().
//
// Status and Result are plain values: cheap to move, safe to copy, no shared state.
#pragma once

#include <cassert>
#include <cerrno>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace crv {

enum class StatusCode {
  kOk,
  kUnknown,
  kInvalidArgument,
  kNotFound,
  kConflict,
  kTooLarge,
  kUnsupportedMediaType,
  kRefused,
  kInternal,
  kUnavailable,
};

// The code's name as written above ("kNotFound"), for test and log output.
std::string_view StatusCodeName(StatusCode code);

class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  static Status OK() { return Status(); }
  static Status Error(std::string message) {
    return Status(StatusCode::kUnknown, false, 0, std::move(message));
  }
  // An error of `code`, which must not be kOk.
  static Status WithCode(StatusCode code, std::string message) {
    assert(code != StatusCode::kOk);
    return Status(code, false, 0, std::move(message));
  }
  static Status InvalidArgument(std::string m) {
    return WithCode(StatusCode::kInvalidArgument, std::move(m));
  }
  static Status NotFound(std::string m) { return WithCode(StatusCode::kNotFound, std::move(m)); }
  static Status Conflict(std::string m) { return WithCode(StatusCode::kConflict, std::move(m)); }
  static Status TooLarge(std::string m) { return WithCode(StatusCode::kTooLarge, std::move(m)); }
  static Status UnsupportedMediaType(std::string m) {
    return WithCode(StatusCode::kUnsupportedMediaType, std::move(m));
  }
  static Status Refused(std::string m) { return WithCode(StatusCode::kRefused, std::move(m)); }
  static Status Internal(std::string m) { return WithCode(StatusCode::kInternal, std::move(m)); }
  static Status Unavailable(std::string m) {
    return WithCode(StatusCode::kUnavailable, std::move(m));
  }
  // An OS error. The message is "context: strerror(err)", or strerror(err) when context is
  // empty.
  static Status FromErrno(int err, std::string_view context = {});

  bool ok() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return ok(); }

  StatusCode code() const { return code_; }
  // True for an error of a code other than kUnknown: made deliberately as that kind.
  bool has_code() const { return code_ != StatusCode::kOk && code_ != StatusCode::kUnknown; }
  bool is_os() const { return os_; }
  // errno of an OS error; 0 for every other error.
  int os_errno() const { return errno_; }
  bool IsNotFound() const { return os_ && errno_ == ENOENT; }
  bool IsAlreadyExists() const { return os_ && errno_ == EEXIST; }

  // The error's text; empty for success.
  const std::string& message() const { return message_; }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  Status(StatusCode code, bool os, int err, std::string message)
      : code_(code), os_(os), errno_(err), message_(std::move(message)) {}

  StatusCode code_ = StatusCode::kOk;
  bool os_ = false;
  int errno_ = 0;
  std::string message_;
};

// Test output: "kNotFound: Publication not found", or "OK".
std::ostream& operator<<(std::ostream& os, const Status& s);

// A value of T or a failed Status. Constructing from a Status that is ok() is a bug.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}        // NOLINT(google-explicit-constructor)
  Result(Status status) : v_(std::move(status)) {  // NOLINT(google-explicit-constructor)
    assert(!std::get<Status>(v_).ok());
  }

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }

  // The failure; Status::OK() when a value is held.
  Status status() const { return ok() ? Status::OK() : std::get<Status>(v_); }
  const std::string& message() const {
    static const std::string empty;
    return ok() ? empty : std::get<Status>(v_).message();
  }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace crv

// Returns early from the enclosing function when `expr` (a Status) failed.
#define CRV_RETURN_IF_ERROR(expr)              \
  do {                                         \
    ::crv::Status crv_status_ = (expr);        \
    if (!crv_status_.ok()) return crv_status_; \
  } while (0)

// Evaluates `expr` (a Result<T>); on failure returns its Status from the enclosing
// function, else moves the value into `lhs`, which may declare a variable
// (CRV_ASSIGN_OR_RETURN(auto text, ReadFile(path));) or name an existing one. The function
// must return a Status or a Result. Use it once per statement; it expands to more than one.
#define CRV_ASSIGN_OR_RETURN(lhs, expr) \
  CRV_ASSIGN_OR_RETURN_IMPL_(CRV_STATUS_CONCAT_(crv_result_, __LINE__), lhs, expr)

#define CRV_STATUS_CONCAT_INNER_(a, b) a##b
#define CRV_STATUS_CONCAT_(a, b) CRV_STATUS_CONCAT_INNER_(a, b)
#define CRV_ASSIGN_OR_RETURN_IMPL_(result, lhs, expr) \
  auto result = (expr);                               \
  if (!result.ok()) return result.status();           \
  lhs = std::move(result).value()
