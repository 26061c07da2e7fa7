/*
 * Pins what Lint reports for papers with known faults: which findings, at which line and column,
 * with which target and hints, and how they relate to Parse's answer. A case starts from a
 * fixture's text, swaps snippets through edit and lints the result, so the expected places depend
 * on the fixture's exact layout. The first test passes Resolve, which acts as a client looking up
 * local files; the others lint without a resolver and also run Parse on the same text. Report
 * flattens findings to plain lines so that whole lists can be compared and printed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_test_util.h"

namespace crv::paper {
namespace {

using testing::edit;
using testing::readFixture;

// A SHA-256 digest is written as 64 hex digits, and both strings have that form while differing
// from one another. The parentheses matter: braces would choose the initializer-list constructor
// and make a string of two characters.
const std::string kC(64, 'c');
const std::string kD(64, 'd');

// Local names as a client resolves them: two files beside the paper, one missing.
LintResolution Resolve(const LintLink& link) {
  // A url that matches none of the branches returns r with its defaults. The case named valid
  // relies on those defaults leaving a link unreported, since the fixture's own links already use
  // published names.
  LintResolution r;
  if (link.url == "fig.png") {
    r.kind = LintResolution::Kind::kReplace;
    r.url = "260101-001-02-cccccc.png";
    // A data-sha256 in the paper is held against this digest: the case that pins kD on fig.png
    // expects a mismatch, while the case with no pin on the same file expects no finding.
    r.sha256 = kC;
  } else if (link.url == "p1.html#results") {
    // Without data-cite a local paper is uploaded as a file like any other.
    r.kind = LintResolution::Kind::kReplace;
    // The fragment is carried over to the published name, and that draws the finding, because an
    // attachment may not have one. The finding still names the link as written, p1.html#results,
    // and not this url.
    r.url = "260101-001-03-dddddd.html#results";
    r.sha256 = kD;
  } else if (link.url == "missing.png") {
    r.kind = LintResolution::Kind::kRefuse;
    // The message comes back unchanged in the finding, whose target is the url as written,
    // missing.png. No second finding about the same image may follow.
    r.issue = Issue{"missing_file", "no such file beside the paper", ""};
  }
  return r;
}

// One expected finding. Target and message are compared whole, with line and column counted from
// 1.
struct Want {
  std::string message;
  int line;
  int column;
  std::string target;
  std::string hint;  // a part of the first hint; empty: no hints
};

struct Case {
  std::string name;
  // Replacements as old text and new text, applied in order, each to the result of the one before.
  std::vector<std::pair<std::string, std::string>> edits;
  // In the order Lint returns them; an empty list means the edited paper must pass without
  // findings.
  std::vector<Want> want;
};

TEST(Lint, ReportsEveryIssueWithItsPlaceAndHints) {
  const std::string base = readFixture("paper_v3.html");
  // The link and image tags are spelled out in full because they serve as the text to be replaced,
  // so they have to agree with the fixture character by character.
  const std::string paper_link =
      "<a href=\"260101-002-bbbbbb.html#res%20one\" data-cite=\"strong\" data-sha256=\"" +
      std::string(64, 'b') + "\">";
  const std::string image =
      "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" width=\"+10\" data-sha256=\"" + kC +
      "\">";
  // Columns point at the start of an element's tag, or at the name of an unsupported or repeated
  // attribute: with title given twice on a p, the first takes columns 4 to 12 and the second
  // starts at 14. They count code points, not bytes: the font tag after 甲乙 and a space is at 7,
  // where bytes would give 11. In the last case the bad byte follows a p tag and two letters,
  // hence column 6, and the div from the second edit must go unreported.
  const Case cases[] = {
      {"valid", {}, {}},
      {"every unsupported element, not only the first",
       {{"<p>Text <em>with</em> emphasis<br>and a break.</p>",
         "<div>Text</div><p>x <span>y</span></p>"}},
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
      {"a missing element is placed at its parent",
       {{"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n", ""}},
       {{"expected charset, viewport and at most one stylesheet", 3, 1, "head", "head holds"}}},
      {"an encoding failure is all there is",
       {{"<p>Text", "<p>Te\xFFxt"}, {"<p>See", "<div>See"}},
       {{"paper must be UTF-8 without NUL", 35, 6, "", "UTF-8"}}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that edits do not carry over into the next one.
    std::string data = base;
    for (const auto& [from, to] : c.edits) data = edit(data, from, to);
    const std::vector<LintIssue> got = Lint(data, Resolve);
    // An ASSERT leaves the whole test, so a wrong count also skips the later cases. It has to come
    // before the loop, which indexes c.want by positions in got.
    ASSERT_EQ(got.size(), c.want.size())
        << c.name << ": first is " << (got.empty() ? "" : got[0].issue.Message);
    for (size_t i = 0; i < got.size(); ++i) {
      const Want& w = c.want[i];
      EXPECT_EQ(got[i].issue.Message, w.message) << c.name;
      EXPECT_EQ(got[i].Line, w.line) << c.name;
      EXPECT_EQ(got[i].Column, w.column) << c.name;
      EXPECT_EQ(got[i].issue.Target, w.target) << c.name;
      if (w.hint.empty()) {
        // The streamed text is evaluated only when the expectation fails, which is when there is a
        // first hint to print.
        EXPECT_TRUE(got[i].Hints.empty()) << c.name << ": " << got[i].Hints[0];
      } else {
        // Reading Hints[0] below needs a non-empty list, so this must stop the test and not merely
        // record a failure.
        ASSERT_FALSE(got[i].Hints.empty()) << c.name;
        EXPECT_NE(got[i].Hints[0].find(w.hint), std::string::npos)
            << c.name << ": " << got[i].Hints[0];
      }
    }
  }
}

// Lint's findings as "line:column target: message" lines, for comparing whole reports.
std::string Report(const std::vector<LintIssue>& issues) {
  // An empty target still leaves the space before the colon, as in "1:1 : missing HTML structure".
  // Hints are left out, and a list without findings gives an empty string.
  std::string out;
  for (const LintIssue& i : issues) {
    out += std::to_string(i.Line) + ":" + std::to_string(i.Column) + " " + i.issue.Target + ": " +
           i.issue.Message + "\n";
  }
  return out;
}

TEST(Lint, ReportsEveryStructuralFindingAtOnceEachAtItsPlace) {
  // Hides the Case declared above for the length of this test; here the wanted findings are one
  // string to be compared with Report.
  struct Case {
    std::string name;
    std::string fixture;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string want;  // Report of the findings
  };
  // Expected reports run by line and then by column, whichever check found the fault. A bad
  // attribute value is placed at its first character inside the quotes: in the edited viewport tag
  // the value starts at column 13, after 12 characters of tag and attribute name. A missing title
  // is placed at head, 3:1, and a second body at its own tag, 45:8, right after the seven
  // characters of the closing tag. An empty file has nowhere to point, so its findings carry 0:0.
  const Case cases[] = {
      {"head, metadata, title, lists, sections and body of one paper",
       "paper_v3.html",
       {{"name=\"viewport\"", "name=\"viewports\""},
        {"content=\"3.0\"", "content=\"three\""},
        {"content=\"paper\"", "content=\"article\""},
        {"<title>On &amp; around things</title>", "<title>Other</title>"},
        {"<li>Ann Lee</li>", "<li><b>Ann</b> Lee</li>"},
        {"<h2>Keywords</h2>", "<h3>Keywords</h3>"},
        {"<p>Text <em>with</em> emphasis<br>and a break.</p>", "<div>Text</div>"},
        {">passed<", ">done<"}},
       "3:1 head: expected charset, viewport and at most one stylesheet\n"
       "5:13 name: unsupported meta field\n"
       "7:36 content: invalid template version\n"
       "8:32 content: invalid paper type\n"
       "10:1 title: head title differs from h1\n"
       "18:26 li: metadata values must contain text only\n"
       "21:1 h3: section must start with heading and contain body\n"
       "35:1 div: unsupported element div\n"
       "42:9 dl: invalid review result\n"},
      {"a missing tag at its parent's tag, a missing doctype at the start",
       "paper_v3.html",
       {{"<!DOCTYPE html>", ""}, {"<title>On &amp; around things</title>", ""}},
       "1:1 : missing HTML structure\n"
       "3:1 title: expected exactly one title\n"},
      {"repeated tags at the second, a repeated id at its attribute",
       "paper_v3.html",
       {{"</body>", "</body><body>"}, {"<p>See", "<p id=\"claim\">See"}},
       "30:4 claim: duplicate element id\n"
       "45:8 body: expected exactly one body\n"},
      {"lists: every bad item; a missing list at its section",
       "paper_v3.html",
       {{"<ul data-field=\"authors\"><li>Ann Lee</li><li> Bob </li></ul>", ""},
        {"<li>alpha</li>", "<li> </li><p>x</p>"}},
       "16:1 section: section must start with heading and contain body\n"
       "16:1 section: title section requires h1 and authors list\n"
       "22:5 li: metadata values must not be empty\n"
       "22:15 p: metadata list requires li\n"},
      {"a file of no known format is still held to the body rules",
       "paper_v3.html",
       {{"content=\"3\"", "content=\"4\""}, {"<p>See", "<p class=\"x\">See"}},
       "6:34 content: unknown or missing paper format\n"
       "30:4 class: unsupported attribute class\n"},
      {"legacy: every unsafe element and attribute",
       "newsletter_legacy.html",
       {{"<main>", "<main onclick=\"x()\">"},
        {"<p>Summary.</p>", "<iframe></iframe><p style=\"\">x</p>"}},
       "17:7 onclick: unsafe legacy attribute\n"
       "22:48 iframe: unsafe legacy element\n"
       "22:68 style: unsafe legacy attribute\n"},
      {"an empty file has no place",
       "",
       {},
       "0:0 html: expected exactly one html\n"
       "0:0 head: expected exactly one head\n"
       "0:0 body: expected exactly one body\n"
       "0:0 title: expected exactly one title\n"
       "0:0 : missing HTML structure\n"
       "0:0 head: unknown or missing paper format\n"},
  };
  for (const Case& c : cases) {
    // Adds the case name to failures below, which do not print it themselves.
    SCOPED_TRACE(c.name);
    // An empty fixture name stands for an empty document, not for a file to read.
    std::string data = c.fixture.empty() ? "" : readFixture(c.fixture);
    for (const auto& [from, to] : c.edits) data = edit(data, from, to);
    const std::vector<LintIssue> got = Lint(data);
    EXPECT_EQ(Report(got), c.want);
    // Parse's own answer is among them.
    const Result<Document> parsed = Parse(data);
    // The message is read from a failed result, so the comparison below depends on this check.
    ASSERT_FALSE(parsed.ok());
    // Parse gives a single message while Lint may list several, so this asks only whether the
    // message is among them. Its place is checked in the next test.
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const LintIssue& i) {
      return i.issue.Message == parsed.message();
    })) << parsed.message();
  }
}

// One fault at a time, across the checks of both formats: Parse's message is always a
// finding of Lint, placed on the line of the element or attribute it is about.
TEST(Lint, PlacesParsesFirstFailureWhereItIs) {
  // One edit per case; line is where Lint must put Parse's message. Further findings caused by the
  // same edit are allowed.
  struct Case {
    std::string fixture;
    std::string from, to;
    int line;
  };
  const std::string v3 = "paper_v3.html", legacy = "newsletter_legacy.html";
  const Case cases[] = {
      {v3, "<html lang=\"zh-CN\">", "<html lang=\"zh-CN\" dir=\"ltr\">", 2},
      {v3, "<html lang=\"zh-CN\">", "<html lang=\" \">", 2},
      {v3, "<head>", "<head class=\"x\">", 3},
      {v3, "<meta charset=\"utf-8\">", "<meta charset=\"utf8\">", 4},
      {v3, "<meta name=\"crv-subject\" content=\" 凝聚态物理 \">",
       "<meta name=\"crv-subject\" content=\"a/b\">", 9},
      {v3, "<meta name=\"crv-subject\"", "<meta name=\"crv-type\"", 9},
      {v3, "<meta name=\"crv-subject\" content=\" 凝聚态物理 \">",
       "<meta name=\"crv-cadence\" content=\"daily\">", 9},
      {v3, "<title>", "<title lang=\"en\">", 10},
      {v3, "rel=\"stylesheet\"", "rel=\"alternate\"", 11},
      {v3, "href=\"260101-001-01-aaaaaa.css\"", "href=\"260101-001-01-aaaaaa.png\"", 11},
      {v3, "</head>", "<script></script></head>", 12},
      {v3, "<body>", "<body class=\"x\">", 13},
      {v3, "</article>", "</article><p>x</p>", 44},
      {v3, "</article>", "</article>stray", 13},
      {v3, "<article>", "<article>stray", 15},
      {v3, "</article>", "<section>x</section></article>", 15},
      {v3, "id=\"keywords\">", "id=\"kw\">", 20},
      {v3, "data-section=\"keywords\"", "data-section=\"title\"", 20},
      {v3, "<section data-section=\"argument\" id=\"argument\">",
       "<section data-section=\"argument\" id=\"argument\" lang=\"en\">", 33},
      {v3, "<h2>Keywords</h2>", "<h2>Keywords</h2><p>x</p>", 20},
      {v3, "<li>alpha</li>", "<li>al<em>p</em>ha</li>", 22},
      {v3, "<p>See", "<p id=\"crv-ui-x\">See", 30},
      {v3, "<p>See", "<h2>See</h2><p>", 30},
      {v3, "<p>See", "<h1>See</h1><p>", 30},
      {v3, "<h3>Detail</h3>", "<section><h3>Detail</h3></section>", 36},
      {v3, "<ol start=\"0\">", "<ol start=\"x\">", 37},
      {v3, "scope=\"col\"", "scope=\"all\"", 38},
      {v3, "alt=\"chart\" ", "", 31},
      {v3, "<dt>Reviewer</dt>", "", 42},
      {v3, "<dd data-field=\"reviewer\">", "<dd data-field=\"result\">", 42},
      {v3, "<figure><dl data-field=\"review\">", "<figure><dl>", 40},
      {legacy, "<meta charset=\"utf-8\">",
       "<meta charset=\"utf-8\"><meta name=\"crv-format\" content=\"3\">", 4},
      {legacy, "type=\"application/json\"", "type=\"text/json\"", 8},
      {legacy, "\"result\": \"pending\"", "\"result\": \"later\"", 8},
      {legacy, "<header>", "<header><script></script>", 18},
      {legacy, "<main>", "<main><a href=\"#item\">x</a>", 17},
      {legacy, "</main>", "<meta name=\"x\" content=\"y\"></main>", 28},
      {legacy, "<details open>", "<details open><embed>", 26},
  };
  for (const Case& c : cases) {
    const std::string data = edit(readFixture(c.fixture), c.from, c.to);
    const Result<Document> parsed = Parse(data);
    // An edit that left the paper valid would give no message to look for, so the test stops here
    // and names the edit.
    ASSERT_FALSE(parsed.ok()) << c.from << " -> " << c.to;
    const std::vector<LintIssue> got = Lint(data);
    EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                            [&](const LintIssue& i) {
                              // Both conditions must hold for the same finding; the right message
                              // on another line does not count.
                              return i.issue.Message == parsed.message() && i.Line == c.line;
                            }))
        << c.from << " -> " << c.to << ": Parse says \"" << parsed.message() << "\"; Lint says\n"
        << Report(got);
  }
}

TEST(Lint, FindsNothingExactlyWhereParseAcceptsTheResolvedFile) {
  // Without a resolver the file is judged as it stands, as the server would.
  const std::string base = readFixture("paper_v3.html");
  EXPECT_TRUE(Lint(base).empty());
  // The same name that the first test accepts through Resolve is a fault here, because nothing
  // replaces it with a published one.
  const std::string local = edit(base, "src=\"260101-001-02-cccccc.png\"", "src=\"fig.png\"");
  ASSERT_FALSE(Parse(local).ok());
  const std::vector<LintIssue> got = Lint(local);
  // The unresolved name must give exactly one finding, with no follow-up complaint about the same
  // image. As an ASSERT it also guards the reads of got[0].
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].issue.Message, Parse(local).message());
  EXPECT_EQ(got[0].issue.Target, "fig.png");
}

}  // namespace
}  // namespace crv::paper
