// Writing and reading throughput on answer-shaped documents: a list of paper entries with
// mixed Latin and CJK text, as the corpus answers are built, at about 1 MB and 30 MB.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/platform/json/json.h"

namespace {

// The opening piece holds `&`, `<` and `>`, so every title makes the writer leave its run of plain
// bytes to escape them.
std::string Title() {
  std::string t = "Quantum 计算 & <b>notes</b> ";
  while (t.size() < 900) t += "text with some words, 中文字符 and numbers 12345 ";
  // The size is tested before each append, so the title ends at 900 bytes or a little past it.
  return t;
}

std::string WriteEntries(int entries) {
  // Built on the first call only, so later iterations time the writing and not the making of the
  // title.
  static const std::string title = Title();
  crv::json::Writer w;
  w.BeginObject().Key("papers").BeginArray();
  for (int i = 0; i < entries; ++i) {
    w.BeginObject()
        .Key("name")
        .String("250314-001-abcdef.html")
        .Key("title")
        .String(title)
        .Key("weight")
        .Number(i * 0.1)
        .Key("count")
        .Int(i)
        .Key("keywords")
        .BeginArray()
        .String("physics")
        .String("计算")
        .EndArray()
        .EndObject();
  }
  w.EndArray().Key("valid").Bool(true).EndObject();
  // The calls above are balanced and the numbers finite, so the result is taken without a check.
  return std::move(w).Finish().value();
}

void BM_Write(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = WriteEntries(static_cast<int>(state.range(0)));
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // `bytes` comes from the last iteration, which is enough because the same argument gives the
  // same text each time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Write)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  // Built before the loop, which keeps the cost of writing out of the parse time.
  const std::string text = WriteEntries(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The tree is destroyed at the end of each iteration, so the time includes freeing it.
    crv::Result<crv::json::Value> v = crv::json::Parse(text);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_SerializeValue(benchmark::State& state) {
  const crv::json::Value v =
      crv::json::Parse(WriteEntries(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) {
    crv::Result<std::string> out = crv::json::Serialize(v, crv::json::Style::kIndented);
    benchmark::DoNotOptimize(out.ok());
  }
}
BENCHMARK(BM_SerializeValue)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace
