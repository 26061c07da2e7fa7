// Parse throughput on generated valid papers of about 1 MB and 30 MB in both formats,
// beside the bare HTML5 tree parse and SHA-256 of the same bytes. Parse tokenizes the
// input once on its own, builds the tree and then walks it a few times, so its cost is
// measured against the tree parse alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "internal/paper/paper/paper.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/html/html.h"

namespace {

// Xorshift generator with a fixed seed, so every run and both formats start from the same sequence
// and timings stay comparable between builds.
class Rng {
 public:
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_);
  }
  // Yields 0 to n-1; n must not be zero. The slight bias of the remainder doesn't matter for
  // filler text.
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  // Must stay non-zero: shifting and xoring zero gives zero again, and the generator would return
  // 0 forever.
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// The Chinese words and the character reference make the parser handle multi-byte text and decode
// references, not just plain ASCII.
const char* const kWords[] = {"the",     "model", "of",      "paper",   "result", "which", "we",
                              "measure", "under", "load",    "and",     "show",   "that",  "a",
                              "linear",  "bound", "数据",    "分析",    "方法",   "holds", "for",
                              "every",   "input", "section", "theorem", "proof",  "case",  "&amp;"};

// Has the length of a SHA-256 digest in hex. Parse receives only the paper's bytes, so the value
// is never compared with a linked file.
const std::string kHash(64, 'a');

// Appends 8 to 27 words. The trailing space keeps consecutive sentences apart.
void sentence(Rng& rng, std::string* out) {
  int words = 8 + rng.Below(20);
  for (int i = 0; i < words; ++i) {
    if (i) out->push_back(' ');
    out->append(kWords[rng.Below(sizeof kWords / sizeof kWords[0])]);
  }
  out->append(". ");
}

// Paragraphs of prose with the inline markup, links and figures both formats accept.
void body(Rng& rng, size_t target, bool legacy, std::string* out) {
  // Numbers the paragraphs, which keeps their ids unique and makes the first one p0, the target of
  // the in-page links below.
  int n = 0;
  // The target counts everything already in out, head included, and is tested only between
  // paragraphs. The result therefore overshoots by up to one paragraph with its figure and note,
  // plus the closing markup the caller adds.
  while (out->size() < target) {
    out->append("<p id=\"p").append(std::to_string(n++)).append("\">");
    for (int s = 0; s < 30; ++s) {
      // Of 16 equally likely draws, one gives a citation, one emphasis, one an in-page link and
      // the other 13 plain prose, so a paragraph of 30 sentences averages almost four links.
      switch (rng.Below(16)) {
        case 0:
          out->append("<a href=\"250101-001-abcdef.html#p1\" data-cite=\"strong\" data-sha256=\"")
              .append(kHash)
              .append("\">");
          sentence(rng, out);
          out->append("</a>");
          break;
        case 1:
          out->append("<em>");
          sentence(rng, out);
          out->append("</em>");
          break;
        case 2:
          out->append("<a href=\"#p0\">");
          sentence(rng, out);
          out->append("</a>");
          break;
        default: sentence(rng, out);
      }
    }
    out->append("</p>\n");
    // Follows about one paragraph in 20. It comes after the closing tag because a figure start tag
    // would implicitly end an open paragraph.
    if (rng.Below(20) == 0) {
      out->append("<figure><img src=\"250101-001-02-abcdef.png\" alt=\"figure\" data-sha256=\"")
          .append(kHash)
          .append("\"><figcaption>");
      sentence(rng, out);
      out->append("</figcaption></figure>\n");
    }
    // The short circuit means template v3 draws no number here, so the two formats' random
    // sequences part after the first paragraph and their texts differ despite the equal seed.
    if (legacy && rng.Below(30) == 0) {
      out->append("<div class=\"note\"><span>");
      sentence(rng, out);
      out->append("</span></div>\n");
    }
  }
}

