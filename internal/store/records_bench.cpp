// The cost of a snapshot: Records over a generated corpus of 200 papers, each with one
// 100 KB attachment (about 20 MB in all), beside plain SHA-256 of the same bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/crypto/crypto.h"
#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

constexpr int kPapers = 200;
constexpr std::size_t kAttachmentSize = 100 * 1024;

struct Corpus {
  TestDir tmp;
  std::string root = tmp / "data";
  std::vector<std::string> files;  // every published file's bytes
  std::size_t bytes = 0;

  Corpus() {
    std::filesystem::create_directories(root + "/crv");
    std::filesystem::create_directories(root + "/receipts");
    for (int i = 1; i <= kPapers; ++i) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "260102-%03d", i);
      std::string data(kAttachmentSize, '\0');
      for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 31 + i) & 0xff);
      const std::string att = std::string(prefix) + "-01-" + Hash(data).substr(0, 6) + ".bin";
      const std::string paper = paperHtml("Paper " + std::to_string(i), imgOf(att, Hash(data)));
      const std::string name = std::string(prefix) + "-" + Hash(paper).substr(0, 6) + ".html";
      writeFile(root + "/crv/" + att, data);
      writeFile(root + "/crv/" + name, paper);
      writeFile(root + "/receipts/" + prefix + ".json",
                R"({"version":3,"paper":")" + name +
                    R"(","published_at":"2026-01-02T10:00:00+08:00","files":{")" + att + R"(":")" +
                    Hash(data) + R"(",")" + name + R"(":")" + Hash(paper) + R"("}})");
      bytes += data.size() + paper.size();
      files.push_back(std::move(data));
      files.push_back(paper);
    }
  }
};

Corpus& corpus() {
  static Corpus* c = new Corpus();
  return *c;
}

void BM_Records(benchmark::State& state) {
  Corpus& c = corpus();
  auto store = Store::New(c.root);
  if (!store.ok()) {
    state.SkipWithError(store.message().c_str());
    return;
  }
  for (auto _ : state) {
    auto records = (*store)->Records();
    if (!records.ok() || records->size() != kPapers) state.SkipWithError("Records failed");
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.bytes);
}
BENCHMARK(BM_Records)->Unit(benchmark::kMillisecond);

void BM_Sha256SameBytes(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::string& f : c.files) benchmark::DoNotOptimize(crypto::Sha256Hex(f));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.bytes);
}
BENCHMARK(BM_Sha256SameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace crv::store
