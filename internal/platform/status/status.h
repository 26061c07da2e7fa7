// Error values.
//
// Every operation that can fail returns a Status (no value) or a Result<T> (a value or the
// failure). Three kinds of failure exist, matching how the HTTP layer answers them:
//
//   * Status::Error(msg)        a plain error: one fixed English text, no status of its own
//                               ("invalid receipt", "missing title").
//   * Status::Http(code, msg)   a client-facing error carrying its own HTTP status and one
//                               English sentence ("Publication not found").
//   * Status::FromErrno(e, ctx) a file-system or OS error; the errno is kept so callers can
//                               test for "does not exist" or "already exists".
//
// Status and Result are plain values: cheap to move, safe to copy, no shared state.
#pragma once

#include <cassert>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace crv {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  static Status OK() { return Status(); }
  static Status Error(std::string message) { return Status(Kind::kPlain, 0, 0, std::move(message)); }
  static Status Http(int http_status, std::string message) {
    return Status(Kind::kHttp, http_status, 0, std::move(message));
  }
  // An OS error. The message is "context: strerror(err)", or strerror(err) when context is
  // empty.
  static Status FromErrno(int err, std::string_view context = {});

  bool ok() const { return kind_ == Kind::kOk; }
  explicit operator bool() const { return ok(); }

  bool is_http() const { return kind_ == Kind::kHttp; }
  bool is_os() const { return kind_ == Kind::kOs; }
  // HTTP status of a client-facing error; 0 for every other kind.
  int http_status() const { return http_status_; }
  // errno of an OS error; 0 for every other kind.
  int os_errno() const { return errno_; }
  bool IsNotFound() const { return kind_ == Kind::kOs && errno_ == ENOENT; }
  bool IsAlreadyExists() const { return kind_ == Kind::kOs && errno_ == EEXIST; }

  // The error's text; empty for success.
  const std::string& message() const { return message_; }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  enum class Kind { kOk, kPlain, kHttp, kOs };
  Status(Kind kind, int http_status, int err, std::string message)
      : kind_(kind), http_status_(http_status), errno_(err), message_(std::move(message)) {}

  Kind kind_ = Kind::kOk;
  int http_status_ = 0;
  int errno_ = 0;
  std::string message_;
};

// A value of T or a failed Status. Constructing from a Status that is ok() is a bug.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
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
