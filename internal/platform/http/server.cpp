#include "internal/platform/http/http.h"

namespace crv::http {

bool IsServerClosed(const Status& status) { return !status.ok() && status.message() == kServerClosed; }

struct Server::Impl {
  Handler handler;
  ServerOptions options;
};

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->options = std::move(options);
}

Server::~Server() = default;

Status Server::ListenAndServe(std::string_view address) { return ListenAndServe(address, nullptr); }

Status Server::ListenAndServe(std::string_view, std::function<void(std::string)>) {
  return Status::Error("http: server not implemented yet");
}

Status Server::Shutdown(std::chrono::steady_clock::time_point) { return Status::OK(); }

}  // namespace crv::http
