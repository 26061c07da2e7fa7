// The connection machinery behind Server: one I/O thread runs the listener and one coroutine
// per connection (each on its own strand); handlers run on a WorkerPool.
//
// Time limits on writes, lingering and the wait for a new request are beast::tcp_stream
// deadlines, which close the socket when they pass. A tcp_stream deadline applies to every
// later operation until changed, so every such phase sets its own and clears it afterwards.
// Reads of a request in progress (header block, body) run under a deadline of their own that
// only cancels the read, so that the connection can still answer 408.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/http/ascii.h"
#include "internal/platform/http/body_source.h"
#include "internal/platform/http/http.h"
#include "internal/platform/http/request_head.h"
#include "internal/platform/http/response_wire.h"
#include "internal/platform/http/worker_pool.h"

namespace crv::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using ascii::EqualFold;

constexpr auto kTok = net::as_tuple(net::use_awaitable);

// After an answer that leaves request bytes unread, the connection reads and discards for
// at most this long (and this much) before closing, so that closing with unread data does
// not reset the connection before the client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;
constexpr size_t kMaxBufferedBytes = 64 * 1024;  // see Conn::buffer_
// A connection refused for being over the cap gets this long to take its answer (and as
// long again of lingering), so refusals cannot pile up.
constexpr auto kRefusalWriteTime = std::chrono::seconds(1);

class Conn;

struct Core : std::enable_shared_from_this<Core> {
  Handler handler;
  ServerOptions options;
  net::io_context ioc{1};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread io_thread;
  std::shared_ptr<WorkerPool> pool;

  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;      // ListenAndServe got as far as binding
  bool listen_done = false;  // the accept loop has ended
  Status listen_result;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::map<Conn*, std::weak_ptr<Conn>> conns;
  size_t max_conns = 0;     // set when serving starts
  size_t max_refusals = 0;  // connections answered 503 at once, at most
  size_t refusing = 0;
  size_t streams = 0;  // requests streaming a body now (at most options.max_body_streams)
  std::deque<std::weak_ptr<Conn>> stream_waiters;

  std::atomic<bool> shutting_down{false};
  std::atomic<bool> stopped{false};  // the I/O thread no longer runs

  void AddConn(const std::shared_ptr<Conn>& c) {
    std::lock_guard<std::mutex> lock(mu);
    conns[c.get()] = c;
  }
  void RemoveConn(Conn* c) {
    std::lock_guard<std::mutex> lock(mu);
    conns.erase(c);
    cv.notify_all();
  }
  // Takes a place for streaming a body, or queues c for the next free one (which it then
  // gets through Conn::GrantStream). True when the place was taken at once.
  bool TakeStream(const std::shared_ptr<Conn>& c) {
    std::lock_guard<std::mutex> lock(mu);
    if (streams < options.max_body_streams) {
      ++streams;
      return true;
    }
    stream_waiters.push_back(c);
    return false;
  }
  // Gives a place back: to the first connection still waiting, if any.
  void ReleaseStream();
  std::vector<std::shared_ptr<Conn>> LiveConns() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::shared_ptr<Conn>> out;
    for (auto& [ptr, weak] : conns) {
      if (auto c = weak.lock()) out.push_back(std::move(c));
    }
    return out;
  }
};

