// End-to-end tests of Parse: the two fixture papers parse into exactly the expected
// Document, and small edits of them trigger each message of the pipeline.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_test_util.h"
#include "internal/platform/json/json.h"

namespace crv::paper {
namespace {

using testing::edit;
using testing::EditCase;
using testing::expectMessages;
using testing::readFixture;

std::string compactJson(const json::Object& o) {
  Result<std::string> s = json::Serialize(json::Value(o), json::Style::kCompact);
  return s.ok() ? *s : "<" + s.message() + ">";
}

std::string describe(const Reference& r) {
  json::Writer w;
  WriteJson(w, r);
  Result<std::string> s = std::move(w).Finish();
  return s.ok() ? *s : s.message();
}

std::vector<std::string> describe(const std::vector<Reference>& refs) {
  std::vector<std::string> out;
  for (const Reference& r : refs) out.push_back(describe(r));
  return out;
}

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

TEST(Parse, TemplateV3PaperGivesItsDocument) {
  Result<Document> doc = Parse(readFixture("paper_v3.html"));
  ASSERT_TRUE(doc.ok()) << doc.message();
  EXPECT_EQ(compactJson(doc->Metadata),
            R"({"authors":["Ann Lee","Bob"],"format_version":3,"keywords":["alpha","beta gamma"],)"
            R"("review":{"note":"Looks fine.","result":"passed","reviewer":"Carol"},)"
            R"("subject":"凝聚态物理","template_version":"3.0",)"
            R"("title":"On \u0026 around things","type":"paper"})");
  EXPECT_EQ(doc->Sections.at("title"),
            "\n<h1>On &amp; around things</h1>\n"
            "<ul data-field=\"authors\"><li>Ann Lee</li><li> Bob </li></ul>\n");
  EXPECT_EQ(doc->Sections.at("keywords"),
            "\n<h2>Keywords</h2>\n<ul><li>alpha</li><!-- note --><li>beta gamma</li></ul>\n");
  const std::map<std::string, std::string> text = {
      {"title", "On & around things Ann Lee Bob"},
      {"keywords", "Keywords alpha beta gamma"},
      {"abstract", "Abstract We rely on the result and the web."},
      {"conclusion", "Conclusion See above. Chart"},
      {"argument", "Argument Text with emphasis and a break. Detail one H xy"},
      {"audit", "Audit Reviewer Carol Result passed Note Looks fine."},
  };
  EXPECT_EQ(doc->Text, text);
  EXPECT_EQ(doc->Sections.size(), 6u);
  const std::map<std::string, bool> ids = {
      {"abstract", true},   {"argument", true}, {"audit", true}, {"claim", true},
      {"conclusion", true}, {"keywords", true}, {"title", true}};
  EXPECT_EQ(doc->IDs, ids);
  const std::vector<std::string> refs = {
      R"({"source":"","target":"/crv/260101-002-bbbbbb.html","strength":"strong","fragment":"res one","label":"the result","kind":"paper","section":"abstract","sha256":")" +
          kB + R"("})",
      R"({"source":"","target":"","fragment":"claim","label":"above","kind":"navigation","section":"conclusion"})",
      R"({"source":"","target":"/crv/260101-001-02-cccccc.png","fragment":"","label":"","kind":"attachment","section":"conclusion","sha256":")" +
          kC + R"("})",
      R"({"source":"","target":"/crv/260101-001-01-aaaaaa.css","fragment":"","label":"","kind":"attachment","section":"stylesheet","sha256":")" +
          kA + R"("})",
  };
  EXPECT_EQ(describe(doc->References), refs);
}

TEST(Parse, TemplateV3TypesAndPeriod) {
  const std::string paper = readFixture("paper_v3.html");
  const std::string textbook = edit(paper, R"(content="paper")", R"(content="textbook")");
  Result<Document> doc = Parse(textbook);
  ASSERT_TRUE(doc.ok()) << doc.message();
  EXPECT_EQ(doc->Metadata.at("type"), json::Value("textbook"));
  EXPECT_FALSE(doc->Metadata.contains("period"));

  const std::string newsletter = edit(paper, R"(<meta name="crv-type" content="paper">)",
                                      R"(<meta name="crv-type" content="newsletter">)"
                                      R"(<meta name="crv-cadence" content="daily">)"
                                      R"(<meta name="crv-period-start" content="2024-02-29">)"
                                      R"(<meta name="crv-period-end" content="2024-02-29">)");
  doc = Parse(newsletter);
  ASSERT_TRUE(doc.ok()) << doc.message();
  EXPECT_EQ(compactJson(doc->Metadata.at("period").as_object()),
            R"({"cadence":"daily","end":"2024-02-29","start":"2024-02-29"})");
  EXPECT_EQ(doc->Metadata.at("type"), json::Value("newsletter"));
}

