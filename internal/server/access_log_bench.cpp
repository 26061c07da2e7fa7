// What the access log adds to one request: a wrapped handler that answers at once, with and
// without the log (appending to a file), so the difference is the log's own cost per request.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "internal/server/access_log.h"

namespace crv::server {
namespace {

void answer(http::Request&, http::ResponseWriter& w) {
  w.WriteHeader(401);
  w.Write("{\"error\":\"Authentication required\"}\n");
}

http::Request request() {
  http::Request r;
  r.method = "GET";
  r.target = "/api/papers?q=x";
  r.path = "/api/papers";
  r.remote_address = "127.0.0.1:50412";
  return r;
}

void BM_Unlogged(benchmark::State& state) {
  http::Handler h = answer;
  http::Request r = request();
  for (auto _ : state) {
    http::ResponseWriter w;
    h(r, w);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_Unlogged);

void BM_Logged(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "crv-log-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return state.SkipWithError("mkdtemp");
  auto log = AccessLog::Open(tmpl + "/access.log", state.range(0) ? "json" : "common");
  if (!log.ok()) return state.SkipWithError(log.message().c_str());
  http::Handler h = (*log)->Wrap(answer);
  http::Request r = request();
  for (auto _ : state) {
    http::ResponseWriter w;
    h(r, w);
    benchmark::DoNotOptimize(w);
  }
  log->reset();
  std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_Logged)->Arg(0)->Arg(1);

}  // namespace
}  // namespace crv::server
