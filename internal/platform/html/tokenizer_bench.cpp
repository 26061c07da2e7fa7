// Tokenizer throughput on generated documents: realistic pages of about 1 MB and 30 MB and
// adversarial shapes (thousands of attributes per tag, huge comments, dense character
// references, tiny tags, script text full of "<"), each beside SHA-256 of the same bytes as
// a yardstick for this machine.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdint>
#include <string>

#include "internal/platform/html/html.h"

namespace {

// A small deterministic generator so every run measures the same bytes.
class Rng {
 public:
  // Xorshift step: each of the three shifts feeds the state it has just changed, so their order
  // and the counts 13, 7 and 17 fix the sequence. The result is the low 32 bits of the 64-bit
  // state.
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_);
  }
  // Gives 0 to n - 1, so n must not be zero.
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  // The seed must not be zero, because xorshift maps zero to itself and would then return zero on
  // every call.
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

const char* const kWords[] = {"the",     "model", "of",   "paper",   "result",  "which", "we",
                              "measure", "under", "load", "and",     "show",    "that",  "a",
                              "linear",  "bound", "数据", "分析",    "方法",    "holds", "for",
                              "every",   "input", "in",   "section", "theorem", "proof", "case"};

// Appends 6 to 23 words, then a full stop and a space. About 3 words in 40 are followed by a
// character reference, so text runs are broken up as in real prose. Adding, removing or reordering
// any draw from rng changes all the bytes generated after it.
void Sentence(Rng& rng, std::string* out) {
  int words = 6 + rng.Below(18);
  for (int i = 0; i < words; ++i) {
    if (i) out->push_back(' ');
    out->append(kWords[rng.Below(sizeof kWords / sizeof kWords[0])]);
    switch (rng.Below(40)) {
      case 0: out->append(" &amp;"); break;
      case 1: out->append("&nbsp;"); break;
      case 2: out->append(" &#8212;"); break;
      default: break;
    }
  }
  out->append(". ");
}

void Paragraph(Rng& rng, std::string* out) {
  out->append("<p class=\"body-text\">");
  int sentences = 2 + rng.Below(5);
  for (int i = 0; i < sentences; ++i) {
    // Cases 0 to 2 each take one draw in six and the default takes the other three, so about half
    // the pieces are plain sentences.
    switch (rng.Below(6)) {
      case 0:
        out->append("<a href=\"/crv/250101-001-abcdef.html#sec-");
        out->append(std::to_string(rng.Below(100)));
        out->append("\" data-cite=\"strong\" title=\"Related work\">");
        Sentence(rng, out);
        out->append("</a>");
        break;
      case 1:
        out->append("<em>");
        Sentence(rng, out);
        out->append("</em>");
        break;
      case 2: out->append("<code>x &lt; y &amp;&amp; y &gt; z</code> "); break;
      default: Sentence(rng, out);
    }
  }
  out->append("</p>\n");
}

// A page like the papers the server stores: a head with metadata, style and script, then
// sections of paragraphs, lists, tables and figures.
std::string RealisticDocument(size_t size) {
  Rng rng;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"crv-format\" content=\"3\">\n<title>A study of linear parsing</title>\n"
      "<style>\nbody { font: 16px/1.5 serif; } .body-text > a:hover { color: #336; }\n</style>\n"
      "<script>if (a < b && c > d) { document.title = '</b>'; }</script>\n</head>\n<body>\n";
  int section = 0;
  // The size is tested only between sections, so the result runs past it by part of a section plus
  // the closing tags. The benchmarks therefore count input.size() and not the size asked for.
  while (out.size() < size) {
    out.append("<section data-section=\"argument\" id=\"sec-");
    out.append(std::to_string(section++));
    out.append("\">\n<h2>Section heading</h2>\n<!-- generated section -->\n");
    int blocks = 4 + rng.Below(8);
    for (int b = 0; b < blocks; ++b) {
      // Five of the eight draws fall to the default, so paragraphs outnumber lists, tables and
      // figures together.
      switch (rng.Below(8)) {
        case 0: {
          out.append("<ul>\n");
          int items = 2 + rng.Below(6);
          for (int i = 0; i < items; ++i) {
            out.append("  <li>");
            Sentence(rng, &out);
            out.append("</li>\n");
          }
          out.append("</ul>\n");
          break;
        }
        case 1: {
          out.append("<table class=\"data\">\n<tr><th>Input</th><th>MB/s</th></tr>\n");
          int rows = 2 + rng.Below(8);
          for (int r = 0; r < rows; ++r) {
            out.append("<tr><td>case ");
            out.append(std::to_string(r));
            out.append("</td><td align=right>");
            out.append(std::to_string(rng.Below(1000)));
            out.append("</td></tr>\n");
          }
          out.append("</table>\n");
          break;
        }
        case 2:
          out.append(
              "<figure><img src=\"250101-001-01-abcdef.png\" alt=\"Figure\" width=640 height=480>"
              "<figcaption>");
          Sentence(rng, &out);
          out.append("</figcaption></figure>\n");
          break;
        default: Paragraph(rng, &out);
      }
    }
    out.append("</section>\n");
  }
  out.append("</body>\n</html>\n");
  return out;
}