std::string EndpointText(const tcp::endpoint& ep) {
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

struct ReadOutcome {
  size_t n = 0;
  BodyError error = BodyError::kNone;
};

Status BodyStatus(BodyError e) {
  switch (e) {
    case BodyError::kNone: return Status::OK();
    case BodyError::kTimedOut: return Status::Error(std::string(kBodyTimedOut));
    case BodyError::kMalformed: return Status::Error(std::string(kBodyMalformed));
    case BodyError::kEndedEarly:
    case BodyError::kOther: break;
  }
  return Status::Error(std::string(kBodyEndedEarly));
}

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(std::shared_ptr<Core> core, tcp::socket socket, std::string remote)
      : core_(std::move(core)),
        stream_(std::move(socket)),
        buffer_(std::max(kMaxBufferedBytes, core_->options.max_header_bytes + 8192)),
        wake_(stream_.get_executor()),
        read_timer_(stream_.get_executor()),
        write_limit_(core_->options.write_timeout),
        remote_(std::move(remote)),
        accepted_(Clock::now()) {}

  net::any_io_executor executor() { return stream_.get_executor(); }

  net::awaitable<void> Run();

  // Strand only: closes the connection when it waits for a new request.
  void CloseIfIdle() {
    if (idle_) Close();
  }
  // Strand only: closes the connection whatever it is doing.
  void Close() {
    closed_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    wake_.cancel();
  }

  // Strand only: a place for streaming a body became free for this connection.
  void GrantStream() {
    if (!waiting_for_stream_) {
      core_->ReleaseStream();  // it stopped waiting meanwhile
      return;
    }
    waiting_for_stream_ = false;
    has_stream_ = true;
    wake_.cancel();
  }

  // Strand only: one body read on behalf of the handler of request `generation`.
  net::awaitable<ReadOutcome> ReadBody(uint64_t generation, char* buf, size_t n);

  // Answers 503 without reading the request, then closes.
  net::awaitable<void> Refuse();

  Core& core() { return *core_; }

 private:
  enum class HeaderResult { kOk, kClosed, kTimedOut, kTooLarge };
  net::awaitable<HeaderResult> ReadHeaderBlock(Clock::time_point deadline, size_t* end);
  // Reads body bytes through the parser into buf until at least one arrives, the body ends
  // (0), or the read fails; a deadline that passes cuts the read as kTimedOut.
  net::awaitable<ReadOutcome> ReadParsed(char* buf, size_t n, Clock::time_point deadline);
  // Reads the start of the body, up to the preread size, into *out.
  net::awaitable<BodyError> Preread(Clock::time_point deadline, std::string* out);
  // Waits for a place to stream a body; false when the request's time ran out first.
  net::awaitable<bool> WaitForStream();
  void ReleaseStreamIfHeld() {
    if (has_stream_) {
      has_stream_ = false;
      core_->ReleaseStream();
    }
  }
  // Reads on the socket are cancelled when `deadline` passes (read_timed_out_ then tells a
  // cut read from others); the socket stays open for an answer.
  void ArmReadDeadline(Clock::time_point deadline) {
    read_timed_out_ = false;
    const uint64_t armed = ++read_timer_generation_;
    read_timer_.expires_at(deadline);
    read_timer_.async_wait([self = shared_from_this(), armed](beast::error_code ec) {
      // A later read may have re-armed the timer after this wait completed but before it ran.
      if (ec || armed != self->read_timer_generation_) return;
      self->read_timed_out_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
  }
  void DisarmReadDeadline() {
    ++read_timer_generation_;
    read_timer_.cancel();
  }
  net::awaitable<bool> WriteAnswer(const std::string& wire);
  net::awaitable<void> Linger();
  net::awaitable<void> ProtocolError(int status, std::string_view message, bool head);
  net::awaitable<void> RunHandler(Request& req, ResponseWriter& rw);

  std::shared_ptr<Core> core_;
  beast::tcp_stream stream_;
  // Bytes read from the client and not yet parsed. Its size is capped: a header block is
  // refused past its own limit, and body bytes are handed on as they are parsed, so only
  // something that must be held whole, such as an endless chunk header, can reach the cap;
  // the request then fails as malformed instead of filling memory.
  beast::flat_buffer buffer_;
  net::steady_timer wake_;  // wakes the task when its handler ends or a stream place frees
  net::steady_timer read_timer_;
  uint64_t read_timer_generation_ = 0;
  bool read_timed_out_ = false;
  std::chrono::milliseconds write_limit_;
  std::string remote_;
  Clock::time_point accepted_;

  std::optional<RequestParser> parser_;
  Clock::time_point read_deadline_;
  // Streamed body bytes still due by short_deadline_ rather than read_deadline_ (the first
  // ones after a 100 Continue).
  uint64_t short_left_ = 0;
  Clock::time_point short_deadline_;
  uint64_t generation_ = 0;  // counts requests; a body read for an old one fails
  bool handler_running_ = false;
  bool handler_done_ = false;
  bool continue_pending_ = false;  // "Expect: 100-continue" not answered yet
  bool body_failed_ = false;
  bool body_timed_out_ = false;  // a time limit cut the body: the answer is 408
  bool has_stream_ = false;
  bool waiting_for_stream_ = false;
  bool idle_ = false;
  bool closed_ = false;
};

void Core::ReleaseStream() {
  std::shared_ptr<Conn> next;
  {
    std::lock_guard<std::mutex> lock(mu);
    while (!stream_waiters.empty() && !next) {
      next = stream_waiters.front().lock();
      stream_waiters.pop_front();
    }
    if (!next) --streams;
  }
  // The place passes to the waiting connection as it is.
  if (next) net::post(next->executor(), [next] { next->GrantStream(); });
}

// A request's body for its handler: first the part the connection read before the handler
// ran (with how that read ended), then, for a body that goes on, reads bridged from the
// worker thread to Conn::ReadBody on the connection's strand.
class ConnBodySource final : public BodyReader::Source {
 public:
  // `complete`: the body ends after `start` (or `start_error` ends it).
  ConnBodySource(std::shared_ptr<Conn> conn, uint64_t generation, std::string start,
                 BodyError start_error, bool complete)
      : conn_(std::move(conn)),
        generation_(generation),
        start_(std::move(start)),
        start_error_(start_error),
        complete_(complete),
        finished_(complete && start_.empty() && start_error == BodyError::kNone) {}

  Result<size_t> Read(char* buf, size_t n) override {
    if (error_ != BodyError::kNone) return BodyStatus(error_);
    if (finished_) return size_t{0};
    if (n == 0) return size_t{0};
    if (start_pos_ < start_.size()) {
      size_t k = std::min(n, start_.size() - start_pos_);
      std::memcpy(buf, start_.data() + start_pos_, k);
      start_pos_ += k;
      if (start_pos_ == start_.size()) {
        start_ = std::string();  // no longer needed: give the memory back now
        start_pos_ = 0;
        start_taken_ = true;
      }
      return k;
    }
    if (start_error_ != BodyError::kNone) {
      error_ = start_error_;
      return BodyStatus(error_);
    }
    if (complete_) {
      finished_ = true;
      return size_t{0};
    }
    auto promise = std::make_shared<std::promise<ReadOutcome>>();
    std::future<ReadOutcome> future = promise->get_future();
    net::co_spawn(conn_->executor(), conn_->ReadBody(generation_, buf, n),
                  [promise](std::exception_ptr e, ReadOutcome r) {
                    if (e) r = ReadOutcome{0, BodyError::kEndedEarly};
                    promise->set_value(r);
                  });
    // The I/O thread enforces the time limit; only a stopped server can leave us waiting.
    // Meanwhile this thread does not count as busy, so slow clients cannot take them all.
    WorkerPool::BlockedOnClient blocked(*conn_->core().pool);
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (conn_->core().stopped.load()) {
        error_ = BodyError::kEndedEarly;
        return BodyStatus(error_);
      }
    }
    ReadOutcome r = future.get();
    if (r.error != BodyError::kNone) {
      error_ = r.error;
      return BodyStatus(error_);
    }
    if (r.n == 0) finished_ = true;
    return r.n;
  }

  bool finished() const override { return finished_; }
  // The handler took every byte read before it ran (read after the handler returned).
  bool start_taken() const {
    return start_taken_ || (start_.empty() && start_error_ == BodyError::kNone);
  }

 private:
  std::shared_ptr<Conn> conn_;
  uint64_t generation_;
  std::string start_;
  size_t start_pos_ = 0;
  bool start_taken_ = false;
  const BodyError start_error_;
  const bool complete_;
  bool finished_;
  BodyError error_ = BodyError::kNone;
};

net::awaitable<Conn::HeaderResult> Conn::ReadHeaderBlock(Clock::time_point deadline, size_t* end) {
  const size_t limit = core_->options.max_header_bytes;
  size_t scanned = 0;
  for (;;) {
    std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    // Empty lines before a request line are skipped.
    size_t lead = 0;
    while (lead < data.size() && (data[lead] == '\r' || data[lead] == '\n')) ++lead;
    if (lead > 0) {
      buffer_.consume(lead);
      scanned = 0;
      continue;
    }
    size_t found = FindHeaderEnd(data, scanned);
    if (found != std::string_view::npos) {
      if (found > limit) co_return HeaderResult::kTooLarge;
      *end = found;
      co_return HeaderResult::kOk;
    }
    if (data.size() >= limit) co_return HeaderResult::kTooLarge;
    scanned = data.size() >= 2 ? data.size() - 2 : 0;
    ArmReadDeadline(deadline);
    auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), kTok);
    DisarmReadDeadline();
    if (ec) {
      // Only a request that had begun is answered; blank lines alone are not one.
      if (read_timed_out_ && !closed_ && buffer_.size() > 0) co_return HeaderResult::kTimedOut;
      co_return HeaderResult::kClosed;
    }
    buffer_.commit(n);
  }
}

