#include "internal/store/memo.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace crv::store {
namespace {

DocumentPtr docWithText(std::size_t textBytes) {
  paper::Document doc;
  doc.Text["abstract"] = std::string(textBytes, 'x');
  return std::make_shared<const paper::Document>(std::move(doc));
}

TEST(ParseMemo, AFullMemoKeepsWhatItHoldsUntilRetainMakesRoom) {
  const std::size_t one = documentBytes(*docWithText(1000));
  const std::size_t budget = 3 * one + one / 2 + 600;  // room for three entries, not four
  ParseMemo memo(budget);
  for (const char* key : {"a", "b", "c"}) memo.put(key, docWithText(1000));
  DocumentPtr d = docWithText(1000);
  // Served, not kept: the next read needs a, b and c before it needs d again.
  EXPECT_EQ(memo.put("d", d), d);
  EXPECT_EQ(memo.find("d"), nullptr);
  for (const char* key : {"a", "b", "c"}) EXPECT_NE(memo.find(key), nullptr) << key;
  EXPECT_LE(memo.bytes(), budget);

  memo.retain({"a", "c", "d"});
  memo.put("d", d);
  EXPECT_EQ(memo.find("d"), d);
  EXPECT_EQ(memo.find("b"), nullptr);
  EXPECT_LE(memo.bytes(), budget);
}

TEST(ParseMemo, ADocumentLargerThanTheBudgetIsServedButNotKept) {
  ParseMemo memo(1000);
  DocumentPtr big = docWithText(5000);
  EXPECT_EQ(memo.put("big", big), big);
  EXPECT_EQ(memo.find("big"), nullptr);
  EXPECT_EQ(memo.bytes(), 0u);
}

TEST(ParseMemo, TheFirstDocumentKeptUnderAHashWins) {
  ParseMemo memo;
  DocumentPtr first = docWithText(10), second = docWithText(10);
  memo.put("h", first);
  EXPECT_EQ(memo.put("h", second), first);
  EXPECT_EQ(memo.find("h"), first);
  EXPECT_EQ(memo.size(), 1u);
}

TEST(ParseMemo, RetainDropsWhatNoReceiptNamesAndItsBytes) {
  ParseMemo memo;
  memo.put("kept", docWithText(100));
  memo.put("gone", docWithText(100000));
  memo.retain({"kept", "never-put"});
  EXPECT_NE(memo.find("kept"), nullptr);
  EXPECT_EQ(memo.find("gone"), nullptr);
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_LT(memo.bytes(), 100000u);
}

TEST(CompactDocument, KeepsWhatReadersUseAndDropsTheSectionHtml) {
  paper::Document doc;
  doc.Metadata["title"] = json::Value("T");
  doc.Sections["abstract"] = "<p>abstract</p>";
  doc.Text["abstract"] = "abstract";
  doc.IDs["intro"] = true;
  doc.References.push_back(paper::Reference{"", "/crv/x.html", "strong", "f", "label", "paper",
                                            "argument", "ab"});
  paper::Document compact = compactDocument(doc);
  EXPECT_TRUE(compact.Sections.empty());
  EXPECT_EQ(compact.Metadata, doc.Metadata);
  EXPECT_EQ(compact.Text, doc.Text);
  EXPECT_EQ(compact.IDs, doc.IDs);
  EXPECT_EQ(compact.References, doc.References);
  EXPECT_LT(documentBytes(compact), documentBytes(doc));
}

}  // namespace
}  // namespace crv::store
