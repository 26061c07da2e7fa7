// Kept answers match only the very Corpus object they were made for.
#include "internal/server/answers.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace crv::server {
namespace {

std::shared_ptr<const std::string> text(const std::string& s) {
  return std::make_shared<const std::string>(s);
}

TEST(Answers, OnlyTheCorpusObjectTheyWereMadeForFindsThem) {
  Answers answers;
  auto first = std::make_shared<const store::Corpus>();
  answers.Keep(first, "/api/papers?", text("one"));
  answers.Keep(first, "/api/search?q=x", text("two"));
  ASSERT_NE(answers.Find(first, "/api/papers?"), nullptr);
  EXPECT_EQ(*answers.Find(first, "/api/papers?"), "one");
  EXPECT_EQ(*answers.Find(first, "/api/search?q=x"), "two");
  EXPECT_EQ(answers.Find(first, "/api/search?q=y"), nullptr);

  // An equal corpus read later is another verification: nothing is found for it.
  auto equal = std::make_shared<const store::Corpus>();
  EXPECT_EQ(answers.Find(equal, "/api/papers?"), nullptr);
  // Keeping for it drops the first corpus's answers.
  answers.Keep(equal, "/api/papers?", text("three"));
  EXPECT_EQ(answers.Find(first, "/api/search?q=x"), nullptr);
  EXPECT_EQ(*answers.Find(equal, "/api/papers?"), "three");

  // A corpus that died matches nothing, whatever address its successor gets.
  equal.reset();
  auto next = std::make_shared<const store::Corpus>();
  EXPECT_EQ(answers.Find(next, "/api/papers?"), nullptr);
}

TEST(Answers, TheByteBudgetDropsWhatWasKept) {
  Answers answers;
  auto corpus = std::make_shared<const store::Corpus>();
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