net::awaitable<bool> Conn::WriteAnswer(const std::string& wire) {
  stream_.expires_after(write_limit_);
  auto [ec, n] = co_await net::async_write(stream_, net::buffer(wire), kTok);
  stream_.expires_never();
  co_return !ec;
}

net::awaitable<void> Conn::Linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTime);
  size_t total = 0;
  char scratch[16 * 1024];
  while (total < kLingerBytes && !closed_) {
    auto [ec, n] = co_await stream_.async_read_some(net::buffer(scratch), kTok);
    if (ec) break;
    total += n;
  }
  stream_.expires_never();
}

net::awaitable<void> Conn::ProtocolError(int status, std::string_view message, bool head) {
  ResponseWriter rw;
  bool answered = false;
  if (core_->options.on_protocol_error) {
    try {
      core_->options.on_protocol_error(status, message, rw);
      answered = true;
    } catch (...) {
      rw = ResponseWriter();
    }
  }
  if (!answered) {
    rw.headers().Set("Content-Type", "text/plain; charset=utf-8");
    rw.WriteHeader(status);
    rw.Write(message);
    rw.Write("\n");
  }
  if (!rw.abandoned()) {
    WireFraming framing;
    framing.head = head;
    framing.keep_alive = false;
    if (co_await WriteAnswer(SerializeResponse(rw, framing))) co_await Linger();
  }
  Close();
}

