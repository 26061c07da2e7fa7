#include "internal/server/search_texts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/paper/paper/paper.h"

namespace crv::server {
namespace {

std::shared_ptr<const paper::Document> doc(std::string title, std::string abstract) {
  auto d = std::make_shared<paper::Document>();
  d->Text["title"] = std::move(title);
  d->Text["abstract"] = std::move(abstract);
  d->Text["unknown"] = "NOT SEARCHED";
  return d;
}

TEST(SearchTexts, SectionsInFormatOrderLowerCasedAndJoined) {
  // Six sections, each followed by a line feed; absent ones leave only the line feed.
  EXPECT_EQ(MakeSearchText(*doc("ΣΟΦΊΑ Straße", "Résumé ÄÖ 数学")), "σοφία straße\n\nrésumé äö 数学\n\n\n\n");
}

TEST(SearchTexts, KeptWhileTheDocumentLivesThenDropped) {
  SearchTexts texts;
  auto a = doc("A", "x");
  std::shared_ptr<const std::string> first = texts.Get(a);
  EXPECT_EQ(*first, "a\n\nx\n\n\n\n");
  EXPECT_EQ(texts.Get(a), first);  // the same text, not made again

  // Documents freed before the table grows enough are swept on a later insert.
  a.reset();
  for (int i = 0; i < 40; i++) texts.Get(doc("T" + std::to_string(i), ""));
  EXPECT_LT(texts.Size(), 20u);

  // A new document, even one at a freed document's address, gets its own text.
  for (int i = 0; i < 100; i++) {
    auto d = doc("Title " + std::to_string(i), "");
    EXPECT_EQ(*texts.Get(d), "title " + std::to_string(i) + "\n\n\n\n\n\n");
  }
}

}  // namespace
}  // namespace crv::server
