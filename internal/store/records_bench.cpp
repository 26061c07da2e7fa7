// The cost of verified reads beside the floor of the same run: reading and SHA-256 of every
// published file on two threads. The corpus is generated (200 papers, each with one 100 KB
// attachment) unless CRV_BENCH_CORPUS names a data directory to read instead (for example
// one written by bench/gen_corpus.py); it is opened as it is, never changed.
//
//   BM_Floor2Threads      read + SHA-256 of every file in crv/, two threads
//   BM_Records/<mode>     Records (every file verified, papers from the memo)
//   BM_RecordsNoMemo      Records with an empty memo budget: every paper parsed each time
//   BM_RecordsOneWorker   Records on one worker without the memo: the file-by-file way
//   BM_ReadingView        Read then Raw of a paper from that one verification
//   BM_RawAttachment      Raw of the largest attachment
//   BM_Open/<mode>        opening the store (verifies everything)
//   BM_MemoBytesPerByte   counters memo_per_byte and packed_per_byte: a plain and a packed
//                         memo entry's bytes per byte of paper
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/crypto/crypto.h"
#include "internal/store/memo.h"
#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

constexpr int kPapers = 200;
constexpr std::size_t kAttachmentSize = 100 * 1024;

struct Corpus {
  TestDir tmp;
  std::string root;
  std::vector<std::string> files;  // every file in crv/, full paths
  std::vector<std::string> papers;
  std::string attachment;  // the largest non-paper file's name
  std::size_t bytes = 0;

  Corpus() {
    if (const char* dir = std::getenv("CRV_BENCH_CORPUS")) {
      root = dir;
    } else {
      root = tmp / "data";
      generate();
    }
    std::size_t largest = 0;
    for (const auto& e : fs::directory_iterator(root + "/crv")) {
      const std::string name = e.path().filename().string();
      const std::size_t size = e.file_size();
      files.push_back(e.path().string());
      bytes += size;
      if (name.ends_with(".html")) {
        papers.push_back(name);
      } else if (size > largest) {
        largest = size;
        attachment = name;
      }
    }
    std::sort(papers.begin(), papers.end());
  }

  void generate() {
    fs::create_directories(root + "/crv");
    fs::create_directories(root + "/receipts");
    for (int i = 1; i <= kPapers; ++i) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "260102-%03d", i);
      std::string data(kAttachmentSize, '\0');
      for (std::size_t k = 0; k < data.size(); ++k)
        data[k] = static_cast<char>((k * 31 + i) & 0xff);
      const std::string att = std::string(prefix) + "-01-" + Hash(data).substr(0, 6) + ".bin";
      const std::string paper = paperHtml("Paper " + std::to_string(i), imgOf(att, Hash(data)));
      const std::string name = std::string(prefix) + "-" + Hash(paper).substr(0, 6) + ".html";
      writeFile(root + "/crv/" + att, data);
      writeFile(root + "/crv/" + name, paper);
      writeFile(root + "/receipts/" + prefix + ".json",
                R"({"version":3,"paper":")" + name +
                    R"(","published_at":"2026-01-02T10:00:00+08:00","files":{")" + att + R"(":")" +
                    Hash(data) + R"(",")" + name + R"(":")" + Hash(paper) + R"("}})");
    }
  }
};

Corpus& corpus() {
  static Corpus* c = new Corpus();
  return *c;
}

Options optionsFor(int mode) {
  Options o;
  if (mode == 1) o.verification = Verification::kOnChange;
  return o;
}

std::unique_ptr<Store> open(benchmark::State& state, const Options& options) {
  auto store = Store::New(corpus().root, options);
  if (!store.ok()) {
    state.SkipWithError(store.message().c_str());
    return nullptr;
  }
  return std::move(*store);
}

void records(benchmark::State& state, const Options& options) {
  Corpus& c = corpus();
  auto store = open(state, options);
  if (!store) return;
  for (auto _ : state) {
    auto got = store->Records();
    if (!got.ok() || got->size() != c.papers.size()) state.SkipWithError("Records failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

void BM_Records(benchmark::State& state) { records(state, optionsFor(state.range(0))); }
BENCHMARK(BM_Records)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("on_change")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RecordsNoMemo(benchmark::State& state) {
  Options o;
  o.memo_bytes = 0;
  records(state, o);
}
BENCHMARK(BM_RecordsNoMemo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordsOneWorker(benchmark::State& state) {
  Options o;
  o.memo_bytes = 0;
  o.workers = 1;
  records(state, o);
}
BENCHMARK(BM_RecordsOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadingView(benchmark::State& state) {
  Corpus& c = corpus();
  auto store = open(state, optionsFor(state.range(0)));
  if (!store) return;
  const std::string& paper = c.papers[c.papers.size() / 2];
  for (auto _ : state) {
    auto read = store->Read();
    if (!read.ok()) state.SkipWithError("Read failed");
    auto bytes = store->Raw(**read, paper);
    if (!bytes.ok()) state.SkipWithError("Raw failed");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadingView)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("on_change")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RawAttachment(benchmark::State& state) {
  Corpus& c = corpus();
  auto store = open(state, optionsFor(state.range(0)));
  if (!store) return;
  for (auto _ : state) {
    auto bytes = store->Raw(c.attachment);
    if (!bytes.ok()) state.SkipWithError("Raw failed");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_RawAttachment)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("on_change")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Open(benchmark::State& state) {
  for (auto _ : state) {
    auto store = open(state, optionsFor(state.range(0)));
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_Open)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("on_change")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: every file read (1 MiB at a time, one buffer per thread) and hashed, on two
// threads taking every other file.
void BM_Floor2Threads(benchmark::State& state) {
  Corpus& c = corpus();
  auto half = [&c](std::size_t first) {
    std::string buf(1 << 20, '\0');
    crypto::Sha256Hasher h;
    for (std::size_t i = first; i < c.files.size(); i += 2) {
      int fd = ::open(c.files[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
        h.Update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      }
      ::close(fd);
      benchmark::DoNotOptimize(h.FinishHex());
    }
  };
  for (auto _ : state) {
    std::thread other(half, 1);
    half(0);
    other.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_Floor2Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemoBytesPerByte(benchmark::State& state) {
  Corpus& c = corpus();
  std::size_t paperBytes = 0, plainBytes = 0, packedBytes = 0;
  for (auto _ : state) {
    paperBytes = plainBytes = packedBytes = 0;
    for (std::size_t i = 0; i < c.papers.size() && i < 200; ++i) {
      const std::string bytes = readFile(c.root + "/crv/" + c.papers[i]);
      auto doc = paper::Parse(bytes);
      if (!doc.ok()) continue;
      paperBytes += bytes.size();
      plainBytes += CompactDocument(*doc, false).bytes();
      packedBytes += CompactDocument(std::move(*doc), true).bytes();
    }
  }
  auto perByte = [&](std::size_t n) {
    return paperBytes == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(paperBytes);
  };
  state.counters["memo_per_byte"] = perByte(plainBytes);
  state.counters["packed_per_byte"] = perByte(packedBytes);
  state.counters["paper_kb"] = static_cast<double>(paperBytes) / 1024.0 /
                               static_cast<double>(std::min<std::size_t>(200, c.papers.size()));
}
BENCHMARK(BM_MemoBytesPerByte)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace crv::store