net::awaitable<void> Conn::RunHandler(Request& req, ResponseWriter& rw) {
  handler_done_ = false;
  handler_running_ = true;
  wake_.expires_at(Clock::time_point::max());
  std::shared_ptr<Conn> self = shared_from_this();
  core_->pool->Submit([self, &req, &rw] {
    try {
      self->core_->handler(req, rw);
    } catch (...) {
      // A handler that throws gets no answer: the connection is dropped.
      rw.Abandon();
    }
    net::post(self->executor(), [self] {
      self->handler_done_ = true;
      self->wake_.cancel();
    });
  });
  while (!handler_done_) {
    co_await wake_.async_wait(kTok);
  }
  handler_running_ = false;
}

net::awaitable<ReadOutcome> Conn::ReadParsed(char* buf, size_t n, Clock::time_point deadline) {
  for (;;) {
    if (parser_->is_done()) co_return ReadOutcome{0, BodyError::kNone};
    if (Clock::now() >= deadline) {
      body_failed_ = true;
      body_timed_out_ = true;
      co_return ReadOutcome{0, BodyError::kTimedOut};
    }
    auto& body = parser_->get().body();
    body.data = buf;
    body.size = n;
    body.more = true;
    ArmReadDeadline(deadline);
    auto [ec, ignored] = co_await bhttp::async_read_some(stream_, buffer_, *parser_, kTok);
    DisarmReadDeadline();
    size_t got = n - parser_->get().body().size;
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      body_failed_ = true;
      if (read_timed_out_ && !closed_) {
        body_timed_out_ = true;
        co_return ReadOutcome{0, BodyError::kTimedOut};
      }
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
          ec != bhttp::error::partial_message && ec != bhttp::error::end_of_stream) {
        co_return ReadOutcome{0, BodyError::kMalformed};
      }
      co_return ReadOutcome{0, BodyError::kEndedEarly};
    }
    if (got > 0) co_return ReadOutcome{got, BodyError::kNone};
  }
}

