// The UTF-8 validity check by each path, on 1 MB of markup-like text: mostly ASCII with
// accented letters, CJK and the odd emoji, as papers are.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "internal/platform/unicode/unicode.h"

namespace {

// Built on the first call and kept, so making it stays outside the timed loop. The fixed starting
// state gives each path the same bytes.
const std::string& Text() {
  static const std::string text = [] {
    const char* const pieces[] = {"<p class=\"x\">",
                                  "The quick brown fox ",
                                  "caf\xC3\xA9 ",
                                  "\xE6\x95\xB0\xE5\xAD\xA6 ",
                                  "</p>\n",
                                  "\xF0\x9F\x98\x80",
                                  "jumps over the lazy dog. "};
    std::string s;
    uint32_t state = 2463534242u;
    while (s.size() < (1u << 20)) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Index 5, the emoji, is drawn again from the next base-7 digit and so survives about once
      // in 49: state 40 gives 5 and 5 again, state 12 gives 5 and then piece 1.
      s += pieces[state % 7 == 5 ? (state / 7) % 7 : state % 7];
    }
    return s;
  }();
  return text;
}

void BM_ValidUtf8(benchmark::State& s) {
  const auto path = static_cast<crv::unicode::Utf8Path>(s.range(0));
  const auto nul = s.range(1) ? crv::unicode::Nul::kRefused : crv::unicode::Nul::kAllowed;
  const std::string& data = Text();
  for (auto _ : s) benchmark::DoNotOptimize(crv::unicode::ValidUtf8On(path, nul, data));
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(data.size()));
}
// Path by NUL rule, six runs; a path the processor lacks falls back, so its figure repeats a
// narrower one.
BENCHMARK(BM_ValidUtf8)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
