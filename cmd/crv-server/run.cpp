#include "cmd/crv-server/run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/crv-server/flags.h"
#include "cmd/version/version.h"
#include "internal/platform/http/http.h"
#include "internal/server/access_log.h"
#include "internal/server/server.h"

namespace crv::cmd {
namespace {

constexpr std::string_view kDefaultListen = "127.0.0.1:8080";
constexpr auto kGrace = std::chrono::seconds(10);

// Ends the process at once, without running destructors: used where objects may still be
// in use by a handler thread that outlived the stop, or where no clean-up is wanted.
[[noreturn]] void exitNow(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

int serve(const Flags& flags) {
  Result<server::Config> config = server::LoadConfig(flags.config);
  if (!config.ok()) {
    std::cerr << config.message() << "\n";
    return 1;
  }
  std::string listen = config->Listen.empty() ? std::string(kDefaultListen) : config->Listen;
  std::unique_ptr<server::AccessLog> access_log;
  if (!config->AccessLog.empty()) {
    Result<std::unique_ptr<server::AccessLog>> opened =
        server::AccessLog::Open(config->AccessLog, config->AccessLogFormat);
    if (!opened.ok()) {
      std::cerr << opened.message() << "\n";
      return 1;
    }
    access_log = std::move(opened).value();
  }
  Result<std::unique_ptr<server::Server>> built = server::Server::New(
      listen, config->Origin, config->DataDir, config->TokenSHA256, config->AssetsDir,
      config->Verification, config->FullVerificationSeconds, config->ReaderExtras);
  if (!built.ok()) {
    std::cerr << built.message() << "\n";
    return 1;
  }
  std::unique_ptr<server::Server> srv = std::move(built).value();

  // Block the stop signals before any thread exists, so that every thread inherits the mask
  // and the signals are only ever taken by the stop task's sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  http::ServerOptions options;
  options.read_header_timeout = std::chrono::seconds(10);
  options.read_timeout = std::chrono::seconds(120);
  options.write_timeout = std::chrono::seconds(120);
  options.idle_timeout = std::chrono::seconds(60);
  options.max_header_bytes = 16 * 1024;
  // A login form or prepare body is read whole before a worker takes it, and must arrive
  // with its headers within the header limit; uploads go to their handler unread (which may
  // refuse them at once) and stream, at most 16 at once, each up to 32 MiB in its handler's
  // memory.
  options.body_preread_bytes = 64 * 1024;
  options.body_preread_timeout = std::chrono::seconds(10);
  options.max_body_streams = 16;
  options.max_connections = 0;  // three quarters of the descriptor limit
  options.on_protocol_error = server::ProtocolError;
  server::Server* handler = srv.get();
  http::Handler serve_http = [handler](http::Request& r, http::ResponseWriter& w) {
    handler->ServeHTTP(w, r);
  };
  if (access_log) {
    serve_http = access_log->Wrap(std::move(serve_http));
    options.on_protocol_error = access_log->WrapProtocolError(std::move(options.on_protocol_error));
  }
  http::Server http_server(std::move(serve_http), options);

  // The stop task: the first SIGINT or SIGTERM starts the graceful shutdown. Later signals
  // stay blocked and pending, so they have no effect.
  std::thread stop_task([&http_server, &stop_signals] {
    int sig = 0;
    while (sigwait(&stop_signals, &sig) != 0) {
    }
    // Its result only tells whether the grace period ran out; either way the stop goes on.
    (void)http_server.Shutdown(std::chrono::steady_clock::now() + kGrace);
  });

  std::cerr << "Corvanth listening on " << listen << "\n";
  Status served = http_server.ListenAndServe(listen);
  if (!http::IsServerClosed(served)) {
    std::cerr << "HTTP listener failed: " << served.message() << "\n";
    if (access_log) access_log->Flush();
    exitNow(1);  // the operating system releases the writer lock with the process
  }
  stop_task.join();
  (void)srv->Close();
  if (access_log) access_log->Flush();
  // The store is closed and the lock released. Leave without running destructors: a request
  // that outlived the grace period may still be running on a detached worker thread that
  // uses the Server, and such threads keep library state that must not be torn down under
  // them.
  exitNow(0);
}

}  // namespace

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseOutcome parsed = ParseFlags(args);
  switch (parsed.kind) {
    case ParseOutcome::Kind::kHelp: std::cout << Usage(); return 0;
    case ParseOutcome::Kind::kError: std::cerr << parsed.error << "\n" << Usage(); return 2;
    case ParseOutcome::Kind::kRun: break;
  }
  const Flags& flags = parsed.flags;
  if (flags.version) {
    std::cout << "crv-server " << kVersion << "\n";
    return 0;
  }
  if (!flags.init.empty()) {
    if (Status st = server::Init(flags.init, flags.origin, flags.listen); !st.ok()) {
      std::cerr << st.message() << "\n";
      return 1;
    }
    if (std::string note = server::InitListenNote(flags.origin, flags.listen); !note.empty()) {
      std::cerr << note << "\n";
    }
    std::cout << "Created server.json and private client.json in " << flags.init << "\n";
    return 0;
  }
  return serve(flags);
}

}  // namespace crv::cmd