net::awaitable<BodyError> Conn::Preread(Clock::time_point deadline, std::string* out) {
  const size_t limit = core_->options.body_preread_bytes;
  if (auto length = parser_->content_length())
    out->reserve(static_cast<size_t>(std::min<uint64_t>(*length, limit)));
  char chunk[16 * 1024];
  while (out->size() < limit) {
    ReadOutcome r =
        co_await ReadParsed(chunk, std::min(sizeof chunk, limit - out->size()), deadline);
    if (r.error != BodyError::kNone) co_return r.error;
    if (r.n == 0) break;
    out->append(chunk, r.n);
  }
  co_return BodyError::kNone;
}

net::awaitable<bool> Conn::WaitForStream() {
  if (core_->TakeStream(shared_from_this())) {
    has_stream_ = true;
    co_return true;
  }
  waiting_for_stream_ = true;
  wake_.expires_at(read_deadline_);
  while (waiting_for_stream_ && !closed_) {
    auto [ec] = co_await wake_.async_wait(kTok);
    if (!ec) break;  // the request's time ran out
  }
  // Still queued: a place granted later is handed on again by GrantStream.
  waiting_for_stream_ = false;
  co_return has_stream_;
}

net::awaitable<ReadOutcome> Conn::ReadBody(uint64_t generation, char* buf, size_t n) {
  if (generation != generation_ || !handler_running_ || closed_ || body_failed_) {
    co_return ReadOutcome{0, BodyError::kEndedEarly};
  }
  if (continue_pending_) {
    continue_pending_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    // The client sends nothing until it has this, so the short limit starts now.
    short_deadline_ = std::min(Clock::now() + core_->options.body_preread_timeout, read_deadline_);
    stream_.expires_at(read_deadline_);
    auto [ec, written] =
        co_await net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()), kTok);
    stream_.expires_never();
    if (ec) {
      body_failed_ = true;
      co_return ReadOutcome{
          0, ec == beast::error::timeout ? BodyError::kTimedOut : BodyError::kEndedEarly};
    }
  }
  const bool short_limit = short_left_ > 0;
  if (short_limit) n = static_cast<size_t>(std::min<uint64_t>(n, short_left_));
  ReadOutcome r = co_await ReadParsed(buf, n, short_limit ? short_deadline_ : read_deadline_);
  if (short_limit) short_left_ -= r.n;
  co_return r;
}

