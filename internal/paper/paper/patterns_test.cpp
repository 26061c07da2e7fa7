#include "internal/paper/paper/patterns.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <thread>
#include <vector>

namespace crv::paper {
namespace {

TEST(Patterns, PaperName) {
  struct Case {
    std::string text;
    bool match;
  };
  const Case cases[] = {
      {"260315-001-0a1b2c.html", true},
      {"260315-12345-0a1b2c.html", true},  // sequences grow past three digits
      {"260315-01-0a1b2c.html", false},
      {"26031-001-0a1b2c.html", false},
      {"260315-001-0A1B2C.html", false},   // hex digits are lower case
      {"260315-001-0a1b2.html", false},
      {"260315-001-0a1b2c.HTML", false},
      {"260315-001-0a1b2c.html\n", false},  // "$" is the end of the text, not of a line
      {"x260315-001-0a1b2c.html", false},
      {"260315-001-01-0a1b2c.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Matches(paperNamePattern(), c.text), c.match) << c.text;
}

TEST(Patterns, AttachmentName) {
  struct Case {
    std::string text;
    bool match;
  };
  const Case cases[] = {
      {"260315-001-01-0a1b2c", true},  // the extension is optional
      {"260315-001-01-0a1b2c.png", true},
      {"260315-001-100-0a1b2c.tar.gz", true},
      {"260315-001-01-0a1b2c.a b", true},             // a decoded space is allowed
      {"260315-001-01-0a1b2c.\xe5\x9b\xbe", true},    // so is non-ASCII text
      {"260315-001-01-0a1b2c.\xff", true},            // and a stray byte
      {"260315-001-01-0a1b2c.\xc2\x85", true},        // C1 controls are not excluded
      {"260315-001-01-0a1b2c.", false},
      {"260315-001-01-0a1b2c.a/b", false},
      {"260315-001-01-0a1b2c.a\\b", false},
      {"260315-001-01-0a1b2c.a\tb", false},
      {std::string("260315-001-01-0a1b2c.a\0b", 24), false},
      {"260315-001-01-0a1b2c.a\x7f", false},
      {"260315-001-1-0a1b2c.png", false},
      {"260315-001-01-0a1b2cpng", false},
      {"260315-001-01-0a1b2c.css\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(attachmentNamePattern(), c.text), c.match) << c.text;
  }
}

TEST(Patterns, Sha256AndTemplateVersion) {
  const std::string hex64(64, 'a');
  EXPECT_TRUE(Matches(sha256Pattern(), hex64));
  EXPECT_TRUE(Matches(sha256Pattern(), "0123456789abcdef" + std::string(48, '0')));
  EXPECT_FALSE(Matches(sha256Pattern(), hex64.substr(1)));
  EXPECT_FALSE(Matches(sha256Pattern(), hex64 + "a"));
  EXPECT_FALSE(Matches(sha256Pattern(), "A" + hex64.substr(1)));
  EXPECT_FALSE(Matches(sha256Pattern(), ""));

  struct Case {
    const char* text;
    bool match;
  };
  const Case versions[] = {
      {"3.0", true}, {"12.345", true}, {"3", false},   {"3.", false},   {".3", false},
      {"3.0\n", false}, {"3.0.1", false}, {"3a.0", false}, {" 3.0", false}, {"", false},
  };
  for (const Case& c : versions) {
    EXPECT_EQ(Matches(templateVersionPattern(), c.text), c.match) << c.text;
  }
}

TEST(Patterns, HandWrittenMatchersAgreeWithThePatterns) {
  // Valid names and digests, each cut short, lengthened and with every byte replaced by a
  // few telling others.
  const std::string seeds[] = {"260315-001-0a1b2c.html", "260315-12345-0a1b2c.html",
                               "260315-001-01-0a1b2c",   "260315-001-100-0a1b2c.tar.gz",
                               "260315-001-01-0a1b2c.p", std::string(64, 'a'),
                               "0123456789abcdef" + std::string(48, 'f')};
  const char replacements[] = {'0', '9', 'a', 'f', 'g', 'A', '-', '.', '/', '\\', ' ',
                               '\n', '\0', '\x1f', '\x7f', '\x80', '\xff', 'h'};
  std::vector<std::string> texts = {"", ".", "-", ".html"};
  for (const std::string& seed : seeds) {
    texts.push_back(seed);
    texts.push_back(seed + "x");
    texts.push_back(seed + ".");
    texts.push_back("1" + seed);
    for (size_t i = 0; i < seed.size(); ++i) {
      texts.push_back(seed.substr(0, i));
      texts.push_back(seed.substr(0, i) + seed.substr(i + 1));
      texts.push_back(seed.substr(0, i) + seed[i] + seed.substr(i));
      for (char r : replacements) {
        std::string t = seed;
        t[i] = r;
        texts.push_back(t);
      }
    }
  }
  for (const std::string& t : texts) {
    EXPECT_EQ(isPaperName(t), Matches(paperNamePattern(), t)) << t;
    EXPECT_EQ(isAttachmentName(t), Matches(attachmentNamePattern(), t)) << t;
    EXPECT_EQ(isSha256(t), Matches(sha256Pattern(), t)) << t;
  }
}

TEST(Patterns, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> hits(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &hits] {
      for (int i = 0; i < 200; ++i) {
        hits[t] += Matches(paperNamePattern(), "260315-001-0a1b2c.html") ? 1 : 0;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int h : hits) EXPECT_EQ(h, 200);
}

}  // namespace
}  // namespace crv::paper