// The generated prose goes into the argument section; the other five sections are the small fixed
// markup the format needs. The size is a minimum, not an exact length.
std::string templateV3(size_t size) {
  Rng rng;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<meta name=\"crv-format\" content=\"3\">\n<meta name=\"crv-template\" content=\"3.0\">\n"
      "<meta name=\"crv-type\" content=\"paper\">\n<meta name=\"crv-subject\" "
      "content=\"Physics\">\n"
      "<title>Bench</title>\n"
      "<link rel=\"stylesheet\" href=\"250101-001-01-abcdef.css\" data-sha256=\"" +
      kHash +
      "\">\n"
      "</head>\n<body>\n<article>\n"
      "<section data-section=\"title\" id=\"title\"><h1>Bench</h1>"
      "<ul data-field=\"authors\"><li>A</li></ul></section>\n"
      "<section data-section=\"keywords\" "
      "id=\"keywords\"><h2>Keywords</h2><ul><li>k</li></ul></section>\n"
      "<section data-section=\"abstract\" "
      "id=\"abstract\"><h2>Abstract</h2><p>Short.</p></section>\n"
      "<section data-section=\"conclusion\" "
      "id=\"conclusion\"><h2>Conclusion</h2><p>Done.</p></section>\n"
      "<section data-section=\"argument\" id=\"argument\"><h2>Argument</h2>\n";
  body(rng, size, false, &out);
  out +=
      "</section>\n<section data-section=\"audit\" id=\"audit\"><h2>Audit</h2>"
      "<dl data-field=\"review\"><dt>R</dt><dd data-field=\"reviewer\">r</dd><dt>S</dt>"
      "<dd data-field=\"result\">passed</dd><dt>N</dt><dd data-field=\"note\">n</dd></dl>"
      "</section>\n</article>\n</body>\n</html>\n";
  return out;
}

// Metadata sits in a JSON script instead of meta fields, and passing true to body adds the div and
// span notes that are left out of template v3.
std::string legacyPaper(size_t size) {
  Rng rng;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n<title>Bench</title>\n"
      "<link rel=\"stylesheet\" href=\"250101-001-01-abcdef.css\" data-sha256=\"" +
      kHash +
      "\">\n"
      "<script type=\"application/json\" "
      "id=\"paper-metadata\">{\"type\":\"paper\",\"title\":\"Bench\","
      "\"keywords\":[\"k\"],\"review\":{\"reviewer\":\"r\",\"result\":\"passed\",\"note\":\"n\"}}"
      "</script>\n</head>\n<body>\n<main>\n"
      "<section data-section=\"title\"><h1>Bench</h1></section>\n"
      "<section data-section=\"keywords\"><p>k</p></section>\n"
      "<section data-section=\"abstract\"><p>Short.</p></section>\n"
      "<section data-section=\"conclusion\"><p>Done.</p></section>\n"
      "<section data-section=\"argument\" class=\"long\">\n";
  body(rng, size, true, &out);
  out +=
      "</section>\n<section data-section=\"audit\"><p>Audit.</p></section>\n</main>\n</body>\n"
      "</html>\n";
  return out;
}

// Each input is generated on first use, so a filtered run builds only what it measures.
const std::string& input(int64_t megabytes, bool legacy) {
  // Any size other than 1 selects the 30 MiB text. That is 31,457,280 bytes, which leaves 2 MiB
  // below kMaxUploadBytes for the overshoot of body and the closing markup.
  if (legacy) {
    if (megabytes == 1) {
      static const std::string legacy_1 = legacyPaper(1 << 20);
      return legacy_1;
    }
    static const std::string legacy_30 = legacyPaper(30 << 20);
    return legacy_30;
  }
  if (megabytes == 1) {
    static const std::string v3_1 = templateV3(1 << 20);
    return v3_1;
  }
  static const std::string v3_30 = templateV3(30 << 20);
  return v3_30;
}