net::awaitable<void> Conn::Run() {
  std::shared_ptr<Conn> self = shared_from_this();
  const ServerOptions& opt = core_->options;
  bool first = true;
  for (;;) {
    Clock::time_point request_start = first ? accepted_ : Clock::now();
    if (buffer_.size() == 0) {
      // Waiting for a new request: this connection counts as idle for Shutdown.
      if (core_->shutting_down.load()) break;
      idle_ = true;
      stream_.expires_after(first ? opt.read_header_timeout : opt.idle_timeout);
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), kTok);
      stream_.expires_never();
      idle_ = false;
      if (ec || closed_) break;
      buffer_.commit(n);
      if (!first) request_start = Clock::now();
    }
    first = false;
    read_deadline_ = request_start + opt.read_timeout;
    const Clock::time_point header_deadline =
        std::min(request_start + opt.read_header_timeout, read_deadline_);
    const Clock::time_point preread_deadline =
        std::min(request_start + opt.body_preread_timeout, read_deadline_);

    size_t header_end = 0;
    HeaderResult hr = co_await ReadHeaderBlock(header_deadline, &header_end);
    if (hr == HeaderResult::kClosed || closed_) break;
    if (hr == HeaderResult::kTimedOut) {
      co_await ProtocolError(408, kRequestTimeout, false);
      break;
    }
    if (hr == HeaderResult::kTooLarge) {
      co_await ProtocolError(431, kHeaderTooLarge, false);
      break;
    }

    parser_.emplace();
    Request req;
    size_t used = 0;
    const std::string_view block(static_cast<const char*>(buffer_.data().data()), header_end);
    if (HeadRefusal refused = ParseRequestHead(block, *parser_, &req, &used); refused.status != 0) {
      // The method is known only when the request line parsed.
      co_await ProtocolError(refused.status, refused.message, req.method == "HEAD");
      break;
    }
    ++generation_;
    buffer_.consume(used);
    auto& msg = parser_->get();
    req.remote_address = remote_;
    const bool is_head = req.method == "HEAD";
    const bool client_keep_alive = msg.keep_alive();
    const bool http10 = msg.version() == 10;

    continue_pending_ = false;
    if (!parser_->is_done() && msg.version() == 11) {
      for (const std::string& v : req.headers.Values("Expect")) {
        if (EqualFold(v, "100-continue")) continue_pending_ = true;
      }
    }
    body_failed_ = false;
    body_timed_out_ = false;
    short_left_ = 0;
    // A small body (or the start of a chunked one) is read here, without a thread. A body
    // declared longer, or one the client sends only when asked, goes to the handler
    // unread, so that it can refuse it first; the handler then streams it, which needs a
    // place for that, as does a chunked body that goes on past the preread.
    std::string start;
    BodyError start_error = BodyError::kNone;
    const bool preread =
        !continue_pending_ && (req.has_transfer_encoding ||
                               parser_->content_length().value_or(0) <= opt.body_preread_bytes);
    if (preread) start_error = co_await Preread(preread_deadline, &start);
    if (closed_) break;
    const bool complete = start_error != BodyError::kNone || parser_->is_done();
    if (!complete) {
      if (!co_await WaitForStream()) {
        if (closed_) break;
        co_await ProtocolError(408, kRequestTimeout, is_head);
        break;
      }
      // The first bytes of a streamed body are due within the short limit from now (from
      // the 100 Continue, when the client waits for one).
      short_left_ =
          start.size() < opt.body_preread_bytes ? opt.body_preread_bytes - start.size() : 0;
      short_deadline_ = std::min(Clock::now() + opt.body_preread_timeout, read_deadline_);
    }
    auto source = std::make_shared<ConnBodySource>(self, generation_, std::move(start), start_error,
                                                   complete);
    req.body = BodyReader(source);

    ResponseWriter rw;
    co_await RunHandler(req, rw);
    ReleaseStreamIfHeld();
    if (closed_ || rw.abandoned()) break;
    if (body_timed_out_) {
      co_await ProtocolError(408, kRequestTimeout, is_head);
      break;
    }

    // Keep-alive needs the handler to have taken the whole body.
    const bool body_done = !body_failed_ && parser_->is_done() && source->start_taken();
    WireFraming framing;
    framing.head = is_head;
    framing.http10 = http10;
    framing.keep_alive =
        client_keep_alive && body_done && !WantsClose(rw) && !core_->shutting_down.load();
    if (!co_await WriteAnswer(SerializeResponse(rw, framing))) break;
    if (!framing.keep_alive) {
      if (!body_failed_ && !parser_->is_done()) co_await Linger();
      break;
    }
  }
  ReleaseStreamIfHeld();
  Close();
  core_->RemoveConn(this);
}

net::awaitable<void> Conn::Refuse() {
  write_limit_ = std::chrono::duration_cast<std::chrono::milliseconds>(kRefusalWriteTime);
  co_await ProtocolError(503, kTooManyConnections, false);
  std::lock_guard<std::mutex> lock(core_->mu);
  --core_->refusing;
}

