#include "internal/server/search_texts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::server {
namespace {

store::DocumentPtr doc(std::string title, std::string abstract, bool packed = false) {
  paper::Document d;
  d.Text["title"] = std::move(title);
  d.Text["abstract"] = std::move(abstract);
  d.Text["unknown"] = "NOT SEARCHED";
  return std::make_shared<const store::CompactDocument>(std::move(d), packed);
}

TEST(SearchTexts, SectionsInFormatOrderLowerCasedAndJoined) {
  // Six sections, each followed by a line feed; absent ones leave only the line feed.
  EXPECT_EQ(MakeSearchText(*doc("ΣΟΦΊΑ Straße", "Résumé ÄÖ 数学")),
            "σοφία straße\n\nrésumé äö 数学\n\n\n\n");
}

TEST(SearchTexts, ContainsMatchesTheLowerCasedText) {
  // Changed code points of every length, including ones whose lower-cased form is shorter
  // (KELVIN SIGN, 3 bytes, to k) or longer (U+023A, 2 bytes, to U+2C65, 3 bytes), at the
  // start, side by side and at the end, in plain and packed documents.
  const std::string title = "\u212Aelvin ȺB ΣΟΦΊΑ x", abstract = "Résumé 数学 END";
  const std::string lower = MakeSearchText(*doc(title, abstract));
  ASSERT_EQ(lower, unicode::ToLower(title + "\n\n" + abstract + "\n\n\n\n"));
  SearchTexts texts;
  for (bool packed : {false, true}) {
    auto d = doc(title, abstract, packed);
    for (std::size_t at = 0; at < lower.size(); ++at) {
      for (std::size_t n = 1; at + n <= lower.size() && n <= 8; ++n) {
        const std::string needle = lower.substr(at, n);
        EXPECT_TRUE(texts.Contains(d, needle)) << packed << " " << needle;
      }
    }
    for (const char* absent :
         {"K", "Ⱥ", "Σ", "END", "not searched", "x\nr", "数学 end\n\n\n\n\n"}) {
      EXPECT_FALSE(texts.Contains(d, absent)) << packed << " " << absent;
    }
  }
}

// Many records are searched on several threads: the same answer, record by record, as
// one Contains each.
TEST(SearchTexts, ContainsEachAnswersInRecordOrder) {
  SearchTexts texts;
  for (std::size_t count : {0u, 1u, 63u, 64u, 129u, 1000u}) {
    std::vector<store::Record> records(count);
    std::vector<char> want(count);
    for (std::size_t i = 0; i < count; ++i) {
      const bool hit = i % 7 == 3 || i + 1 == count;
      records[i].Doc = doc("Paper " + std::to_string(i), hit ? "Has the NEEDLE" : "plain", i % 2);
      want[i] = hit ? 1 : 0;
    }
    EXPECT_EQ(texts.ContainsEach(records, "the needle"), want) << count;
  }
}

TEST(SearchTexts, KeptWhileTheDocumentLivesThenDropped) {
  SearchTexts texts;
  auto a = doc("A", "x");
  EXPECT_TRUE(texts.Contains(a, "a\n\nx\n"));
  EXPECT_EQ(texts.Size(), 1u);
  EXPECT_TRUE(texts.Contains(a, "a\n\nx\n"));
  EXPECT_EQ(texts.Size(), 1u);  // the same entry, not made again

  // Documents freed before the table grows enough are swept on a later insert.
  a.reset();
  for (int i = 0; i < 40; i++) texts.Contains(doc("T" + std::to_string(i), ""), "t");
  EXPECT_LT(texts.Size(), 20u);

  // A new document, even one at a freed document's address, gets its own edits.
  for (int i = 0; i < 100; i++) {
    auto d = doc(i % 2 == 0 ? "Title " + std::to_string(i) : "title " + std::to_string(i), "");
    EXPECT_TRUE(texts.Contains(d, "title " + std::to_string(i) + "\n\n\n\n\n\n"));
  }
}

}  // namespace
}  // namespace crv::server
