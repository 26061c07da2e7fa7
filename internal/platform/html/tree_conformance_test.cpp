// Runs every whole-document case of the html5lib tree-construction data through
// ParseDocument + DumpTree, the code path of `crv-html5-dump`, and compares the dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/html/html.h"
#include "internal/platform/html/observer.h"

namespace crv::html {
namespace {

const std::filesystem::path kDataDir =
    std::filesystem::path(CRV_SOURCE_DIR) / "third_party" / "html5lib-tests" / "tree-construction";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct TreeCase {
  std::string file;
  int number = 0;  // 1-based position in its file
  std::string data;
  std::string document;
  bool fragment = false;
  bool scripting = true;
};

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::string StripTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Splits a .dat file into cases the way the html5lib runner does: a section starts at a
// line naming a known section, a case at each "#data" after the first.
std::vector<TreeCase> ParseDat(const std::string& file, const std::string& text) {
  static const std::set<std::string> kSections = {
      "data", "errors", "new-errors", "document", "document-fragment", "script-on", "script-off"};
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  lines.push_back("#data");
  std::vector<TreeCase> cases;
  std::map<std::string, std::vector<std::string>> block;
  std::string key;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == '#' && kSections.count(line.substr(1))) {
      if (line == "#data" && block.count("data")) {
        TreeCase c;
        c.file = file;
        c.number = static_cast<int>(cases.size()) + 1;
        c.data = Join(block["data"]);
        c.document = StripTrailingNewlines(Join(block["document"]));
        c.fragment = block.count("document-fragment") > 0;
        c.scripting = block.count("script-off") == 0;
        cases.push_back(std::move(c));
        block.clear();
      }
      key = line.substr(1);
      block[key];
      continue;
    }
    if (!key.empty()) block[key].push_back(line);
  }
  return cases;
}

// Cases known not to pass, from tree_known_failures.txt: "file | number | reason".
std::map<std::pair<std::string, int>, std::string> KnownFailures() {
  std::map<std::pair<std::string, int>, std::string> known;
  std::istringstream in(ReadFile("tree_known_failures.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find(" | ");
    size_t b = a == std::string::npos ? a : line.find(" | ", a + 3);
    if (b == std::string::npos) continue;
    known[{line.substr(0, a), std::stoi(line.substr(a + 3, b - a - 3))}] = line.substr(b + 3);
  }
  return known;
}

TEST(TreeConformance, Html5libWholeDocumentCases) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kDataDir)) {
    if (entry.path().extension() == ".dat") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 40u) << "html5lib tree-construction data missing under " << kDataDir;

  auto known = KnownFailures();
  int passed = 0, failed = 0, expected_failures = 0, unexpected_passes = 0;
  for (const auto& path : files) {
    std::string file = path.filename().string();
    for (const TreeCase& c : ParseDat(file, ReadFile(path))) {
      if (c.fragment) continue;
      Result<Tree> tree = ParseDocument(c.data, ParseOptions{.scripting = c.scripting});
      std::string got = tree.ok() ? StripTrailingNewlines(DumpTree(*tree)) : tree.message();
      bool ok = got == c.document;
      bool listed = known.count({file, c.number}) > 0;
      if (ok) {
        ++passed;
        if (listed) {
          ++unexpected_passes;
          ADD_FAILURE() << file << " case " << c.number << " passes but is listed as failing";
        }
      } else if (listed) {
        ++expected_failures;
      } else {
        ++failed;
        ADD_FAILURE() << file << " case " << c.number << " (scripting "
                      << (c.scripting ? "on" : "off") << ")\n#data\n"
                      << c.data << "\n#expected\n"
                      << c.document << "\n#got\n"
                      << got;
      }
    }
  }
  std::printf("tree construction: %d passed, %d failed, %d known failures\n", passed, failed,
              expected_failures);
  EXPECT_GT(passed, 1000);
}

// What a token observer sees, flattened for comparison.
std::string Describe(const Token& t) {
  std::string out = std::to_string(static_cast<int>(t.type)) + " " + std::to_string(t.begin) + "-" +
                    std::to_string(t.end) + " " + t.name + " [" + t.data + "]";
  for (const Attribute& a : t.attrs) out += " " + std::string(a.name) + "=" + std::string(a.value);
  return out;
}

class Recorder : public TokenObserver {
 public:
  bool OnToken(const Token& token, bool same_as_standalone) override {
    if (same_as_standalone) same.push_back(Describe(token));
    return true;
  }
  std::vector<std::string> same;  // the tokens read while the stream matched
};

// A caller may take the tags of the tree builder's own tokenization in place of a separate
// tokenizer's pass for as long as the builder reports the streams the same. Over every
// tree-construction input, each token reported as such must equal the separate pass's.
TEST(TreeConformance, ObservedTokensMatchAStandaloneTokenizerWhileReportedSame) {
  int whole = 0, diverged = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kDataDir)) {
    if (entry.path().extension() != ".dat") continue;
    for (const TreeCase& c : ParseDat(entry.path().filename().string(), ReadFile(entry.path()))) {
      if (c.fragment) continue;
      Recorder recorder;
      ASSERT_TRUE(ParseDocument(c.data, {.scripting = c.scripting, .observer = &recorder}).ok());
      Tokenizer alone(c.data, {.switch_raw_text = true});
      std::vector<std::string> want;
      for (;;) {
        const Token& t = alone.Next();
        want.push_back(Describe(t));
        if (t.type == TokenType::kError) break;
      }
      ASSERT_LE(recorder.same.size(), want.size()) << c.data;
      for (size_t i = 0; i < recorder.same.size(); ++i) {
        ASSERT_EQ(recorder.same[i], want[i]) << c.file << " case " << c.number << "\n" << c.data;
      }
      (recorder.same.size() == want.size() ? whole : diverged)++;
    }
  }
  std::printf("observed token streams: %d the same throughout, %d parting\n", whole, diverged);
  // Both kinds occur: raw-text tags the builder ignores, foreign content, CDATA sections.
  EXPECT_GT(whole, 1000);
  EXPECT_GT(diverged, 50);
}

}  // namespace
}  // namespace crv::html
