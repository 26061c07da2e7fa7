#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_test_util.h"

namespace crv::paper {
namespace {

using testing::edit;
using testing::readFixture;

const std::string kC(64, 'c');
const std::string kD(64, 'd');

// Local names as a client resolves them: two files beside the paper, one missing.
LintResolution Resolve(const LintLink& link) {
  LintResolution r;
  if (link.url == "fig.png") {
    r.kind = LintResolution::Kind::kReplace;
    r.url = "260101-001-02-cccccc.png";
    r.sha256 = kC;
  } else if (link.url == "p1.html#results") {
    // Without data-cite a local paper is uploaded as a file like any other.
    r.kind = LintResolution::Kind::kReplace;
    r.url = "260101-001-03-dddddd.html#results";
    r.sha256 = kD;
  } else if (link.url == "missing.png") {
    r.kind = LintResolution::Kind::kRefuse;
    r.issue = Issue{"missing_file", "no such file beside the paper", ""};
  }
  return r;
}

struct Want {
  std::string message;
  int line;
  int column;
  std::string target;
  std::string hint;  // a part of the first hint; empty: no hints
};

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> edits;
  std::vector<Want> want;
};

TEST(Lint, ReportsEveryIssueWithItsPlaceAndHints) {
  const std::string base = readFixture("paper_v3.html");
  const std::string paper_link =
      "<a href=\"260101-002-bbbbbb.html#res%20one\" data-cite=\"strong\" data-sha256=\"" +
      std::string(64, 'b') + "\">";
  const std::string image =
      "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" width=\"+10\" data-sha256=\"" + kC + "\">";
  const Case cases[] = {
      {"valid", {}, {}},
      {"every unsupported element, not only the first",
       {{"<p>Text <em>with</em> emphasis<br>and a break.</p>", "<div>Text</div><p>x <span>y</span></p>"}},
       {{"unsupported element div", 35, 1, "div", "crv rules"},
        {"unsupported element span", 35, 21, "span", "crv rules"}}},
      {"columns count code points",
       {{"<p>Text <em>", "<p>甲乙 <font>x</font><em>"}},
       {{"unsupported element font", 35, 7, "font", "crv rules"}}},
      {"unsupported attribute at the attribute",
       {{"<p>See", "<p class=\"x\">See"}},
       {{"unsupported attribute class", 30, 4, "class", "crv rules"}}},
      {"duplicate id names the id and its first use",
       {{"<p>See", "<p id=\"claim\">See"}},
       {{"duplicate element id", 30, 4, "claim", "first used at line 26, column 4"}}},
      {"repeated attribute",
       {{"<p>See", "<p title=\"a\" title=\"b\">See"}},
       {{"duplicate attribute title", 30, 14, "title", "once"}}},
      {"citation strength spelled wrong names the three",
       {{"data-cite=\"strong\"", "data-cite=\"strongly\""}},
       {{"paper link requires typed citation", 26, 69, "260101-002-bbbbbb.html#res%20one",
         "data-cite is \"strongly\"; the strength of a citation is strong, medium or weak"}}},
      {"paper link without data-cite",
       {{" data-cite=\"strong\"", ""}},
       {{"paper link requires typed citation", 26, 35, "260101-002-bbbbbb.html#res%20one",
         "cite with data-cite=\"strong|medium|weak\""}}},
      {"local paper without data-cite becomes an attachment with a fragment",
       {{paper_link, "<a href=\"p1.html#results\">"}},
       {{"attachment cannot have citation type or fragment", 26, 35, "p1.html#results",
         "a link to a paper is a citation: cite with data-cite=\"strong|medium|weak\""}}},
      {"local files resolve to their published names",
       {{image, "<img src=fig.png alt=\"chart\">"}},
       {}},
      {"a missing file is the resolver's finding alone",
       {{image, "<img src=\"missing.png\" alt=\"chart\">"}},
       {{"no such file beside the paper", 31, 19, "missing.png", ""}}},
      {"a pinned digest must match",
       {{image, "<img src='fig.png' alt=\"chart\" data-sha256=\"" + kD + "\">"}},
       {{"data-sha256 differs from the linked file", 31, 53, "fig.png", "pinned " + kD}}},
      {"structure failures come from Parse, for the whole file",
       {{"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n", ""}},
       {{"expected charset, viewport and at most one stylesheet", 0, 0, "", ""}}},
      {"an encoding failure is all there is",
       {{"<p>Text", "<p>Te\xFFxt"}, {"<p>See", "<div>See"}},
       {{"paper must be UTF-8 without NUL", 35, 6, "", "UTF-8"}}},
  };
  for (const Case& c : cases) {
    std::string data = base;
    for (const auto& [from, to] : c.edits) data = edit(data, from, to);
    const std::vector<LintIssue> got = Lint(data, Resolve);
    ASSERT_EQ(got.size(), c.want.size()) << c.name << ": first is "
                                         << (got.empty() ? "" : got[0].issue.Message);
    for (size_t i = 0; i < got.size(); ++i) {
      const Want& w = c.want[i];
      EXPECT_EQ(got[i].issue.Message, w.message) << c.name;
      EXPECT_EQ(got[i].Line, w.line) << c.name;
      EXPECT_EQ(got[i].Column, w.column) << c.name;
      EXPECT_EQ(got[i].issue.Target, w.target) << c.name;
      if (w.hint.empty()) {
        EXPECT_TRUE(got[i].Hints.empty()) << c.name << ": " << got[i].Hints[0];
      } else {
        ASSERT_FALSE(got[i].Hints.empty()) << c.name;
        EXPECT_NE(got[i].Hints[0].find(w.hint), std::string::npos) << c.name << ": " << got[i].Hints[0];
      }
    }
  }
}

TEST(Lint, FindsNothingExactlyWhereParseAcceptsTheResolvedFile) {
  // Without a resolver the file is judged as it stands, as the server would.
  const std::string base = readFixture("paper_v3.html");
  EXPECT_TRUE(Lint(base).empty());
  const std::string local = edit(base, "src=\"260101-001-02-cccccc.png\"", "src=\"fig.png\"");
  ASSERT_FALSE(Parse(local).ok());
  const std::vector<LintIssue> got = Lint(local);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].issue.Message, Parse(local).message());
  EXPECT_EQ(got[0].issue.Target, "fig.png");
}

}  // namespace
}  // namespace crv::paper
