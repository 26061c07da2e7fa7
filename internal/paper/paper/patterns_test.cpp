/*
 * Checks which strings the template version pattern accepts as a whole, and that several threads
 * can match against the one shared pattern at once.
 */
#include "internal/paper/paper/patterns.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <thread>
#include <vector>

namespace crv::paper {
namespace {

TEST(Patterns, TemplateVersion) {
  struct Case {
    const char* text;
    bool match;
  };
  const Case versions[] = {
      {"3.0", true},    {"12.345", true}, {"3", false},    {"3.", false},   {".3", false},
      {"3.0\n", false}, {"3.0.1", false}, {"3a.0", false}, {" 3.0", false}, {"", false},
  };
  for (const Case& c : versions) {
    EXPECT_EQ(Matches(templateVersionPattern(), c.text), c.match) << c.text;
  }
}

TEST(Patterns, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> hits(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it while the threads run; each thread writes
    // only its own element of hits, so no lock is needed.
    threads.emplace_back([t, &hits] {
      for (int i = 0; i < 200; ++i) {
        hits[t] += Matches(templateVersionPattern(), "3.0") ? 1 : 0;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 200);
}

}  // namespace
}  // namespace crv::paper