// The connection's task. It owns the connection from the moment it is made: the task may
// start only after this loop has moved on (when a stop has already queued work on the
// connection's strand, for one), and the connection must not be gone by then, or it
// would never leave the server's list and a stop would wait out its whole grace period.
net::awaitable<void> ServeConn(std::shared_ptr<Conn> conn) { co_await conn->Run(); }
net::awaitable<void> RefuseConn(std::shared_ptr<Conn> conn) { co_await conn->Refuse(); }

// The connection cap when none is set: three quarters of the soft descriptor limit.
size_t DefaultMaxConnections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  const rlim_t soft = std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20);
  return std::max<size_t>(static_cast<size_t>(soft / 4 * 3), 4);
}

net::awaitable<void> AcceptLoop(Core* core) {
  Status result;
  int backoff_ms = 0;
  for (;;) {
    tcp::socket socket(net::make_strand(core->ioc));
    auto [ec] = co_await core->acceptor->async_accept(socket, kTok);
    if (ec) {
      if (core->shutting_down.load()) {
        result = Status::Error(std::string(kServerClosed));
        break;
      }
      int e = ec.value();
      if (ec.category() == boost::system::system_category() &&
          (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == ECONNABORTED ||
           e == EPROTO)) {
        // Out of descriptors or memory for a moment: wait and try again.
        backoff_ms = backoff_ms == 0 ? 5 : std::min(backoff_ms * 2, 1000);
        net::steady_timer t(core->ioc, std::chrono::milliseconds(backoff_ms));
        co_await t.async_wait(kTok);
        continue;
      }
      result = ec.category() == boost::system::system_category()
                   ? Status::FromErrno(e, "accept")
                   : Status::Error("accept: " + ec.message());
      break;
    }
    backoff_ms = 0;
    beast::error_code rec;
    tcp::endpoint remote = socket.remote_endpoint(rec);
    std::string remote_text = rec ? std::string() : EndpointText(remote);
    bool over_cap = false;
    bool refuse_politely = false;
    {
      std::lock_guard<std::mutex> lock(core->mu);
      over_cap = core->conns.size() >= core->max_conns;
      if (over_cap && core->refusing < core->max_refusals) {
        ++core->refusing;
        refuse_politely = true;
      }
    }
    if (over_cap && !refuse_politely) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // The Core outlives every connection: the connection holds it.
    auto conn =
        std::make_shared<Conn>(core->shared_from_this(), std::move(socket), std::move(remote_text));
    if (over_cap) {
      net::co_spawn(conn->executor(), RefuseConn(conn), net::detached);
      continue;
    }
    core->AddConn(conn);
    net::co_spawn(conn->executor(), ServeConn(conn), net::detached);
  }
  std::lock_guard<std::mutex> lock(core->mu);
  beast::error_code ignored;
  core->acceptor->close(ignored);
  core->listen_done = true;
  core->listen_result = result;
  core->cv.notify_all();
}

}  // namespace
}  // namespace crv::http

namespace crv::http {

bool IsServerClosed(const Status& status) {
  return !status.ok() && status.message() == kServerClosed;
}

struct Server::Impl {
  std::shared_ptr<Core> core;
};

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->core = std::make_shared<Core>();
  Core& core = *impl_->core;
  core.handler = std::move(handler);
  core.options = std::move(options);
  core.pool = WorkerPool::Create(core.options.min_workers, core.options.max_workers);
}

Server::~Server() {
  Core& core = *impl_->core;
  (void)Shutdown(Clock::now());
  {
    // Let the I/O thread finish the connections just closed, briefly.
    std::unique_lock<std::mutex> lock(core.mu);
    core.cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return core.conns.empty(); });
  }
  core.work.reset();
  core.ioc.stop();
  core.stopped = true;
  if (core.io_thread.joinable()) core.io_thread.join();
  core.pool->Stop();
}

Status Server::ListenAndServe(std::string_view address) { return ListenAndServe(address, nullptr); }