TEST(Parse, LegacyNewsletterGivesItsDocument) {
  Result<Document> doc = Parse(readFixture("newsletter_legacy.html"));
  ASSERT_TRUE(doc.ok()) << doc.message();
  // Members are kept as decoded; numbers are floating-point values written in their
  // shortest form; format_version is replaced and the missing subject defaulted.
  EXPECT_EQ(
      compactJson(doc->Metadata),
      R"({"flags":[true,null],"format_version":2,"huge":1e+21,"issue":9,)"
      R"("keywords":["news","digest"],)"
      R"("period":{"cadence":"weekly","end":"2025-03-09","start":"2025-03-03"},)"
      R"("ratio":1.5,"review":{"note":"auto","result":"pending","reviewer":"Dee"},)"
      R"("subject":"未分类","tiny":1e-7,"title":"Weekly notes, issue 9","type":"newsletter"})");
  const std::map<std::string, std::string> text = {
      {"title", "Weekly notes, issue 9"},
      {"keywords", "news, digest"},
      {"abstract", "Summary. Nested item."},  // the nested conclusion is part of it
      {"conclusion", "Nested item."},
      {"argument", "MoreArgument text."},  // summary breaks no line
      {"audit", "Audit"},
  };
  EXPECT_EQ(doc->Text, text);
  EXPECT_EQ(doc->Sections.at("conclusion"), R"(<p>Nested <a href="#item">item</a>.</p>)");
  const std::map<std::string, bool> ids = {
      {"abstract", true}, {"item", true}, {"paper-metadata", true}};
  EXPECT_EQ(doc->IDs, ids);
  // The link in the nested section is recorded once for each section that holds it.
  const std::vector<std::string> refs = {
      R"({"source":"","target":"","fragment":"item","label":"item","kind":"navigation","section":"abstract"})",
      R"({"source":"","target":"","fragment":"item","label":"item","kind":"navigation","section":"conclusion"})",
      R"({"source":"","target":"/crv/250303-004-02-eeeeee.png","fragment":"","label":"","kind":"attachment","section":"audit","sha256":")" +
          kC + R"("})",
      R"({"source":"","target":"/crv/250303-004-01-dddddd.css","fragment":"","label":"","kind":"attachment","section":"stylesheet","sha256":")" +
          kA + R"("})",
  };
  EXPECT_EQ(describe(doc->References), refs);
}

TEST(Parse, NoReferencesGivesEmptyList) {
  std::string paper = readFixture("paper_v3.html");
  paper = edit(
      paper,
      "<link rel=\"stylesheet\" href=\"260101-001-01-aaaaaa.css\" data-sha256=\"" + kA + "\">", "");
  paper = edit(paper, "<a href=\"#claim\">above</a>", "above");
  paper = edit(paper,
               "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" width=\"+10\" data-sha256=\"" +
                   kC + "\">",
               "");
  paper = edit(paper,
               "<a href=\"260101-002-bbbbbb.html#res%20one\" data-cite=\"strong\" data-sha256=\"" +
                   kB + "\">the  result</a>",
               "it");
  Result<Document> doc = Parse(paper);
  ASSERT_TRUE(doc.ok()) << doc.message();
  EXPECT_TRUE(doc->References.empty());
}

