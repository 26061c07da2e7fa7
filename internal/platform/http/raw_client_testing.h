// Test-only: a raw HTTP/1.1 client on one loopback TCP connection, so that tests see the
// exact bytes on the wire (framing, header names, closes).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace crv::http::testing_util {

using std::chrono::milliseconds;

// A raw HTTP/1.1 client on one TCP connection.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // Waits until bytes can be read, without reading them.
  bool WaitReadable(milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
  }

  // Reads more bytes into the pending buffer. False on close, reset or timeout.
  bool Fill(milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
      timed_out_ = true;
      return false;
    }
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  // The next n bytes exactly, or what arrived before close or timeout.
  std::string ReadExactly(size_t n, milliseconds timeout = milliseconds(5000)) {
    while (pending_.size() < n && Fill(timeout)) {
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, out.size());
    return out;
  }

  struct Response {
    int status = 0;
    std::string head;  // status line and header lines, as received
    std::string body;
    bool ok = false;
    std::string Header(std::string_view name) const {
      std::string needle = "\r\n" + std::string(name) + ": ";
      size_t at = head.find(needle);
      if (at == std::string::npos) return "<absent>";
      size_t start = at + needle.size();
      return head.substr(start, head.find("\r\n", start) - start);
    }
  };

  // Reads one response; the body is framed by Content-Length (none: no body), or read to the
  // close when read_to_close is set.
  Response ReadResponse(bool head_request = false, milliseconds timeout = milliseconds(5000)) {
    Response r;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(timeout)) return r;
    }
    r.head = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    r.status = std::atoi(r.head.c_str() + 9);
    std::string length = r.Header("Content-Length");
    if (!head_request && length != "<absent>") r.body = ReadExactly(std::stoul(length), timeout);
    r.ok = true;
    return r;
  }

  // True when the server closes the connection within the timeout (no further bytes).
  bool ClosedWithin(milliseconds timeout) {
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + timeout;
    while (!closed_) {
      auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timed_out_ = false;
      if (!Fill(left) && timed_out_) return false;
    }
    return true;
  }

  const std::string& pending() const { return pending_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  bool timed_out_ = false;
  std::string pending_;
};

}  // namespace crv::http::testing_util
