/*
 * Formats one line per request and gathers the lines in a buffer shared by the request threads and
 * one background thread. Write appends under mu_ and wakes the flusher when the buffer was empty;
 * the flusher lets lines gather and then writes them out, unless a full batch or Flush got there
 * first. The file is written only through flushLocked, with mu_ held, which keeps batches whole
 * and in order. The destructor stops and joins the flusher before it closes the descriptor.
 */
#include "internal/server/access_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace crv::server {
namespace {

// Appends `text` with every byte outside printable ASCII, '"' and '\' as \xHH.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and give a
  // negative index into kHex. A quote, 0x22, comes out as \x22.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Without a "?" find returns npos, and substr then yields the whole target.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

Result<std::unique_ptr<AccessLog>> AccessLog::Open(std::string_view destination,
                                                   std::string_view format) {
  Format f;
  if (format.empty() || format == "common") {
    f = Format::kCommon;
  } else if (format == "json") {
    f = Format::kJson;
  } else {
    return Status::Error("access_log_format must be common or json");
  }
  if (destination == "stderr") {
    return std::unique_ptr<AccessLog>(new AccessLog(STDERR_FILENO, false, f));
  }
  const std::string path(destination);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::FromErrno(errno, "open " + path);
  return std::unique_ptr<AccessLog>(new AccessLog(fd, true, f));
}

namespace {

constexpr std::size_t kBatchBytes = 64 * 1024;
constexpr auto kFlushDelay = std::chrono::seconds(1);

}  // namespace

AccessLog::AccessLog(int fd, bool owned, Format format) : fd_(fd), owned_(owned), format_(format) {
  // The flusher takes no signal: a process signal meant for the server's own handling
  // (the stop on SIGTERM) must never be delivered to it.
  sigset_t all, before;
  // A new thread inherits the signal mask of its creator, so everything is blocked just before the
  // flusher starts and the caller's own mask is put back after.
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  flusher_ = std::thread([this] {
    std::unique_lock lock(mu_);
    for (;;) {
      // Both waits release mu_ while they sleep, so Write can go on adding lines.
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // Lines gather for up to a second, so a busy server writes in batches.
      wake_.wait_for(lock, kFlushDelay, [this] { return stopping_; });
      flushLocked();
      // Tested only after the flush, so lines still pending when the destructor runs are written
      // before the thread ends.
      if (stopping_) return;
    }
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

AccessLog::~AccessLog() {
  {
    // Setting the flag under mu_ keeps it from changing between the flusher's check and its sleep,
    // where the notification would be lost.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  flusher_.join();
  if (owned_) ::close(fd_);
}

void AccessLog::flushLocked() const {
  std::size_t done = 0;
  while (done < pending_.size()) {
    // A write may take only part of the data; `done` moves on by what was taken and the loop
    // offers the rest.
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a failing destination loses these lines, never a request
    done += static_cast<std::size_t>(n);
  }
  // Cleared after a failure too, so a destination that stays broken cannot make the buffer grow
  // without end.
  pending_.clear();
}

void AccessLog::Flush() const {
  std::lock_guard lock(mu_);
  flushLocked();
}

std::string AccessLog::Line(Format format, const Entry& e) {
  using namespace std::chrono;
  const auto since_epoch = e.time.time_since_epoch();
  const std::time_t secs = duration_cast<seconds>(since_epoch).count();
  // The remainder is the fraction of the second: 20:12.104 gives 104, printed with three digits so
  // that 7 ms reads .007.
  const long millis = static_cast<long>(duration_cast<milliseconds>(since_epoch).count() % 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  const long long micros = duration_cast<microseconds>(e.duration).count();

  std::string out;
  out.reserve(160 + e.target.size());
  char buf[64];
  if (format == Format::kCommon) {
    appendEscaped(out, e.remote);
    std::strftime(buf, sizeof buf, " - - [%d/%b/%Y:%H:%M:%S +0000] \"", &tm);
    out += buf;
    appendEscaped(out, e.method);
    out += ' ';
    appendEscaped(out, pathOf(e.target));
    std::snprintf(buf, sizeof buf, "\" %d %llu %lldus\n", e.status,
                  static_cast<unsigned long long>(e.bytes), micros);
    out += buf;
    return out;
  }
  std::strftime(buf, sizeof buf, "{\"time\":\"%Y-%m-%dT%H:%M:%S", &tm);
  out += buf;
  std::snprintf(buf, sizeof buf, ".%03ldZ\",\"remote\":\"", millis);
  out += buf;
  appendEscaped(out, e.remote);
  out += "\",\"method\":\"";
  appendEscaped(out, e.method);
  out += "\",\"path\":\"";
  appendEscaped(out, pathOf(e.target));
  std::snprintf(buf, sizeof buf, "\",\"status\":%d,\"bytes\":%llu,\"duration_us\":%lld}\n",
                e.status, static_cast<unsigned long long>(e.bytes), micros);
  out += buf;
  return out;
}

void AccessLog::Write(const Entry& entry) const {
  // Formatted before the lock is taken, so that threads hold up each other only for the append.
  const std::string line = Line(format_, entry);
  bool first = false;
  {
    std::lock_guard lock(mu_);
    // Only the step from empty to non-empty needs a wake-up; for later lines the flusher is
    // already counting down.
    first = pending_.empty();
    pending_ += line;
    if (pending_.size() >= kBatchBytes) {
      // The thread that fills the batch writes it itself. The buffer is empty again afterwards, so
      // there is nothing to wake the flusher for.
      flushLocked();
      return;
    }
  }
  if (first) wake_.notify_one();
}

http::Handler AccessLog::Wrap(http::Handler next) const {
  // The handler keeps a bare pointer to this log, so the log must outlive every handler made from
  // it.
  return [this, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    const auto wall = std::chrono::system_clock::now();
    // The wall clock gives the timestamp but can be set back or forward, so the duration comes
    // from the steady clock.
    const auto start = std::chrono::steady_clock::now();
    auto finish = [&] {
      const bool answered = !w.abandoned();
      Write(Entry{.time = wall,
                  .remote = r.remote_address,
                  .method = r.method,
                  .target = r.target,
                  .status = answered ? w.status() : 0,
                  .bytes = answered && r.method != "HEAD" ? w.body().size() : 0,
                  .duration = std::chrono::steady_clock::now() - start});
    };
    try {
      next(r, w);
    } catch (...) {
      // Must come before finish(), which reads abandoned() to log status 0 and 0 bytes.
      w.Abandon();  // what the server makes of a handler that throws
      finish();
      throw;
    }
    finish();
  };
}

http::ProtocolErrorHandler AccessLog::WrapProtocolError(http::ProtocolErrorHandler next) const {
  return [this, next = std::move(next)](int status, std::string_view message,
                                        http::ResponseWriter& w) {
    const auto wall = std::chrono::system_clock::now();
    next(status, message, w);
    // Reached only when `next` returns; if it throws, no line is written.
    Write(Entry{.time = wall,
                .remote = "-",
                .method = "-",
                .target = "-",
                .status = w.status(),
                .bytes = w.body().size(),
                .duration = std::chrono::nanoseconds(0)});
  };
}

}  // namespace crv::server