// Appends whole copies only, so the result can be longer than size by up to one unit less a byte.
// For example, the 4-byte unit "<b>x" with size 80000 gives exactly 20000 copies. The unit must
// not be empty, or the loop would never end.
std::string Repeat(const std::string& unit, size_t size) {
  std::string out;
  while (out.size() < size) out.append(unit);
  return out;
}

// The 5000 names in a tag, data-a0 to data-a4999, are all different, so none is a duplicate. One
// unit is 92796 bytes, and 4 MB takes 46 of them.
std::string ManyAttributes(size_t size) {
  std::string tag = "<div";
  for (int i = 0; i < 5000; ++i)
    tag += " data-a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
  tag += ">text</div>\n";
  return Repeat(tag, size);
}

// The repeated text has "--" and ">" but never "-->", so the comment closes only at the very end
// and the whole input is one comment.
std::string HugeComment(size_t size) {
  std::string out = "<!--";
  out.append(Repeat("comment text - with -- dashes and <tags> inside; ", size));
  out.append("-->");
  return out;
}

constexpr size_t kMB = 1 << 20;

// All the inputs are built on the first call and kept until the program ends, so the returned
// reference stays valid. Both benchmarks call this before their timed loop, which keeps generation
// out of the measurements. The index must lie between 0 and kInputs - 1.
const std::string& Input(int which) {
  static const std::string inputs[] = {
      RealisticDocument(1 * kMB),
      RealisticDocument(30 * kMB),
      ManyAttributes(4 * kMB),
      HugeComment(4 * kMB),
      Repeat("&amp;&lt;&copy;&#x41;&#169;&notin;&NotNestedGreaterGreater;&ampx ", 4 * kMB),
      Repeat("<b>x</b><i/>", 4 * kMB),
      "<script>" + Repeat("if (a<b) { s = '<!-- <script> </scrip'; } -->", 4 * kMB) + "</script>",
      "<p title=\"" + Repeat("long attribute value &amp; more ", 4 * kMB) + "\">",
      Repeat("<b>x", 80000),  // the tree benchmark's unclosed_b shape
  };
  return inputs[which];
}

// Labels by position: entry i names entry i of the array in Input. Add, remove or move entries in
// both places together, since kInputs is taken from this list and sets how far BM_Tokenize indexes
// the other.
const char* const kNames[] = {"realistic_1MB",  "realistic_30MB",       "attributes_5000_per_tag",
                              "huge_comment",   "char_references",      "tiny_tags",
                              "script_escapes", "huge_attribute_value", "b_text_units"};
constexpr int kInputs = sizeof kNames / sizeof kNames[0];

void BM_Tokenize(benchmark::State& state) {
  const std::string& input = Input(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  size_t tokens = 0;
  for (auto _ : state) {
    // A tokenizer is used up by one pass, so each iteration makes a new one and its construction
    // is part of the measured time. Nothing here calls SetState, so any change of state has to
    // come from the tokenizer itself.
    crv::html::Tokenizer tokenizer(input, {.switch_raw_text = true});
    while (tokenizer.Next().type != crv::html::TokenType::kError) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input.size());
}
// DenseRange includes both ends, hence the - 1.
BENCHMARK(BM_Tokenize)->DenseRange(0, kInputs - 1)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
  const std::string& input = Input(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input.size());
}
// Runs on the two realistic pages alone, because the cost of SHA-256 depends on the length of the
// input and not on its content.
BENCHMARK(BM_Sha256)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
