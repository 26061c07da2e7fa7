// The local check's report: every finding placed, with its source line, caret and hints.
#include "cmd/crv/local_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cmd/crv/process_fixture.h"
#include "cmd/crv/skeleton.h"
#include "cmd/crv/state.h"
#include "internal/platform/timefmt/timefmt.h"

namespace crv::client {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

LinkResolvers NothingPublished() {
  LinkResolvers r;
  r.published_digest = [](const std::string&) -> Result<std::string> {
    return Status::Refused("not published");
  };
  r.local_paper = [](const std::string&) -> Result<std::pair<std::string, std::string>> {
    return Status::Refused("the cited paper has not been published with crv publish yet");
  };
  return r;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

int LineOf(const std::string& text, const std::string& part) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + text.find(part), '\n'));
}

TEST(LocalCheck, ReportsEachFindingWithLineCaretAndHints) {
  TempDir dir;
  WriteFile(dir / "fig/one.png", "PNG");
  SkeletonOptions options;
  options.title = "题";
  std::string paper = Skeleton(options, timefmt::Now()).value();
  WriteFile(dir / "clean.html", paper);
  ASSERT_TRUE(CheckLocalPaper(dir / "clean.html", NothingPublished())->issues.empty());

  const std::string missing = "<p>在此写出结论。<a href=\"p2.html#r\">见</a></p>";
  const std::string div = "<p>论证<img src=\"fig/one.png\" alt=\"图\"><div>x</div>";
  paper = Replaced(paper, "<p>在此写出结论。</p>", missing);
  paper = Replaced(paper, "<p>在此展开论证。", div);
  WriteFile(dir / "paper.html", paper);

  Result<LocalCheck> check = CheckLocalPaper(dir / "paper.html", NothingPublished());
  ASSERT_TRUE(check.ok()) << check.message();
  // The image beside the paper resolves; the missing paper and the div are the findings,
  // in file order, and the caret counts wide characters twice.
  const std::string div_line =
      paper.substr(paper.find(div), paper.find('\n', paper.find(div)) - paper.find(div));
  EXPECT_EQ(FormatLocalIssues("paper.html", *check),
            "paper.html:" + std::to_string(LineOf(paper, missing)) +
                ":20: missing_file p2.html#r: the linked file does not exist\n" + missing + "\n" +
                std::string(26, ' ') + "^\n" +
                "hint: links to local files are relative to the paper's directory\n" +
                "paper.html:" + std::to_string(LineOf(paper, div)) +
                ":37: html div: unsupported element div\n" + div_line + "\n" +
                std::string(39, ' ') + "^\n" +
                "hint: crv rules lists the elements and attributes a paper may use\n");
}

TEST(LocalCheck, WholeFileFindingsAndLongLines) {
  TempDir dir;
  // One long line: the caret line shows a window around the column.
  std::string paper(300, 'x');
  paper = "<!DOCTYPE html><html><head><title>t</title></head><body>" + paper + "<div></div>" +
          std::string(300, 'y') + "</body></html>";
  WriteFile(dir / "long.html", paper);
  Result<LocalCheck> check = CheckLocalPaper(dir / "long.html", NothingPublished());
  ASSERT_TRUE(check.ok());
  const std::string out = FormatLocalIssues("long.html", *check);
  // The format marker is missing: placed at head, where it belongs, in a window that starts
  // with the line; the div is shown in a window of 80 characters on each side.
  EXPECT_EQ(out,
            "long.html:1:22: html head: unknown or missing paper format\n"
            "<!DOCTYPE html><html><head><title>t</title></head><body>" +
                std::string(45, 'x') + "...\n" + std::string(21, ' ') + "^\n" +
                "hint: a template v3 paper has <meta name=\"crv-format\" content=\"3\"> in head\n"
                "long.html:1:357: html div: unsupported element div\n"
                "..." +
                std::string(80, 'x') + "<div></div>" + std::string(69, 'y') + "...\n" +
                std::string(83, ' ') + "^\n" +
                "hint: crv rules lists the elements and attributes a paper may use\n");

  // An empty file has no place for anything: findings about the whole file, no line or caret.
  WriteFile(dir / "empty.html", "");
  check = CheckLocalPaper(dir / "empty.html", NothingPublished());
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(
      FormatLocalIssues("empty.html", *check)
          .rfind("empty.html: html html: expected exactly one html\n"
                 "hint: a paper has one each of html, head, title (in head) and body, written out\n"
                 "empty.html: html head: expected exactly one head\n",
                 0),
      0u)
      << FormatLocalIssues("empty.html", *check);

  EXPECT_FALSE(CheckLocalPaper(dir / "absent.html", NothingPublished()).ok());
}

// Before anything is asked of the server: published names are judged by their form only,
// and local papers by what the state file beside them records.
TEST(LocalCheck, WithoutTheNetworkPublishedNamesWaitAndLocalPapersComeFromTheState) {
  TempDir dir;
  const std::string recorded(64, 'b');
  PublishedVersion done;
  done.entry = "/crv/261215-002-bbbbbb.html";
  done.sha256 = recorded;
  ASSERT_TRUE(
      UpdateRecord(dir.path(), "done.html", [&](PaperRecord& r) { r.AddPublished(done); }).ok());
  WriteFile(dir / "done.html", "<!DOCTYPE html>");
  WriteFile(dir / "draft.html", "<!DOCTYPE html>");
  SkeletonOptions options;
  options.title = "题";
  const std::string skeleton = Skeleton(options, timefmt::Now()).value();
  struct Case {
    std::string link;
    std::string findings;  // "code target" of each, in order
    std::string cited;     // the name a local paper's citation takes
  };
  const Case cases[] = {
      {"<a href=\"261215-001-e78576.html\" data-cite=\"strong\">", "", ""},
      {"<a href=\"261215-001-e78576.html#r\" data-cite=\"weak\" data-sha256=\"" +
           std::string(64, 'c') + "\">",
       "", ""},
      {"<a href=\"261215-001-e78576.html\" data-cite=\"strongly\">", "html 261215-001-e78576.html;",
       ""},
      {"<a href=\"done.html#r\" data-cite=\"medium\">", "", "261215-002-bbbbbb.html"},
      {"<a href=\"done.html\" data-cite=\"medium\" data-sha256=\"" + std::string(64, 'c') + "\">",
       "pinned_digest_mismatch done.html;", ""},
      {"<a href=\"draft.html\" data-cite=\"medium\">", "unpublished_paper draft.html;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string paper =
        Replaced(skeleton, "<p>在此展开论证。", "<p>论证" + c.link + "前文</a>");
    Result<LocalCheck> check = CheckLocalFormat(paper, dir.path(), LocalPaperFromState);
    ASSERT_TRUE(check.ok()) << check.message();
    std::string findings;
    for (const paper::LintIssue& i : check->issues)
      findings += i.issue.Code + " " + i.issue.Target + ";";
    EXPECT_EQ(findings, c.findings) << FormatLocalIssues("p.html", *check);
    std::string cited;
    for (const LinkAction& a : check->plan.actions) {
      if (a.kind == LinkAction::Kind::kLocalPaper)
        cited = a.name + (a.sha256 == recorded ? "" : " (digest?)");
    }
    EXPECT_EQ(cited, c.cited);
  }
}

}  // namespace
}  // namespace crv::client