namespace {

Status ListenError(std::string_view address, std::string_view what,
                   const boost::system::error_code& ec) {
  std::string context = "listen tcp " + std::string(address) + ": " + std::string(what);
  if (ec.category() == boost::system::system_category())
    return Status::FromErrno(ec.value(), context);
  return Status::Error(context + ": " + ec.message());
}

// Splits "host:port" / "[v6]:port" / ":port".
bool SplitHostPort(std::string_view address, std::string* host, uint16_t* port) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = address.substr(0, colon);
  std::string_view p = address.substr(colon + 1);
  if (!h.empty() && h.front() == '[') {
    if (h.size() < 2 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;  // an IPv6 literal needs brackets
  }
  if (p.empty() || p.size() > 5) return false;
  uint32_t value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *host = std::string(h);
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

Status Server::ListenAndServe(std::string_view address, std::function<void(std::string)> on_bound) {
  std::shared_ptr<Core> core = impl_->core;
  std::string host;
  uint16_t port = 0;
  if (!SplitHostPort(address, &host, &port)) {
    return Status::Error("listen tcp " + std::string(address) + ": invalid address");
  }

  boost::system::error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), port);
  } else {
    net::ip::address ip = net::ip::make_address(host, ec);
    if (!ec) {
      endpoint = tcp::endpoint(ip, port);
    } else {
      tcp::resolver resolver(core->ioc);
      auto results = resolver.resolve(host, std::to_string(port), ec);
      if (ec || results.empty()) {
        return Status::Error("listen tcp " + std::string(address) + ": lookup " + host + ": " +
                             (ec ? ec.message() : std::string("no such host")));
      }
      endpoint = results.begin()->endpoint();
      for (const auto& r : results) {
        if (r.endpoint().address().is_v4()) {
          endpoint = r.endpoint();
          break;
        }
      }
    }
  }

  {
    std::lock_guard<std::mutex> lock(core->mu);
    if (core->shutting_down.load()) return Status::Error(std::string(kServerClosed));
    if (core->serving) return Status::Error("http: Server already serving");
    auto acceptor = std::make_unique<tcp::acceptor>(core->ioc);
    acceptor->open(endpoint.protocol(), ec);
    if (ec) return ListenError(address, "socket", ec);
    acceptor->set_option(net::socket_base::reuse_address(true), ec);
    acceptor->bind(endpoint, ec);
    if (ec) return ListenError(address, "bind", ec);
    acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) return ListenError(address, "listen", ec);
    core->acceptor = std::move(acceptor);
    core->serving = true;
    core->max_conns =
        core->options.max_connections > 0 ? core->options.max_connections : DefaultMaxConnections();
    core->max_refusals = std::max<size_t>(core->max_conns / 8, 4);
  }
  if (on_bound) on_bound(EndpointText(core->acceptor->local_endpoint(ec)));

  core->work.emplace(core->ioc.get_executor());
  net::co_spawn(core->ioc, AcceptLoop(core.get()), net::detached);
  Core* raw = core.get();
  core->io_thread = std::thread([raw] { raw->ioc.run(); });

  std::unique_lock<std::mutex> lock(core->mu);
  core->cv.wait(lock, [&] { return core->listen_done; });
  return core->listen_result;
}

Status Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<Core> core = impl_->core;
  {
    std::lock_guard<std::mutex> lock(core->mu);
    core->shutting_down = true;
    if (core->acceptor && !core->listen_done) {
      net::post(core->ioc, [raw = core.get()] {
        beast::error_code ignored;
        raw->acceptor->cancel(ignored);
        raw->acceptor->close(ignored);
      });
    }
  }
  for (const auto& conn : core->LiveConns()) {
    net::post(conn->executor(), [conn] { conn->CloseIfIdle(); });
  }
  std::unique_lock<std::mutex> lock(core->mu);
  if (core->cv.wait_until(lock, deadline, [&] { return core->conns.empty(); })) return Status::OK();
  lock.unlock();
  for (const auto& conn : core->LiveConns()) {
    net::post(conn->executor(), [conn] { conn->Close(); });
  }
  return Status::Error("http: shutdown deadline exceeded");
}

}  // namespace crv::http
