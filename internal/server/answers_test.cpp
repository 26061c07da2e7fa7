// Kept answers match only a corpus with the digest they were made for.
#include "internal/server/answers.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace crv::server {
namespace {

std::shared_ptr<const std::string> text(const std::string& s) {
  return std::make_shared<const std::string>(s);
}

std::shared_ptr<const store::Corpus> corpusWith(const std::string& digest) {
  auto corpus = std::make_shared<store::Corpus>();
  corpus->digest = digest;
  return corpus;
}

TEST(Answers, OnlyACorpusWithTheirDigestFindsThem) {
  Answers answers;
  auto first = corpusWith("d1");
  answers.Keep(first, "/api/papers?", text("one"));
  answers.Keep(first, "/api/search?q=x", text("two"));
  ASSERT_NE(answers.Find(first, "/api/papers?"), nullptr);
  EXPECT_EQ(*answers.Find(first, "/api/papers?"), "one");
  EXPECT_EQ(*answers.Find(first, "/api/search?q=x"), "two");
  EXPECT_EQ(answers.Find(first, "/api/search?q=y"), nullptr);

  // A later verification that found the same corpus: another object, the same answers.
  auto same = corpusWith("d1");
  EXPECT_EQ(*answers.Find(same, "/api/papers?"), "one");

  // Another digest finds nothing, and keeping for it drops the first digest's answers.
  auto changed = corpusWith("d2");
  EXPECT_EQ(answers.Find(changed, "/api/papers?"), nullptr);
  answers.Keep(changed, "/api/papers?", text("three"));
  EXPECT_EQ(answers.Find(first, "/api/search?q=x"), nullptr);
  EXPECT_EQ(*answers.Find(changed, "/api/papers?"), "three");

  // A corpus without a digest is never answered from, nor kept for.
  auto none = corpusWith("");
  answers.Keep(none, "/api/papers?", text("four"));
  EXPECT_EQ(answers.Find(none, "/api/papers?"), nullptr);
  EXPECT_EQ(*answers.Find(changed, "/api/papers?"), "three");
}

TEST(Answers, TheByteBudgetDropsWhatWasKept) {
  Answers answers;
  auto corpus = corpusWith("d");
  answers.Keep(corpus, "a", text(std::string(Answers::kMaxBytes / 2, 'a')));
  answers.Keep(corpus, "b", text(std::string(Answers::kMaxBytes / 2, 'b')));
  EXPECT_NE(answers.Find(corpus, "a"), nullptr);
  answers.Keep(corpus, "c", text("c"));
  EXPECT_EQ(answers.Find(corpus, "a"), nullptr);
  EXPECT_NE(answers.Find(corpus, "c"), nullptr);
  // One answer over the whole budget is not kept at all.
  answers.Keep(corpus, "d", text(std::string(Answers::kMaxBytes + 1, 'd')));
  EXPECT_EQ(answers.Find(corpus, "d"), nullptr);
}

}  // namespace
}  // namespace crv::server