// The checks of the pipeline itself, shown on the valid template v3 paper.
TEST(Parse, PipelineMessages) {
  const std::vector<EditCase> cases = {
      // Raw tags and the token pass.
      {"<p id=\"claim\">", "<p id=\"claim\" ID=\"x\">", "duplicate HTML attribute"},
      {"<p id=\"claim\">", "<p title=\"a=b\" id=\"claim\" title=\"c\">",
       "duplicate HTML attribute"},
      {"<p id=\"claim\">", "<p title=\"x id=y\" id=\"claim\">", ""},
      // The raw scan steps over a stray "=", the tokenizer makes it a name: only the
      // tokenizer sees "=" twice, on short and on long attribute lists.
      {"<p id=\"claim\">", "<p id=\"claim\" =/=>", "duplicate attribute ="},
      {"<p id=\"claim\">",
       "<p id=\"claim\" a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16 a17 a18=\"\" =/=>",
       "duplicate attribute ="},
      // Where the tree builder reads the input otherwise than the pass's own tokenization
      // (here CDATA and raw-text tags in foreign content), the pass's reading decides.
      {"<h3>Detail</h3>", "<svg><![CDATA[x><p a a>]]></svg>", "duplicate HTML attribute"},
      {"<h3>Detail</h3>", "<svg><style><p a a></style></svg>",
       "foreign namespaces are unsupported"},
      {"<title>", "<title>x</title><title>", "expected exactly one title"},
      {"<head>", "", "expected exactly one head"},
      {"<body>", "<body><body>", "expected exactly one body"},
      {"<html lang=\"zh-CN\">", "", "expected exactly one html"},
      // The structure visit.
      {"<!DOCTYPE html>", "", "missing HTML structure"},
      {"<!DOCTYPE html>", "<!DOCTYPE htm>", "expected HTML doctype"},
      {"<!DOCTYPE html>", "<!DOCTYPE HTML>", ""},
      {"<h3>Detail</h3>", "<svg></svg>", "foreign namespaces are unsupported"},
      {"<h3>Detail</h3>", "<p><math><mi>x</mi></math></p>", "foreign namespaces are unsupported"},
      {"<h3>Detail</h3>", "<h3 id=\"claim\">Detail</h3>", "duplicate element id"},
      {"<meta name=\"crv-type\" content=\"paper\">",
       "<meta name=\"crv-type\" content=\"paper\"><meta name=\"crv-type\" content=\"paper\">",
       "duplicate meta field"},
      {"<p id=\"claim\">", "<div data-section=\"abstract\">", "invalid or duplicate section"},
      {"<h3>Detail</h3>", "<section data-section=\"intro\">x</section>",
       "invalid or duplicate section"},
      {"<h3>Detail</h3>", "<section data-section=\"abstract\">x</section>",
       "invalid or duplicate section"},
      // Format recognition.
      {"content=\"3\">", "content=\"3.0\">", "unknown or missing paper format"},
      {"content=\"3\">", "content=\" 3\">", "unknown or missing paper format"},
      {"content=\"3\">", "content=\"2\">", "unknown or missing paper format"},
      {"<meta name=\"crv-format\" content=\"3\">", "", "unknown or missing paper format"},
      // Stylesheet links after the format's own checks.
      {"01-aaaaaa.css\"", "01-aaaaaa.CSS\"", "stylesheet must be a local CSS attachment"},
      {"260101-001-01-aaaaaa.css\"", "260101-001-bbbbbb.html\" data-cite=\"weak\"",
       "unsupported stylesheet attribute"},
      {"260101-001-01-aaaaaa.css\"", "https://example.org/a.css\"",
       "external references must be plain HTTP(S) anchors"},
  };
  expectMessages(readFixture("paper_v3.html"), cases);
}

TEST(Parse, EncodingAndSize) {
  const std::string paper = readFixture("paper_v3.html");
  EXPECT_EQ(
      Parse(edit(paper, "<!-- generated by hand -->", std::string("<!-- \0 -->", 10))).message(),
      "paper must be UTF-8 without NUL");
  EXPECT_EQ(Parse(edit(paper, "Bob", "B\xffob")).message(), "paper must be UTF-8 without NUL");
  EXPECT_EQ(Parse(edit(paper, "Bob", "B\xed\xa0\x80ob")).message(),  // an encoded surrogate
            "paper must be UTF-8 without NUL");

  // Pad the comment so that the file is exactly at the limit, then one byte over it.
  const size_t limit = 33554432;
  std::string padded =
      edit(paper, "generated by hand", std::string(limit - paper.size() + 17, 'x'));
  ASSERT_EQ(padded.size(), limit);
  EXPECT_TRUE(Parse(padded).ok()) << Parse(padded).message();
  std::string over = edit(padded, "<!-- x", "<!-- xx");
  EXPECT_EQ(Parse(over).message(), "paper exceeds 32 MiB");
  // Too long and not UTF-8: the encoding is reported.
  EXPECT_EQ(Parse(edit(over, "Bob", "B\xffob")).message(), "paper must be UTF-8 without NUL");
}

