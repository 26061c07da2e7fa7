/*
 * Checks the rules for stored file names against tables of literal names, so that a change in an
 * accepted or refused form fails a row printed with its name. The first table puts each name to
 * all three predicates, because the forms overlap: a paper name is also a published name, while a
 * session id is neither. The second covers names that start with a full content hash, and the two
 * parts split out of them.
 */
#include "internal/store/names.h"

#include <string>

#include <gtest/gtest.h>

namespace crv::store {
namespace {

// Only the form matters here: 64 lower-case hex digits, the length of a SHA-256 in hex.
const std::string kSha(64, 'a');

TEST(NamePatterns, Table) {
  struct Case {
    std::string name;
    bool published, paper, session;
  };
  const Case cases[] = {
      {"260102-001-3f2a1b.html", true, true, false},
      {"260102-1234-3f2a1b.html", true, true, false},   // sequence beyond 999
      {"260102-001-01-9c0d4e.png", true, false, false},  // attachment
      {"260102-001-123-9c0d4e", true, false, false},     // attachment without extension
      {"260102-001-3f2a1b", true, false, false},
      {"260102-001-3F2A1B.html", false, false, false},   // upper-case hex
      {"260102-01-3f2a1b.html", false, false, false},    // sequence too short
      {"2601020-001-3f2a1b.html", false, false, false},
      {"260102-001-1-3f2a1b.png", false, false, false},  // attachment number too short
      {"260102-001-3f2a1b.html\n", true, false, false},  // "$" is the very end; the
                                                         // extension may hold a newline
      {"260102-001-3f2a1b.a/b", false, false, false},
      {"260102-001-3f2a1b.a\\b", false, false, false},
      {"260102-001-3f2a1b.", false, false, false},       // empty extension
      {"x260102-001-3f2a1b.html", false, false, false},
      {"0123456789abcdef0123456789abcdef", false, false, true},
      {"0123456789ABCDEF0123456789abcdef", false, false, false},
      {"0123456789abcdef0123456789abcde", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPublishedName(c.name), c.published) << c.name;
    EXPECT_EQ(isPaperName(c.name), c.paper) << c.name;
    EXPECT_EQ(isSessionID(c.name), c.session) << c.name;
  }
}

TEST(UploadName, Table) {
  struct Case {
    std::string name;
    bool ok;
    std::string ext;
  };
  const Case cases[] = {
      {kSha, true, ""},
      {kSha + ".png", true, ".png"},
      {kSha + ".tar.gz", true, ".tar.gz"},
      {kSha + ".图", true, ".图"},
      {kSha + ".", false, ""},
      {kSha + "png", false, ""},
      {kSha + ".a/b", false, ""},
      {std::string(63, 'a') + ".png", false, ""},
      {std::string(64, 'A'), false, ""},
  };
  for (const Case& c : cases) {
    // Both outputs start with a value that no row expects, so a parser that reports success
    // without setting one of them is caught, even where the expected extension is empty.
    std::string sha = "unchanged", ext = "unchanged";
    ASSERT_EQ(parseUploadName(c.name, &sha, &ext), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(sha, kSha) << c.name;
      EXPECT_EQ(ext, c.ext) << c.name;
    }
  }
}

}  // namespace
}  // namespace crv::store
