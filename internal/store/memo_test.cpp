#include "internal/store/memo.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace crv::store {
namespace {

paper::Document docWithText(std::size_t textBytes) {
  paper::Document doc;
  doc.Text["abstract"] = "short";
  doc.Text["argument"] = std::string(textBytes, 'x');
  return doc;
}

std::string textOf(const DocumentPtr& d) {
  std::string scratch;
  return std::string(d->sectionText(&scratch));
}

// Text that packs to a tiny fraction of its size.
constexpr std::size_t kText = 20000;

TEST(ParseMemo, AFullMemoKeepsWhatItHoldsUntilRetainMakesRoom) {
  ParseMemo probe;
  probe.put("probe", docWithText(kText));
  const std::size_t plain = probe.bytes();
  const std::size_t budget = plain + plain / 2;
  ParseMemo memo(budget);
  memo.put("a", docWithText(kText));
  EXPECT_FALSE(memo.find("a")->packed());  // below a quarter of the budget: plain
  // Past a quarter of the budget entries are packed; fill until one is refused.
  int kept = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string key = "p" + std::to_string(i);
    DocumentPtr d = memo.put(key, docWithText(kText));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->abstract(), "short");
    EXPECT_EQ(textOf(d), "\n\nshort\n\n" + std::string(kText, 'x') + "\n\n");
    // Served, not kept: the next read needs what is held before it needs this again.
    if (memo.find(key) == nullptr) break;
    EXPECT_TRUE(d->packed());
    ++kept;
  }
  EXPECT_GT(kept, 2);  // packed entries take far less room than plain ones
  EXPECT_LT(kept, 1000);
  EXPECT_LE(memo.bytes(), budget);
  EXPECT_NE(memo.find("a"), nullptr);

  // Dropping entries makes room for others.
  memo.retain({"p0"});
  EXPECT_EQ(memo.size(), 1u);
  memo.put("d", docWithText(kText));
  EXPECT_NE(memo.find("d"), nullptr);
  EXPECT_LE(memo.bytes(), budget);
}

TEST(ParseMemo, ADocumentLargerThanTheBudgetIsServedButNotKept) {
  ParseMemo memo(1000);
  DocumentPtr big = memo.put("big", docWithText(5000));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(textOf(big), "\n\nshort\n\n" + std::string(5000, 'x') + "\n\n");
  EXPECT_EQ(memo.find("big"), nullptr);
  EXPECT_EQ(memo.bytes(), 0u);
}

TEST(ParseMemo, TheFirstDocumentKeptUnderAHashWins) {
  ParseMemo memo;
  DocumentPtr first = memo.put("h", docWithText(10));
  EXPECT_EQ(memo.put("h", docWithText(20)), first);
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

TEST(CompactDocument, PlainAndPackedKeepWhatReadersUse) {
  paper::Document doc;
  doc.Metadata["title"] = json::Value("T");
  doc.Sections["abstract"] = "<p>abstract</p>";
  doc.Text["title"] = "Title ÄÖ";
  doc.Text["abstract"] = "abstract 数学";
  doc.Text["audit"] = std::string(3000, 'a');
  doc.Text["unknown"] = "not a section readers use";
  for (const char* id : {"intro", "a", "sec-10", "sec-1", "Z", "é"}) doc.IDs[id] = true;
  doc.References.push_back(
      paper::Reference{"", "/crv/x.html", "strong", "f", "label", "paper", "argument", "ab"});
  const std::string text = "Title ÄÖ\n\nabstract 数学\n\n\n" + std::string(3000, 'a') + "\n";
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed);
    CompactDocument c(doc, packed);
    EXPECT_EQ(c.packed(), packed);
    EXPECT_EQ(c.Metadata, doc.Metadata);
    EXPECT_EQ(c.References, doc.References);
    EXPECT_EQ(c.abstract(), "abstract 数学");
    std::string scratch;
    EXPECT_EQ(c.sectionText(&scratch), text);
    EXPECT_EQ(scratch.empty(), !packed);  // a plain document's text is its own, not a copy
    for (const auto& [id, present] : doc.IDs) EXPECT_TRUE(c.hasID(id)) << id;
    for (const char* absent : {"", "sec", "sec-", "sec-2", "intro ", "zz", "ä"}) {
      EXPECT_FALSE(c.hasID(absent)) << absent;
    }
    EXPECT_LT(c.bytes(), text.size() + 2000);
  }
  // Packed, the repetitive text takes a fraction of its plain size.
  EXPECT_LT(CompactDocument(doc, true).bytes() + 2000, CompactDocument(doc, false).bytes());

  paper::Document none;
  CompactDocument empty(none, false);
  std::string scratch;
  EXPECT_EQ(empty.abstract(), "");
  EXPECT_EQ(empty.sectionText(&scratch), "\n\n\n\n\n\n");
  EXPECT_FALSE(empty.hasID("a"));
}

}  // namespace
}  // namespace crv::store