TEST(Parse, EncodingCheckedAtEveryOffset) {
  // Each sequence is written into the fixture's comment at every offset of a 16-byte
  // stretch, and at the very end of the file, so it meets the wide scan at each position
  // as well as the byte-by-byte tail.
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"\xc2\x80", true},
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},
      {"\xee\x80\x80", true},
      {"\xef\xbf\xbd", true},
      {"\xf0\x90\x80\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xc0\x80", false},
      {"\xc1\xbf", false},
      {"\xe0\x9f\xbf", false},
      {"\xed\xa0\x80", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xf4\x90\x80\x80", false},
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\x80", false},
      {"\xe4\xb8", false},
      {"\xe4\xb8x", false},
      {"\xf0\x90\x80", false},
      {std::string("\0", 1), false},
  };
  const std::string paper = readFixture("paper_v3.html");
  const std::string bad = "paper must be UTF-8 without NUL";
  for (const Case& c : cases) {
    for (size_t at = 0; at <= 16; ++at) {
      const std::string comment = std::string(at, 'x') + c.bytes + std::string(40 - at, 'x');
      Result<Document> doc = Parse(edit(paper, "generated by hand", comment));
      if (c.valid) {
        EXPECT_TRUE(doc.ok()) << at << ": " << doc.message();
      } else {
        EXPECT_EQ(doc.message(), bad) << at;
      }
    }
    EXPECT_EQ(Parse(paper + c.bytes).message() == bad, !c.valid);
  }
}

TEST(Parse, ElementCountLimit) {
  const std::string paper = readFixture("paper_v3.html");
  size_t tags = 0;
  for (size_t i = 0; i + 1 < paper.size(); ++i) {
    if (paper[i] == '<' && std::isalpha(static_cast<unsigned char>(paper[i + 1]))) ++tags;
  }
  std::string brs;
  for (size_t i = tags - 1; i < 100000; ++i) brs += "<br>";  // one "<br>" is replaced
  const std::string at_limit = edit(paper, "<br>", brs);
  Result<Document> doc = Parse(at_limit);
  EXPECT_TRUE(doc.ok()) << doc.message();
  EXPECT_EQ(Parse(edit(at_limit, "<br>", "<br><br>")).message(), "paper has too many elements");
  // A failing check on the 100,001st tag itself comes first.
  EXPECT_EQ(Parse(edit(at_limit, "<br>", "<br><br a a>")).message(), "duplicate HTML attribute");
}

// A minimal document with `inner` inside its body; it has no format, so a file that passes
// every nesting check ends at format recognition.
std::string nested(const std::string& inner) {
  return "<!DOCTYPE html><html><head><title>t</title></head><body>" + inner + "</body></html>";
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Parse, NestingLimits) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::string no_format = "unknown or missing paper format";
  const Case cases[] = {
      // html and body count: 254 more levels reach 256 in the token pass, and the text
      // inside the innermost one stands at 257 in the tree.
      {repeat("<div>", 253) + "x", no_format},
      {repeat("<div>", 254), no_format},
      {repeat("<div>", 254) + "x", "HTML tree nesting exceeds 256 levels"},
      {repeat("<div>", 255), "HTML nesting exceeds 256 levels"},
      {repeat("<div/>", 255), "HTML nesting exceeds 256 levels"},  // self-closing counts
      {repeat("<br><img>", 300), no_format},                       // void tags never count
      {repeat("<div></div>", 300), no_format},
      {repeat("</p>", 50) + repeat("<div>", 254), no_format},  // never below zero
      // Every end tag lowers the token depth, even one that closes nothing, so only the
      // tree check sees this depth.
      {repeat("<div></br>", 300), "HTML tree nesting exceeds 256 levels"},
      // The tree depth is checked before the structure, even where the structure fails
      // earlier in the document.
      {"<i id=a></i><i id=a></i>" + repeat("<div>", 254) + "x",
       "HTML tree nesting exceeds 256 levels"},
      {"<i id=a></i><i id=a></i>" + repeat("<div>", 253) + "x", "duplicate element id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(nested(c.body)).message(), c.message) << c.body.substr(0, 40);
  }
}

TEST(Parse, SafeFromManyThreads) {
  const std::string v3 = readFixture("paper_v3.html");
  const std::string legacy = readFixture("newsletter_legacy.html");
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) ok[t] += (Parse(t % 2 ? v3 : legacy).ok() ? 1 : 0);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 20);
}

}  // namespace
}  // namespace crv::paper
