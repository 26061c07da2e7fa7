// The access log: an opt-in record of one line per request, off unless server.json names a
// destination ("access_log") and optionally a form ("access_log_format").
//
// A line holds the time the request was taken up (UTC), the peer address, the method, the
// request target's path as sent (still percent-encoded, the query left out), the status,
// the body bytes answered and the time spent in the handler. Nothing else of the request
// is looked at: no header (so no token or cookie), no query string, no body. Bytes outside
// printable ASCII, '"' and '\' in the method or path are written as \xHH, so a line is
// always one line of ASCII.
//
//   common  127.0.0.1:50412 - - [17/Dec/2026:16:20:12 +0000] "GET /crv/a.html" 200 5120 412us
//   json    {"time":"2026-12-17T16:20:12.104Z","remote":"127.0.0.1:50412","method":"GET",
//            "path":"/crv/a.html","status":200,"bytes":5120,"duration_us":412}
//
// An abandoned request (no answer sent) has status 0 and 0 bytes; a request the HTTP layer
// refused by itself has "-" as peer, method and path. A HEAD answer counts 0 bytes.
//
// Lines are collected in memory and appended to the destination in batches: when 64 KiB
// have gathered, at the latest a second after a line was logged (a background thread), and
// on Flush. Lines logged in the last second before a crash may be lost.
//
// Thread-safety: Write, Flush and the wrapped handlers may run from any number of threads
// at once; lines never interleave. Cost per request: two clock readings, the formatting of
// one line and its copy into the buffer under a mutex; one write(2) per batch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/platform/http/http.h"
#include "internal/platform/status/status.h"

namespace crv::server {

class AccessLog {
 public:
  enum class Format { kCommon, kJson };

  struct Entry {
    std::chrono::system_clock::time_point time;
    std::string_view remote;  // "ip:port"
    std::string_view method;
    std::string_view target;  // the raw request target; only its path is written
    int status = 0;
    std::uint64_t bytes = 0;
    std::chrono::nanoseconds duration{0};
  };

  // Opens the log. `destination` "stderr" writes to standard error; any other text is a
  // file path (relative to the working directory) that is appended to, created with mode
  // 0600 when missing; a symbolic link is refused. `format` is "common" (also when empty)
  // or "json". Errors: "access_log_format must be common or json", or the operating
  // system's error for the file ("open <path>: ...").
  static Result<std::unique_ptr<AccessLog>> Open(std::string_view destination,
                                                 std::string_view format);

  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // The line for `entry`, ended by '\n'.
  static std::string Line(Format format, const Entry& entry);

  // Logs the line for `entry`. A failed write is ignored: the log never stops a request.
  void Write(const Entry& entry) const;

  // Appends what has been logged so far to the destination; returns once it is written.
  void Flush() const;

  // `next` with a line written after each request it handles.
  http::Handler Wrap(http::Handler next) const;
  // `next` (which must be set) with a line written after each answer it gives.
  http::ProtocolErrorHandler WrapProtocolError(http::ProtocolErrorHandler next) const;

 private:
  AccessLog(int fd, bool owned, Format format);
  // Writes `pending_` out; mu_ must be held.
  void flushLocked() const;

  int fd_;
  bool owned_;  // closed by the destructor (not standard error)
  Format format_;

  mutable std::mutex mu_;
  mutable std::condition_variable wake_;  // a first line is pending, or stopping_
  mutable std::string pending_;           // whole lines not yet written
  bool stopping_ = false;                 // set by the destructor, under mu_
  std::thread flusher_;                   // writes pending lines a second after they came
};

}  // namespace crv::server
