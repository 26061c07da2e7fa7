// Whole-parse throughput (tokenizer + tree builder) on generated documents: realistic
// pages of about 1 MB and 30 MB and the adversarial shapes that drive naive tree builders
// quadratic, each beside SHA-256 of the same bytes as a yardstick for this machine. One
// more benchmark reports the heap a tree of a 5 MB page holds, as a multiple of the input.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/sha.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/html/html.h"
#include "internal/platform/hugepages/hugepages.h"

namespace {

class Rng {
 public:
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

const char* const kWords[] = {"tree",  "builder", "scope", "stack", "element", "we",
                              "prove", "that",    "every", "input", "parses",  "in",
                              "time",  "linear",  "to",    "its",   "length",  "and",
                              "the",   "bound",   "is",    "tight", "研究",    "结果"};

void Words(Rng& rng, int n, std::string* out) {
  for (int i = 0; i < n; ++i) {
    if (i) out->push_back(' ');
    out->append(kWords[rng.Below(sizeof kWords / sizeof kWords[0])]);
    if (rng.Below(50) == 0) out->append(" &amp; ");
  }
}

void Paragraph(Rng& rng, std::string* out) {
  out->append("<p>");
  int parts = 2 + rng.Below(5);
  for (int i = 0; i < parts; ++i) {
    switch (rng.Below(7)) {
      case 0:
        out->append("<a href=\"/crv/250101-001-0a1b2c.html#s");
        out->append(std::to_string(rng.Below(50)));
        out->append("\" data-cite=\"supports\">");
        Words(rng, 3 + rng.Below(5), out);
        out->append("</a> ");
        break;
      case 1:
        out->append("<em>");
        Words(rng, 2 + rng.Below(4), out);
        out->append("</em> ");
        break;
      case 2:
        out->append("<strong>");
        Words(rng, 2, out);
        out->append("</strong> ");
        break;
      case 3: out->append("<code>a &lt; b</code> "); break;
      default: Words(rng, 8 + rng.Below(14), out); out->append(". ");
    }
  }
  // Paragraphs are often left open, as real pages do.
  out->append(rng.Below(4) == 0 ? "\n" : "</p>\n");
}

void Section(Rng& rng, int index, std::string* out) {
  out->append("<section id=\"s" + std::to_string(index) + "\" class=\"argument\">\n<h2>");
  Words(rng, 4, out);
  out->append("</h2>\n");
  int blocks = 4 + rng.Below(8);
  for (int i = 0; i < blocks; ++i) {
    switch (rng.Below(9)) {
      case 0: {
        out->append("<ul>\n");
        int items = 2 + rng.Below(6);
        for (int k = 0; k < items; ++k) {
          out->append("<li>");
          Words(rng, 6, out);
          out->append(rng.Below(2) ? "</li>\n" : "\n");
        }
        out->append("</ul>\n");
        break;
      }
      case 1: {
        out->append(
            "<table class=\"data\">\n<thead><tr><th>key<th>value<th>note</tr></thead>\n<tbody>\n");
        int rows = 3 + rng.Below(10);
        for (int k = 0; k < rows; ++k) {
          out->append("<tr><td>" + std::to_string(k) + "</td><td>");
          Words(rng, 2, out);
          out->append("</td><td>");
          Words(rng, 3, out);
          out->append("</td></tr>\n");
        }
        out->append("</tbody>\n</table>\n");
        break;
      }
      case 2:
        out->append(
            "<figure><img src=\"/crv/250101-001-01-abcdef.png\" alt=\"plot\" width=\"640\" "
            "height=\"480\"><figcaption>");
        Words(rng, 6, out);
        out->append("</figcaption></figure>\n<!-- figure note -->\n");
        break;
      case 3:
        out->append("<pre><code>for (int i = 0; i &lt; n; ++i) sum += a[i];\n</code></pre>\n");
        break;
      default: Paragraph(rng, out);
    }
  }
  out->append("</section>\n");
}

std::string RealisticDocument(size_t size) {
  Rng rng;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>On linear tree construction</title>\n"
      "<meta name=\"keywords\" content=\"parsing, html, trees\">\n"
      "<style>body{font:16px/1.5 serif} .data td{padding:2px}</style>\n"
      "<script>window.addEventListener('load', () => { if (a < b && c > d) init(); });</script>\n"
      "</head>\n<body>\n<header><nav><a href=\"/\">home</a> | <a "
      "href=\"/subjects/\">subjects</a></nav></header>\n"
      "<main>\n";
  int index = 0;
  while (out.size() < size) Section(rng, index++, &out);
  out.append("</main>\n<footer>end</footer>\n</body>\n</html>\n");
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string ManyAttributes() {
  std::string out = "<body>";
  for (int t = 0; t < 10; ++t) {
    out += "<p";
    for (int i = 0; i < 10000; ++i) {
      // One name in ten repeats an earlier one, so duplicate dropping has work to do.
      out +=
          " data-a" + std::to_string(i % 10 == 9 ? i / 2 : i) + "=\"v" + std::to_string(i) + "\"";
    }
    out += ">text</p>";
  }
  return out;
}

const std::string& Input(const std::string& name) {
  static std::map<std::string, std::string>* inputs = new std::map<std::string, std::string>();
  auto it = inputs->find(name);
  if (it != inputs->end()) return it->second;
  std::string doc;
  if (name == "realistic_1mb") doc = RealisticDocument(1 << 20);
  if (name == "realistic_30mb") doc = RealisticDocument(30 << 20);
  if (name == "unclosed_b_20000") doc = "<body>" + Repeat("<b>x", 20000);
  if (name == "nested_div_50000") doc = "<body>" + Repeat("<div>", 50000) + "x";
  if (name == "stray_end_tags_100000") {
    doc = "<body>" + Repeat("<span>", 20000) + Repeat("</x></i></table>", 34000) + "y";
  }
  if (name == "table_100000_cells") {
    doc = "<table>" + Repeat("<tr><td>1</td><td>22</td><td>333</td><td>4444</td></tr>", 25000) +
          "</table>";
  }
  if (name == "attributes_10000") doc = ManyAttributes();
  if (name == "formatting_distinct_100000") {
    for (int i = 0; i < 100000; ++i) doc += "<b class=c" + std::to_string(i) + ">";
  }
  if (name == "noahs_ark_far_duplicates") {
    // Three equal entries at the front of a long list, then repeats of them at its end.
    doc = "<body><i><i><i>";
    for (int i = 0; i < 50000; ++i) doc += "<b class=c" + std::to_string(i) + ">";
    doc += Repeat("<i>", 50000);
  }
  if (name == "text_in_turns_100000") doc = "<table> " + Repeat("</td>a</td> ", 100000);
  if (name == "adoption_deep_stack")
    doc = "<body><b>" + Repeat("<div>", 20000) + Repeat("</b>", 100000);
  // A long list of active formatting elements, then end tags that each used to walk it.
  std::string distinct_b;
  for (int i = 0; i < 10000; ++i) distinct_b += "<b class=c" + std::to_string(i) + ">";
  if (name == "end_tags_out_of_scope") {
    // "</a>" with its element behind a table boundary: ignored, again and again.
    doc = "<body><a>" + distinct_b + "<table>" + Repeat("</a>", 230000) + "</table>";
  }
  if (name == "adoption_over_spans") {
    std::string more_b;
    for (int i = 10000; i < 50000; ++i) more_b += "<b class=c" + std::to_string(i) + ">";
    doc = "<body>" + distinct_b + more_b + "<a>" + Repeat("<span>", 85000) + "<div></a></div>";
  }
  if (name == "end_tags_dropped_by_noahs_ark") {
    // Noah's Ark keeps three of the identical <i>; every other one is on the stack only.
    doc = "<body>" + distinct_b + Repeat("<i>", 130000) + Repeat("</i>", 130000);
  }
  if (name == "selected_options_nested") {
    // Each selected option is copied into selectedcontent with all the options inside it;
    // the work budget ends the parse.
    doc = "<body><select><button><selectedcontent></selectedcontent></button>" +
          Repeat("<option selected><div>", 45000);
  }
  if (name == "selected_options_deep_target") {
    doc = "<body><select>" + Repeat("<span>", 85000) + "<selectedcontent></selectedcontent>" +
          Repeat("<option selected>x", 28000);
  }
  return inputs->emplace(name, std::move(doc)).first->second;
}

void BM_Parse(benchmark::State& state, const std::string& name) {
  const std::string& doc = Input(name);
  for (auto _ : state) {
    crv::Result<crv::html::Tree> tree = crv::html::ParseDocument(doc);
    // Shapes that grow faster than their input end at the work budget: the time to that
    // answer is what they cost.
    state.SetLabel(tree.ok() ? "" : tree.message());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["bytes"] = static_cast<double>(doc.size());
}

void BM_Sha256(benchmark::State& state, const std::string& name) {
  const std::string& doc = Input(name);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(reinterpret_cast<const unsigned char*>(doc.data()), doc.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// Heap held by the tree of a 5 MB page, per input byte ("heap_per_input_byte").
void BM_TreeMemory5MB(benchmark::State& state) {
  static const std::string doc = RealisticDocument(5 << 20);
  double ratio = 0;
  size_t nodes = 0, attributes = 0;
  for (auto _ : state) {
    // A thread of its own starts without chunks kept from earlier trees, so every byte the
    // tree holds is counted.
    std::thread([&] {
      // Heap blocks, those the heap maps on its own, and the parser's mapped blocks.
      auto held = [] {
        const struct mallinfo2 heap = mallinfo2();
        return heap.uordblks + heap.hblkhd + crv::hugepages::MappedBytes();
      };
      size_t before = held();
      crv::Result<crv::html::Tree> tree = crv::html::ParseDocument(doc);
      size_t after = held();
      ratio = static_cast<double>(after - before) / static_cast<double>(doc.size());
      // What the tree is made of: nodes (each sizeof(Node) bytes) and attributes.
      nodes = 0;
      attributes = 0;
      std::vector<const crv::html::Node*> stack{tree->document()};
      while (!stack.empty()) {
        const crv::html::Node* n = stack.back();
        stack.pop_back();
        ++nodes;
        attributes += n->attrs().size();
        for (const crv::html::Node* c = n->first_child; c != nullptr; c = c->next_sibling) {
          stack.push_back(c);
        }
      }
      benchmark::DoNotOptimize(tree);
    }).join();
  }
  state.counters["heap_per_input_byte"] = ratio;
  state.counters["node_bytes_per_input_byte"] =
      static_cast<double>(nodes * sizeof(crv::html::Node)) / static_cast<double>(doc.size());
  state.counters["attribute_bytes_per_input_byte"] =
      static_cast<double>(attributes * sizeof(crv::html::Attribute)) /
      static_cast<double>(doc.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

const char* const kInputs[] = {"realistic_1mb",
                               "realistic_30mb",
                               "unclosed_b_20000",
                               "nested_div_50000",
                               "stray_end_tags_100000",
                               "table_100000_cells",
                               "attributes_10000",
                               "adoption_deep_stack",
                               "formatting_distinct_100000",
                               "noahs_ark_far_duplicates",
                               "text_in_turns_100000",
                               "end_tags_out_of_scope",
                               "adoption_over_spans",
                               "end_tags_dropped_by_noahs_ark",
                               "selected_options_nested",
                               "selected_options_deep_target"};

int Register() {
  for (const char* name : kInputs) {
    benchmark::RegisterBenchmark((std::string("Parse/") + name).c_str(), BM_Parse,
                                 std::string(name))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Sha256/") + name).c_str(), BM_Sha256,
                                 std::string(name))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("TreeMemory/realistic_5mb", BM_TreeMemory5MB)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  return 0;
}
const int kRegistered = Register();

}  // namespace
