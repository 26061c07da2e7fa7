// Runs every html5lib tokenizer case through the same code path as `crv-html5-dump --tokens`
// and checks the token spans on the same inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "internal/platform/html/html.h"
#include "internal/platform/html/tokenizer_dump.h"
#include "internal/platform/html/tokenizer_test_util.h"

namespace crv::html {
namespace {

using testing::Json;
using testing::JsonReader;
using testing::TokenizerCase;

// Built from a macro that the build has to define, so the test data is looked up in the source
// tree.
const std::filesystem::path kDataDir =
    std::filesystem::path(CRV_SOURCE_DIR) / "third_party" / "html5lib-tests" / "tokenizer";

// Cases that are known not to pass, read from tokenizer_known_failures.txt: lines of
// "file | description | state | reason"; "#" starts a comment line.
std::map<std::tuple<std::string, std::string, std::string>, std::string> KnownFailures() {
  std::map<std::tuple<std::string, std::string, std::string>, std::string> known;
  std::string text = testing::ReadFile("tokenizer_known_failures.txt");
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then becomes size + 1 and
    // the loop stops.
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    start = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t p = 0;
    // Splits on the three bytes " | ", so "f | d | s | r" gives f, d, s and r. A field that itself
    // held " | " would raise the count above four.
    for (;;) {
      size_t bar = line.find(" | ", p);
      fields.push_back(line.substr(p, bar == std::string::npos ? std::string::npos : bar - p));
      if (bar == std::string::npos) break;
      p = bar + 3;
    }
    // Lines with any other number of fields are not entered. If a key is listed twice, the later
    // reason wins.
    if (fields.size() == 4) known[{fields[0], fields[1], fields[2]}] = fields[3];
  }
  return known;
}

// Uses EXPECT_TRUE because the fatal ASSERT macros need a function returning void. After a load
// error the callers still get whatever was read.
std::vector<TokenizerCase> LoadCases() {
  std::vector<TokenizerCase> cases;
  std::string error;
  EXPECT_TRUE(testing::LoadTokenizerCases(kDataDir, &cases, &error)) << error;
  return cases;
}

TEST(TokenizerConformance, Html5libTokenizerCases) {
  std::vector<TokenizerCase> cases = LoadCases();
  // Keeps the test from passing on an empty or partial data directory, where the loop below would
  // have little or nothing to check.
  ASSERT_GT(cases.size(), 6000u) << "html5lib tokenizer data missing under " << kDataDir;
  auto known = KnownFailures();
  std::set<std::tuple<std::string, std::string, std::string>> seen_known;
  int passed = 0, failed = 0, known_failed = 0;
  for (const TokenizerCase& c : cases) {
    TokenizerState state;
    ASSERT_TRUE(ParseTokenizerStateName(c.state, &state)) << c.state;
    std::string got_text = DumpTokensJson(c.input, state, c.last_start_tag);
    Json got;
    ASSERT_TRUE(JsonReader(got_text).Read(&got)) << got_text;
    // Only the tokenizer's output goes through MergeCharacters; the expected output is compared as
    // loaded. Comparing canonical forms of parsed JSON, not the dumped text, keeps formatting out
    // of the result.
    bool ok = testing::Canonical(testing::MergeCharacters(got)) == testing::Canonical(c.output);
    auto key = std::make_tuple(c.file, c.description, c.state);
    // A listed case must still fail. Once it passes, the test fails until its line is removed, so
    // the list cannot hide a later regression.
    if (known.count(key)) {
      seen_known.insert(key);
      EXPECT_FALSE(ok) << c.file << ": \"" << c.description << "\" [" << c.state
                       << "] passes now; remove it from tokenizer_known_failures.txt";
      ++known_failed;
      continue;
    }
    if (ok) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << c.file << ": " << c.description << " [" << c.state << "]\n  input:    "
                    << testing::Canonical(Json{Json::kString, false, 0, c.input, {}, {}})
                    << "\n  expected: " << testing::Canonical(c.output)
                    << "\n  got:      " << got_text;
    }
  }
  // Catches entries that match no loaded case, for example after a description changed in the test
  // data.
  for (const auto& [key, reason] : known) {
    EXPECT_TRUE(seen_known.count(key))
        << "listed case not found: " << std::get<0>(key) << " | " << std::get<1>(key);
  }
  std::printf("html5lib tokenizer: %d passed, %d failed, %d known failures\n", passed, failed,
              known_failed);
}

// Checks that the spans of the tokens tile the input: each token starts where the previous
// one ended, and the error token ends at the end of the input.
void ExpectSpansTile(std::string_view input, Tokenizer* tokenizer, const std::string& label) {
  // End of the previous span. For "<b>x" in the data state the spans are 0 to 3, 3 to 4, then the
  // error token at 4 to 4.
  size_t expected_begin = 0;
  for (size_t n = 0;; ++n) {
    const Token& t = tokenizer->Next();
    ASSERT_EQ(t.begin, expected_begin) << label;
    ASSERT_LE(t.begin, t.end) << label;
    ASSERT_LE(t.end, input.size()) << label;
    // The error token is exempt because it is normally empty; it may also cover trailing input
    // that gave no token of its own.
    if (t.type != TokenType::kError) {
      ASSERT_LT(t.begin, t.end) << label << ": empty span for a token of type " << int(t.type);
    }
    expected_begin = t.end;
    if (t.type == TokenType::kError) {
      ASSERT_EQ(t.end, input.size()) << label;
      break;
    }
    // Every token before the error token covers at least one byte, so there can be no more of them
    // than input bytes. The bound also ends the loop if the error token never comes.
    ASSERT_LT(n, input.size() + 1) << label << ": more tokens than bytes";
  }
  // The error token repeats, empty, at the end.
  const Token& again = tokenizer->Next();
  EXPECT_EQ(again.type, TokenType::kError);
  EXPECT_EQ(again.begin, input.size());
  EXPECT_EQ(again.end, input.size());
}

// Runs each input under all four settings of the two flags. Expected output is not compared and
// the last start tag is not set, since the spans must tile whatever tokens come out.
TEST(TokenizerConformance, SpansTileEveryInput) {
  for (const TokenizerCase& c : LoadCases()) {
    TokenizerState state;
    ASSERT_TRUE(ParseTokenizerStateName(c.state, &state));
    for (bool switching : {false, true}) {
      for (bool cdata : {false, true}) {
        Tokenizer tokenizer(c.input, Tokenizer::Options{.switch_raw_text = switching});
        // The state has to be set before the first Next, which ExpectSpansTile calls.
        tokenizer.SetState(state);
        tokenizer.SetAllowCdata(cdata);
        // A fatal assertion in the helper returns only from the helper, so the remaining settings
        // and cases still run.
        ExpectSpansTile(c.input, &tokenizer, c.file + ": " + c.description);
      }
    }
  }
}

}  // namespace
}  // namespace crv::html