// Selects the work by what: 0 is the full Parse, 1 the tree parse alone, 2 the hash. Sharing one
// loop keeps the three comparable on identical bytes. Results are destroyed inside the loop, so
// freeing them is part of the measured time.
void run(benchmark::State& state, const std::string& data, int what) {
  for (auto _ : state) {
    if (what == 0) {
      crv::Result<crv::paper::Document> doc = crv::paper::Parse(data);
      if (!doc.ok()) state.SkipWithError(doc.message().c_str());
      benchmark::DoNotOptimize(doc);
    } else if (what == 1) {
      crv::Result<crv::html::Tree> tree = crv::html::ParseDocument(data);
      benchmark::DoNotOptimize(tree);
    } else {
      benchmark::DoNotOptimize(crv::crypto::Sha256(data));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

// The input is an argument of run, so it is generated before the timed loop starts. The three
// benchmarks of a format share the same cached string.
void BM_ParseV3(benchmark::State& s) { run(s, input(s.range(0), false), 0); }
void BM_HtmlTreeV3(benchmark::State& s) { run(s, input(s.range(0), false), 1); }
void BM_Sha256V3(benchmark::State& s) { run(s, input(s.range(0), false), 2); }
void BM_ParseLegacy(benchmark::State& s) { run(s, input(s.range(0), true), 0); }
void BM_HtmlTreeLegacy(benchmark::State& s) { run(s, input(s.range(0), true), 1); }
void BM_Sha256Legacy(benchmark::State& s) { run(s, input(s.range(0), true), 2); }

BENCHMARK(BM_ParseV3)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlTreeV3)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256V3)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLegacy)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlTreeLegacy)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Legacy)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Hostile shapes near the limits, each 32 MiB or at the tag limit: the time of one Parse
// of each bounds the answer time for any accepted input size.
std::string shape(int which) {
  // Every shape must stay within this size, or Parse would be timed refusing an oversized file
  // instead of working through it.
  const size_t size = crv::paper::kMaxUploadBytes;
  const std::string head = "<!DOCTYPE html><html><head><title>t</title></head><body>";
  std::string out = head;
  switch (which) {
    case 0: {  // a valid paper whose argument is one huge text
      out = templateV3(1 << 10);
      // The filler grows in steps of 27 bytes and can pass its bound by at most 26, so the 64
      // bytes held back keep the whole paper under the limit. Searching from the argument id skips
      // the closing tags of earlier sections.
      std::string filler;
      while (filler.size() < size - out.size() - 64) filler += "words and more words &amp; ";
      out.insert(out.find("</section>", out.find("id=\"argument\"")), filler);
      return out;
    }
    case 1:  // 100,000 tags, each with dozens of attributes
      // The tag count ends this loop, not the size: an element takes 178 bytes, about 17.8 million
      // in all. With the four start tags of head there are 99,994.
      for (int i = 0; i < 99990 && out.size() < size - 400; ++i) {
        out += "<b";
        for (int a = 0; a < 30; ++a) out += " a" + std::to_string(a) + "=v";
        out += ">x</b>";
      }
      break;
    case 2:  // one tag with millions of attributes
      out += "<p";
      // An attribute here is at most 9 bytes long, so the 16 bytes held back leave room for the
      // last one and the closing bracket, and the final cut never removes it.
      for (int a = 0; out.size() < size - 16; ++a) out += " a" + std::to_string(a);
      out += ">";
      break;
    case 3: {  // nesting at the limit, over and over, up to the tag limit
      std::string open, close;
      for (int d = 0; d < 250; ++d) open += "<i>", close += "</i>";
      // 396 blocks of 250 elements make 99,000 start tags in only about 0.7 MB, so depth and tag
      // count are the load here, not bytes.
      for (int block = 0; block < 396; ++block) out += open + "x" + close;
      break;
    }
    case 4:  // dense character references and a long comment
      while (out.size() < size / 2) out += "&amp;&lt;&#x4e2d;&notin;";
      // The references overshoot half the size by at most 23 bytes. Taking 100 off the dashes
      // absorbs that and the comment's own delimiters, so its end marker survives the cut.
      out += "<!--" + std::string(size / 2 - 100, '-') + "-->";
      break;
    case 5: {  // unclosed formatting elements re-opened across paragraphs
      // A new paragraph closes the previous one, but the formatting elements stay on the HTML
      // parser's active list and are created again in the next paragraph. The standard keeps at
      // most three identical entries, which bounds the copies. Five start tags per round give
      // 99,500.
      for (int i = 0; i < 19900; ++i) out += "<b><i><u><s>x<p>";
      break;
    }
    case 6:  // as many distinct unknown element names as the tag limit allows
      for (int i = 0; i < 99990; ++i) {
        // The number makes each name distinct, and the padding brings the total to about 33.3
        // million bytes, just below the 33,554,432 allowed.
        const std::string name = "x-" + std::to_string(i) + std::string(150, 'n');
        out += "<" + name + " class=c" + std::to_string(i) + ">y</" + name + ">";
      }
      break;
  }
  // Caps the shapes that reach this point; the valid paper of case 0 has already returned.
  return out.substr(0, size);
}

void BM_HostileShape(benchmark::State& state) {
  const std::string data = shape(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    crv::Result<crv::paper::Document> doc = crv::paper::Parse(data);
    // A shape may be refused, and the time to refuse it counts as much as the time to accept it,
    // so the outcome is shown as a label and not treated as an error.
    state.SetLabel(doc.ok() ? "accepted" : doc.message());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

// One iteration per shape gives the time of a single Parse and keeps the run short even when a
// shape is slow. The range must cover every case of shape, so a new case needs a higher end value.
BENCHMARK(BM_HostileShape)->DenseRange(0, 6)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
