// The crv binary against a real crv-server on a loopback port: writing, publishing and
// reading papers, refusals, resuming, downloads and the exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cmd/crv/process_fixture.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/json/json.h"

namespace crv::client::test_support {
namespace {

// One server process serves the whole suite, while each test has its own temporary directory and
// so its own state file. Papers published by earlier tests stay on the server, which is why tests
// compare paperCount() before and after a step instead of expecting a fixed number. Tests that
// stop the server, or look at its data directory, start a ServerInstance of their own.
class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerInstance(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
  // reported as such and not as a series of odd command failures.
  void SetUp() override { ASSERT_EQ(server_->error(), ""); }

  // crv with --client, run in the working directory `cwd` (the temp dir by default).
  RunResult crv(std::vector<std::string> args, const std::string& cwd = {}) {
    // The option goes in front of the command, so {"list"} runs as `--client PATH list`. Both
    // output streams are then searched for the token, which makes every test using this helper
    // also a test that the token is not printed.
    args.insert(args.begin(), {"--client", server_->client_json()});
    RunResult r = RunProcess(kCrv, args, cwd.empty() ? work_.path() : cwd);
    EXPECT_EQ(r.out.find(server_->token()), std::string::npos) << "token printed";
    EXPECT_EQ(r.err.find(server_->token()), std::string::npos) << "token printed";
    return r;
  }

  json::Value apiJson(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"--json"};
    a.insert(a.end(), args.begin(), args.end());
    RunResult r = crv(a);
    EXPECT_EQ(r.status, 0) << r.err;
    Result<json::Value> v = json::Parse(r.out);
    return v.ok() ? *v : json::Value();
  }

  // Counts what the shared server lists, including papers of other tests; only differences between
  // two calls mean something.
  size_t paperCount() { return apiJson({"list"}).Find("papers")->as_array().size(); }

  // A paper from `crv new` with the review passed, `head` added before </head> and `body`
  // as the argument section's paragraph.
  std::string paper(const std::string& title, const std::string& head = {},
                    const std::string& body = "<p>论证正文。</p>", bool passed = true) {
    // The paper starts from the program's own skeleton, so the tests follow its template. With
    // `passed` false the review stays pending, which the server answers with a review_pending
    // issue.
    RunResult r = crv({"new", "--subject", "测试", title});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string html = r.out;
    if (passed) replace(html, ">pending<", ">passed<");
    replace(html, "</head>", head + "</head>");
    replace(html,
            "<p>在此展开论证。图片、样式表和数据文件用相对路径链接即可，发布时会自动上传。</p>",
            body);
    return html;
  }

  // Changes the state file's record of one paper as a crashed run could have left it.
  void editRecord(const std::string& paper, const std::function<void(json::Object&)>& edit) {
    // The file is parsed, changed in memory and written back whole, so the records of other papers
    // keep their values. The edit receives the paper's record by reference and may erase or set
    // members freely.
    json::Value state = json::Parse(ReadFile(work_ / ".crv-state.json")).value();
    edit(state.as_object()["papers"].as_object()[paper].as_object());
    WriteFile(work_ / ".crv-state.json", json::Serialize(state, json::Style::kIndented).value());
  }

  // The state file's record of a paper in `dir` (the working directory by default).
  json::Value record(const std::string& paper, const std::string& dir = {}) {
    // A paper without a record gives a default Value, for which is_object() is false. The state
    // file itself must exist and be valid, because the parse result is unwrapped without a check;
    // where no state is expected, tests check that the file is absent instead.
    json::Value state =
        json::Parse(ReadFile((dir.empty() ? work_.path() : dir) + "/.crv-state.json")).value();
    const json::Value* r = state.Find("papers")->Find(paper);
    return r == nullptr ? json::Value() : *r;
  }

  // Replaces the first occurrence. The assertion catches a template that no longer holds the
  // expected text, which would otherwise leave the paper unedited and the test checking the wrong
  // thing. It returns from this function alone: the caller goes on with the unchanged string, with
  // the test already marked as failed.
  static void replace(std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
  }

  static std::string publishedName(const std::string& out) {
    size_t at = out.find("published: ");
    if (at == std::string::npos) return {};
    size_t slash = out.find('/', out.find("//", at) + 2);
    return out.substr(slash + 1, out.find('\n', at) - slash - 1);
  }

  static ServerInstance* server_;
  TempDir work_;
};

ServerInstance* CliTest::server_ = nullptr;

// Comparing the whole of standard output shows that the pending review is the one issue left in a
// fresh skeleton of each type. The angle brackets in the title would read as markup if the
// skeleton did not escape them.
TEST_F(CliTest, NewWritesAPaperTheServerAcceptsButForTheReview) {
  for (const char* type : {"paper", "textbook", "newsletter"}) {
    SCOPED_TRACE(type);
    RunResult made = crv({"new", "--type", type, "--subject", "数学", "关于<格点>的笔记"});
    ASSERT_EQ(made.status, 0) << made.err;
    WriteFile(work_ / "new.html", made.out);
    RunResult checked = crv({"check", "new.html"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out,
              "review_pending: Publication requires completed review with result passed\n");
  }
}

TEST_F(CliTest, PublishesAPaperWithFigureStylesheetAndCitations) {
  // A first paper, cited below by its published name and as a local file.
  WriteFile(work_ / "cited.html", paper("被引用的论文", {}, "<p id=\"method\">方法。</p>"));
  // This must be published before the second paper: its published name goes into one citation, and
  // the other citation, by local path, can be resolved only once a publication of cited.html is
  // recorded.
  RunResult first = crv({"publish", "cited.html"});
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  const std::string cited = publishedName(first.out);
  ASSERT_FALSE(cited.empty()) << first.out;

  // The second paper, in a subdirectory and published from elsewhere by relative path.
  const std::string css = "body { color: #333; }\n";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x07');
  WriteFile(work_ / "b/style.css", css);
  WriteFile(work_ / "b/fig/plot.png", png);
  WriteFile(work_ / "b/data.csv", "r,n\n1,5\n");
  // The figure is linked twice, with different spellings of its path and different quotes, and
  // must count as one file. The two citations name the same paper in two ways and differ in
  // strength and fragment, so backlinks can tell them apart.
  const std::string source =
      paper("引用者", "<link rel=\"stylesheet\" href=\"style.css\">\n",
            "<p>见<img src=\"fig/plot.png\" alt=\"图\">与<img src='./fig/plot.png' alt=\"同图\">，"
            "<a href=\"data.csv\">数据</a>，"
            "<a href=\"" +
                cited +
                "#method\" data-cite=\"strong\">按名引用</a>，"
                "<a href=\"../cited.html\" data-cite=\"weak\">本地引用</a>。</p>");
  WriteFile(work_ / "b/citing.html", source);
  RunResult second = crv({"publish", "b/citing.html", "--output", work_ / "out.html"});
  ASSERT_EQ(second.status, 0) << second.err << second.out;
  const std::string name = publishedName(second.out);
  ASSERT_FALSE(name.empty()) << second.out;
  EXPECT_EQ(ReadFile(work_ / "b/citing.html"), source) << "the author's file changed";

  // Three distinct files uploaded once each; the receipt lists them with the paper.
  RunResult raw = crv({"get", name});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, ReadFile(work_ / "out.html"));
  // The last 12 characters are a dash, six hex digits and ".html", so 250101-001-abcdef.html
  // leaves the prefix 250101-001, which the attachments share.
  const std::string prefix = name.substr(0, name.size() - 12);
  // Attachments are numbered in the order of their first link: the stylesheet in the head is 01
  // and the figure 02, which leaves 03 for the data file. A 04 would therefore mean that the
  // figure's second link was uploaded as another file. The six digits are the start of the SHA-256
  // of the file's bytes.
  for (const std::string& line : {prefix + "-01-" + crypto::Sha256Hex(css).substr(0, 6) + ".css",
                                  prefix + "-02-" + crypto::Sha256Hex(png).substr(0, 6) + ".png"}) {
    EXPECT_NE(second.out.find("  /crv/" + line + "\n"), std::string::npos) << second.out;
  }
  // The published source has the new name in place of the local path and the full digest directly
  // after it, with the author's alt attribute following unchanged.
  EXPECT_NE(raw.out.find("src=\"" + prefix + "-02-" + crypto::Sha256Hex(png).substr(0, 6) +
                         ".png\" data-sha256=\"" + crypto::Sha256Hex(png) + "\" alt=\"图\""),
            std::string::npos);
  EXPECT_NE(raw.out.find("src='" + prefix + "-02-"), std::string::npos) << "quotes kept";
  EXPECT_EQ(second.out.find(prefix + "-04-"), std::string::npos) << "a file uploaded twice";
  // An attachment's download is checked against the digest its paper states.
  const std::string png_name = prefix + "-02-" + crypto::Sha256Hex(png).substr(0, 6) + ".png";
  // The name is given with its /crv/ prefix here, as the receipt prints it, while the paper above
  // was fetched by its bare name; both forms must work.
  RunResult attachment = crv({"get", "/crv/" + png_name, "-o", work_ / "plot.png"});
  EXPECT_EQ(attachment.status, 0) << attachment.err;
  EXPECT_EQ(ReadFile(work_ / "plot.png"), png);
  EXPECT_NE(attachment.err.find("sha256 " + crypto::Sha256Hex(png) + " verified"),
            std::string::npos);

  // Both citations point at the first paper; backlinks show them.
  json::Value back = apiJson({"backlinks", cited});
  ASSERT_TRUE(back.Find("citations") != nullptr);
  std::vector<std::string> got;
  for (const json::Value& c : back.Find("citations")->as_array()) {
    got.push_back(std::string(c.Find("strength")->StringOr("")) + " " +
                  std::string(c.Find("fragment")->StringOr("")));
  }
  // The citation by name carries the fragment; the local one has none, which leaves the trailing
  // space in "weak ".
  EXPECT_EQ(got, (std::vector<std::string>{"strong method", "weak "}));

  // Publishing again changes nothing.
  const size_t count = paperCount();
  // Run from another directory with an absolute path, so the earlier publication must be found
  // from the paper's location and not from the working directory.
  RunResult again = crv({"publish", work_ / "b/citing.html"}, "/");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "already published as " + name + ": " + server_->Origin() + "/" + name + "\n");
  EXPECT_EQ(paperCount(), count);

  // The human tables show the Chinese titles aligned.
  RunResult list = crv({"list", "--subject", "测试"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("  引用者\n"), std::string::npos) << list.out;
  RunResult search = crv({"search", "按名引用"});
  EXPECT_NE(search.out.find(name), std::string::npos) << search.out;
}

// A paper the local check refuses is refused at the place of its finding before a
// publication is prepared: the server's sessions and daily numbers are untouched. Findings
// that need no lookup on the server are the same with the server out of reach.
TEST_F(CliTest, RefusesBrokenLinksAndBadCitationsWithoutPublishing) {
  // A server of its own, so that the session directory and the sequence file can be compared with
  // their state before the runs; on the shared server other tests would have changed them.
  ServerInstance server;
  ASSERT_EQ(server.error(), "");
  // Nothing is expected to listen on this port, so a request through this config fails to connect.
  // Findings that still appear were therefore made without the server.
  const std::string closed =
      WriteClientJson(work_.path(), "http://127.0.0.1:" + std::to_string(FreePort()),
                      server.token(), 5, "closed.json");
  struct Case {
    std::string name;
    std::string body;  // a paragraph of its own, at the start of its line
    int column;        // of the finding in that line
    std::string finding;
    std::string hint;  // a hint line after the caret, or empty
    bool lookup;       // the finding needs the server's list of papers
  };
  // Columns count from 1. In `<p><img src="fig/none.png"` the 13 characters before the path put
  // the finding at 14, the start of the value. In `<p><a href="fig.png" data-cite=` the finding is
  // about the attribute, whose name starts at 22. A finding about an element points at its opening
  // bracket, here column 1.
  const Case cases[] = {
      {"missing file", "<p><img src=\"fig/none.png\" alt=\"x\">图注</p>", 14,
       "missing_file fig/none.png: the linked file does not exist", "", false},
      {"outside the directory", "<p><a href=\"../outside.txt\">x</a></p>", 13,
       "outside_directory ../outside.txt: the linked file lies outside the paper's directory", "",
       false},
      {"unpublished local paper", "<p><a href=\"unpublished.html\" data-cite=\"medium\">x</a></p>",
       13,
       "unpublished_paper unpublished.html: the cited paper has not been published with crv "
       "publish yet",
       "", false},
      {"attachment marked as a citation", "<p><a href=\"fig.png\" data-cite=\"strong\">图</a></p>",
       22, "html fig.png: attachment cannot have citation type or fragment",
       "hint: only links to papers carry data-cite", false},
      {"forbidden element", "<div>论证</div>", 1, "html div: unsupported element div",
       "hint: crv rules lists the elements and attributes a paper may use", false},
      {"unknown published paper",
       "<p><a href=\"250101-999-abcdef.html\" data-cite=\"strong\">x</a></p>", 13,
       "unknown_published_file 250101-999-abcdef.html: the server lists no published paper "
       "250101-999-abcdef.html",
       "", true},
  };
  // Read before the first run and compared after the last one, so a single number taken by any
  // case shows up.
  const std::string data = server.InstanceDir() + "/data/.server";
  const std::string sequences = ReadFile(data + "/sequences.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "outside.txt", "x");
    WriteFile(dir / "paper/fig.png", "png");
    WriteFile(dir / "paper/unpublished.html", "<!DOCTYPE html>");
    const std::string html = paper("坏链接", {}, c.body);
    WriteFile(dir / "paper/p.html", html);
    // Counts the newlines before the paragraph. This gives the right line and column only because
    // the paragraph starts a line of its own in the generated paper.
    const int line =
        1 + static_cast<int>(std::count(html.begin(), html.begin() + html.find(c.body), '\n'));
    const std::string placed = "p.html:" + std::to_string(line) + ":" + std::to_string(c.column) +
                               ": " + c.finding + "\n" + c.body + "\n";
    for (const std::string& client : {server.client_json(), closed}) {
      // Whether a published paper exists can be answered only by the server, so this case has no
      // expected finding while the server is out of reach.
      if (client == closed && c.lookup) continue;
      for (bool dry : {false, true}) {
        SCOPED_TRACE(std::string(dry ? "--dry-run " : "") +
                     (client == closed ? "server out of reach" : ""));
        std::vector<std::string> args = {"--client", client, "publish", "p.html"};
        if (dry) args.push_back("--dry-run");
        RunResult r = RunProcess(kCrv, args, dir / "paper");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The finding must be the very start of standard error: a progress or connection message
        // printed before it would fail the test.
        EXPECT_EQ(r.err.rfind(placed, 0), 0u) << r.err;
        // The caret line has column minus one spaces. That is enough here because the text before
        // each finding is ASCII, one terminal column per character; the next test covers wide
        // characters.
        EXPECT_NE(r.err.find("\n" + std::string(static_cast<size_t>(c.column - 1), ' ') + "^\n" +
                             (c.hint.empty() ? "" : c.hint + "\n") +
                             "crv: p.html: 1 issue(s) found; nothing was uploaded or prepared\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "paper/.crv-state.json"))
            << "a publication was prepared";
      }
      if (client == closed) {
        // crv check of the author's file finds the same without the server, even when the
        // paper also cites a published paper that only the server could look up.
        SCOPED_TRACE("check, server out of reach");
        // The added citation needs the server and so must neither be counted as an issue nor turn
        // the run into a network failure. It goes on the line after the first paragraph, so
        // `placed` still holds. Overwriting p.html here relies on `closed` being the last client
        // in the loop; an earlier position would hand the changed paper to the publish runs.
        WriteFile(
            dir / "paper/p.html",
            paper(
                "坏链接", {},
                c.body + "\n<p><a href=\"250101-999-abcdef.html\" data-cite=\"strong\">x</a></p>"));
        RunResult r = RunProcess(kCrv, {"--client", client, "check", "p.html"}, dir / "paper");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(placed, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.ends_with("crv: 1 issue(s) found; nothing was uploaded\n")) << r.err;
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(data + "/sessions")) << "a session was opened";
  EXPECT_EQ(ReadFile(data + "/sequences.json"), sequences) << "a daily number was used";
}

// Every finding of a paper is shown at once, in file order, each with its source line, its
// caret and what to write instead; the server is not asked to prepare anything.
TEST_F(CliTest, ShowsEveryFindingOfAPaperAtOnce) {
  // Published first so that the misspelt citation below points to a paper the server knows,
  // leaving its strength as the one thing wrong with that link. It also creates the state file
  // that record() reads at the end.
  WriteFile(work_ / "cited.html", paper("被引用的论文"));
  RunResult first = crv({"publish", "cited.html"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string cited = publishedName(first.out);
  const std::string div = "<div>论证</div>";
  // Two findings share this line. Before data-cite stand 3 characters of `<p>`, one wide
  // character, 9 of `<a href="`, a 22-character name, a quote and a space: 37, so the finding is
  // at column 38. The image path starts 38 characters later, at 76.
  const std::string cite = "<p>见<a href=\"" + cited +
                           "\" data-cite=\"strongly\">前文</a>，"
                           "<img src=\"none.png\" alt=\"图\">。</p>";
  const std::string html = paper("多处问题", {}, div + "\n" + cite);
  WriteFile(work_ / "p.html", html);
  const std::string line =
      std::to_string(1 + std::count(html.begin(), html.begin() + html.find(div), '\n'));
  const std::string next = std::to_string(std::stoi(line) + 1);
  // The reported columns count characters, but the caret is placed by terminal width. One wide
  // character stands before the first caret of this line, so it needs 37 + 1 spaces; four stand
  // before the second, so it needs 75 + 4.
  const std::string expected =
      "p.html:" + line + ":1: html div: unsupported element div\n" + div +
      "\n^\n"
      "hint: crv rules lists the elements and attributes a paper may use\n"
      "p.html:" +
      next + ":38: html " + cited + ": paper link requires typed citation\n" + cite + "\n" +
      // Carets stand under the finding in a terminal: "见", "前", "文" and "，" take two columns.
      std::string(37 + 1, ' ') +
      "^\n"
      "hint: data-cite is \"strongly\"; the strength of a citation is strong, medium or weak\n"
      "p.html:" +
      next + ":76: missing_file none.png: the linked file does not exist\n" + cite + "\n" +
      std::string(75 + 4, ' ') +
      "^\n"
      "hint: links to local files are relative to the paper's directory\n"
      "crv: p.html: 3 issue(s) found; nothing was uploaded or prepared\n";
  // The same text is expected from both runs: the local findings stop a publish and a dry run at
  // the same point, before any request to prepare a publication.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"publish", "p.html"},
        std::vector<std::string>{"publish", "p.html", "--dry-run"}}) {
    SCOPED_TRACE(args.back());
    RunResult r = crv(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected);
    // Publishing cited.html has already created the state file, so the missing record of p.html is
    // the evidence here, not a missing file.
    EXPECT_FALSE(record("p.html").is_object()) << "a publication was prepared";
  }
}

// crv check shows every structural and metadata finding of a file at once, each at the
// element or attribute it is about, without asking the server.
TEST_F(CliTest, CheckPlacesEveryStructuralFinding) {
  // 34 characters stand before the value daily, which gives the column 35 expected below. The
  // element itself is well formed; it is refused because the skeleton is a paper and not a
  // newsletter.
  const std::string period = "<meta name=\"crv-cadence\" content=\"daily\">";
  const std::string authors = "<ul data-field=\"authors\"></ul>";
  const std::string heading = "<h2>细节</h2><p>正文。</p>";
  std::string html = paper("结构", period + "\n", heading);
  replace(html, "<ul data-field=\"authors\"><li>作者</li></ul>", authors);
  WriteFile(work_ / "p.html", html);
  // Reads `html` by reference when called, so it must be used after the last edit of the paper.
  auto line = [&](const std::string& part) {
    return std::to_string(1 + std::count(html.begin(), html.begin() + html.find(part), '\n'));
  };
  RunResult r = crv({"check", "p.html"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The order of the expected text is the order in the file: the head's meta element, the author
  // list, then the heading in the body. Only the last finding has a hint, so the whole comparison
  // also shows that no empty hint line is printed for the others.
  EXPECT_EQ(r.err,
            "p.html:" + line(period) + ":35: html content: period only permitted for newsletter\n" +
                period + "\n" + std::string(34, ' ') + "^\n" + "p.html:" + line(authors) +
                ":1: html ul: metadata list empty\n" + authors + "\n^\n" + "p.html:" +
                line(heading) + ":1: html h2: subheadings start at h3\n" + heading + "\n^\n" +
                "hint: h2 is a section's own heading; use h3 to h6 inside it\n"
                "crv: 3 issue(s) found; nothing was uploaded\n");
}

TEST_F(CliTest, ResumesTheSamePublicationAfterAFailedRun) {
  const std::string big(5 << 20, 'z');
  WriteFile(work_ / "big.bin", big);
  WriteFile(work_ / "small.txt", "small");
  const std::string body = "<p><a href=\"big.bin\">大文件</a><a href=\"small.txt\">小文件</a></p>";

  // A dry run that stages the files leaves its publication open.
  WriteFile(work_ / "p.html", paper("续传", {}, body));
  RunResult first = crv({"publish", "p.html", "--dry-run", "--stage"});
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  // Copied out, because the record that Find points into is a temporary that ends with this
  // statement. The copy is also put back into the state further down, to imitate a crash.
  const json::Value open = *record("p.html").Find("open");
  const std::string id(open.Find("publication_id")->StringOr(""));
  const std::string prefix(open.Find("prefix")->StringOr(""));
  EXPECT_EQ(apiJson({"status", id}).Find("attachments")->as_array().size(), 2u);

  // The next run continues in the same session without sending the files again.
  RunResult second = crv({"publish", "p.html"});
  ASSERT_EQ(second.status, 0) << second.err << second.out;
  EXPECT_NE(second.err.find("resuming publication " + id), std::string::npos) << second.err;
  // Both files were staged by the dry run, so the count to upload is 0 although two files are
  // linked. This is what shows that the 5 MiB file was not sent a second time.
  EXPECT_NE(second.err.find("2 linked file(s), 0 to upload"), std::string::npos) << second.err;
  EXPECT_EQ(publishedName(second.out).substr(0, prefix.size()), prefix);
  EXPECT_EQ(std::string(apiJson({"status", id}).Find("state")->StringOr("")), "committed");
  const std::string name = publishedName(second.out);

  // A run that published but ended before recording it: the next run finds the committed
  // publication, sees by its digest that it is this paper, and reports it instead of
  // publishing again.
  const size_t count = paperCount();
  // The restored `open` entry names the session that the second run has since committed. The state
  // now looks as if the program had ended after the server committed the paper but before the
  // result was written down.
  editRecord("p.html", [&open](json::Object& r) {
    r.erase("published");
    r["open"] = open;
  });
  RunResult third = crv({"publish", "p.html"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out,
            "already published as " + name + ": " + server_->Origin() + "/" + name + "\n");
  EXPECT_EQ(paperCount(), count);
  // The recovered publication must also be recorded again, or later runs would have to ask the
  // server about the old session each time.
  EXPECT_EQ(
      std::string(record("p.html").Find("published")->as_array()[0].Find("entry")->StringOr("")),
      "/crv/" + name);

  // A publication the server does not know (another instance, say) is not resumed.
  editRecord("p.html", [](json::Object& r) {
    r.erase("published");
    r["open"] = json::Object{{"publication_id", std::string(32, '0')}};
  });
  RunResult fourth = crv({"publish", "p.html"});
  EXPECT_EQ(fourth.status, 0) << fourth.err;
  EXPECT_NE(fourth.err.find("is unknown to the server; preparing a new one"), std::string::npos);
  EXPECT_NE(publishedName(fourth.out).substr(0, prefix.size()), prefix) << fourth.out;
  // One more paper is expected although the bytes are unchanged, because the record no longer
  // holds anything that ties them to the earlier publication.
  EXPECT_EQ(paperCount(), count + 1);
}

TEST_F(CliTest, LargeUploadsShowABarOnATerminalAndPlainLinesOtherwise) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    TempDir dir;
    // 6 << 20 bytes are shown as exactly 6.0 MiB. The fill character differs between the two runs,
    // so their attachments differ in digest.
    WriteFile(dir / "big.bin", std::string(6 << 20, terminal ? 't' : 'p'));
    WriteFile(dir / "p.html", paper("进度", {}, "<p><a href=\"big.bin\">数据</a></p>"));
    const std::vector<std::string> args = {"--client", server_->client_json(), "publish", "p.html"};
    RunResult r =
        terminal ? RunInTerminal(kCrv, args, dir.path()) : RunProcess(kCrv, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Both streams are joined, so the check does not depend on which of them carries the
    // terminal's output.
    const std::string all = r.out + r.err;
    if (terminal) {
      EXPECT_NE(all.find("\rbig.bin [########################] 100% 6.0 MiB of 6.0 MiB, "),
                std::string::npos)
          << all;
      EXPECT_NE(all.find(" left"), std::string::npos) << all;
    } else {
      // A bar redraws its line with a carriage return. In a pipe or a log file that would leave a
      // jumble, so there must be none at all, and a finished upload is reported as a complete
      // line.
      EXPECT_EQ(all.find('\r'), std::string::npos);
      EXPECT_NE(r.err.find("uploaded big.bin (6.0 MiB)\n"), std::string::npos) << r.err;
    }
  }
}

TEST_F(CliTest, DryRunChecksWithoutPreparingAPublication) {
  WriteFile(work_ / "fig.png", "png bytes");
  WriteFile(work_ / "p.html", paper("试运行", {}, "<p>见图<img src=\"fig.png\" alt=\"图\"></p>"));
  const size_t before = paperCount();
  // Without --stage the server sees the paper but not the figure's bytes. The run still passes,
  // and standard error says what was left unchecked.
  RunResult r = crv({"publish", "--dry-run", "p.html", "-o", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("check passed; not published (--dry-run), nothing was uploaded"),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.err.find("the server checks the 1 linked file(s) themselves only once they are staged"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(work_ / ".crv-state.json")) << "a publication was prepared";
  EXPECT_EQ(paperCount(), before);

  // Issues other than the unstaged file are the server's to report.
  WriteFile(work_ / "p.html",
            paper("试运行", {}, "<p>见图<img src=\"fig.png\" alt=\"图\"></p>", false));
  RunResult pending = crv({"publish", "--dry-run", "p.html"});
  EXPECT_EQ(pending.status, 1);
  // The server's issue goes to standard output and the closing summary to standard error, so a
  // script can read the issues alone.
  EXPECT_EQ(pending.out,
            "review_pending: Publication requires completed review with result passed\n");
  EXPECT_NE(pending.err.find("nothing was uploaded or prepared"), std::string::npos) << pending.err;
  EXPECT_FALSE(std::filesystem::exists(work_ / ".crv-state.json"));
}

// Each case publishes a paper, changes something and runs again: the state keeps what was
// published, whatever a dry run does, and equal bytes are never published twice.
TEST_F(CliTest, PublishedVersionsAreNeverForgottenOrPublishedTwice) {
  WriteFile(work_ / "fig.png", "figure v1");
  const std::string v1 =
      paper("版本", {}, "<p id=\"results\"><img src=\"fig.png\" alt=\"图\">结果一。</p>");
  const std::string v2 =
      paper("版本", {}, "<p id=\"results\"><img src=\"fig.png\" alt=\"图\">结果二。</p>");
  WriteFile(work_ / "p1.html", v1);
  RunResult first = crv({"publish", "p1.html"});
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  const std::string name = publishedName(first.out);
  const size_t count = paperCount();

  // One run of the sequence below. The steps depend on each other: each works on the state file
  // and the server as the previous step left them.
  struct Step {
    const char* what;
    const std::string* source;  // written to p1.html first
    std::vector<std::string> args;
    std::string out;         // start of standard output
    size_t published_after;  // papers the server lists afterwards, beyond `count`
  };
  const std::string already = "already published as " + name + ": ";
  // `published_after` is the total beyond `count`, not the change made by the step: it stays 0
  // until --again adds one paper. The staged dry run of v2 leaves an open publication behind, and
  // the step after it shows that reverting to v1 is still recognised as already published.
  const Step steps[] = {
      {"unchanged bytes, file touched", &v1, {"publish", "p1.html"}, already, 0},
      {"dry run of an edit", &v2, {"publish", "p1.html", "--dry-run"}, "check passed", 0},
      {"dry run with staging of the edit",
       &v2,
       {"publish", "p1.html", "--dry-run", "--stage"},
       "check passed",
       0},
      {"the edit reverted", &v1, {"publish", "p1.html"}, already, 0},
      {"a dry run of the published bytes", &v1, {"publish", "p1.html", "--dry-run"}, already, 0},
      {"published again on purpose", &v1, {"publish", "p1.html", "--again"}, "published: ", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Writing the file anew updates its modification time even when the bytes are the same, so a
    // decision based on time alone would fail the first step.
    WriteFile(work_ / "p1.html", *step.source);
    RunResult r = crv(step.args);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out.rfind(step.out, 0), 0u) << r.out;
    EXPECT_EQ(paperCount(), count + step.published_after);
    json::Value rec = record("p1.html");
    ASSERT_NE(rec.Find("published"), nullptr);
    // The first entry must stay the original publication after each step; a later version is added
    // behind it and does not replace it.
    EXPECT_EQ(std::string(rec.Find("published")->as_array()[0].Find("entry")->StringOr("")),
              "/crv/" + name);
  }

  // A citation of the local file resolves to its latest published version.
  const std::string again = std::string(
      record("p1.html").Find("published")->as_array().back().Find("entry")->StringOr(""));
  // --again gave the same bytes a second name, so the latest entry differs from the first. Without
  // this check the citation test below could pass with either version.
  EXPECT_NE(again, "/crv/" + name);
  WriteFile(work_ / "p2.html",
            paper("引用者", {}, "<p><a href=\"p1.html#results\" data-cite=\"strong\">见</a></p>"));
  RunResult citing = crv({"publish", "p2.html", "-o", work_ / "p2.out.html"});
  ASSERT_EQ(citing.status, 0) << citing.err << citing.out;
  // substr(5) drops "/crv/", since the published link holds the bare name. The author's fragment
  // must survive the replacement.
  EXPECT_NE(ReadFile(work_ / "p2.out.html").find("href=\"" + again.substr(5) + "#results\""),
            std::string::npos);
  // backlinks takes the local file name here and must resolve it to the same latest version, the
  // one the second paper cites.
  RunResult back = crv({"backlinks", "p1.html"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_NE(back.out.find(publishedName(citing.out)), std::string::npos) << back.out;
}

// A dry run staged a figure and a table; the author regenerates both and publishes: the
// stale staged files are not published with the paper.
TEST_F(CliTest, RegeneratedAttachmentsStartANewPublication) {
  WriteFile(work_ / "fig.png", "figure, first run");
  WriteFile(work_ / "data.csv", "n\n1\n");
  WriteFile(work_ / "style.css", "p { color: #333; }\n");
  WriteFile(work_ / "p.html",
            paper("再生成", "<link rel=\"stylesheet\" href=\"style.css\">\n",
                  "<p><img src=\"fig.png\" alt=\"图\"><a href=\"data.csv\">数据</a></p>"));
  RunResult dry = crv({"publish", "p.html", "--dry-run", "--stage"});
  ASSERT_EQ(dry.status, 0) << dry.err << dry.out;
  // Noted before the next run, which replaces this publication in the record; the message checked
  // below must name the old id.
  const std::string old_id(record("p.html").Find("open")->Find("publication_id")->StringOr(""));

  WriteFile(work_ / "fig.png", "figure, second run");
  WriteFile(work_ / "data.csv", "n\n2\n");
  RunResult r = crv({"publish", "p.html"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The count is 2 and not 3: the figure and the table changed, while the staged stylesheet still
  // matches the file on disk.
  EXPECT_NE(r.err.find("publication " + old_id +
                       " holds 2 staged file(s) the paper no longer links; "
                       "preparing a new one"),
            std::string::npos)
      << r.err;
  size_t listed = 0;
  // Counts the receipt's lines that begin with an indented /crv/ name; moving on by one character
  // is enough to avoid finding the same line again.
  for (size_t at = r.out.find("\n  /crv/"); at != std::string::npos;
       at = r.out.find("\n  /crv/", at + 1))
    ++listed;
  EXPECT_EQ(listed, 4u) << r.out;  // the paper and its three files
  const std::string name = publishedName(r.out);
  const std::string prefix = name.substr(0, name.size() - 12);
  for (const std::string& bytes : {std::string("figure, second run"), std::string("n\n2\n")}) {
    EXPECT_NE(r.out.find(prefix + "-0"), std::string::npos);
    EXPECT_NE(r.out.find("-" + crypto::Sha256Hex(bytes).substr(0, 6) + "."), std::string::npos)
        << r.out;
  }
  // The digits come from the old figure's digest, so this would catch the stale staged file under
  // whatever number it was published.
  EXPECT_EQ(r.out.find("-" + crypto::Sha256Hex("figure, first run").substr(0, 6) + "."),
            std::string::npos);
}

TEST_F(CliTest, AWrongPinnedDigestIsAnError) {
  WriteFile(work_ / "fig.png", "figure");
  // 64 hex digits have the length of a real SHA-256, so the run gets as far as comparing the
  // digest with the file.
  const std::string wrong(64, 'a');
  WriteFile(
      work_ / "p.html",
      paper("钉住", {}, "<p><img src=\"fig.png\" data-sha256=\"" + wrong + "\" alt=\"图\"></p>"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"publish", "p.html"},
        std::vector<std::string>{"publish", "p.html", "--dry-run"}}) {
    RunResult r = crv(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find(": pinned_digest_mismatch fig.png: data-sha256 pins " + wrong +
                   ", but the linked file's SHA-256 is " + crypto::Sha256Hex("figure") + "\n"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(work_ / ".crv-state.json"));
  }
}

// The server stops while the files are uploaded, leaving a staged file partly written; the
// next run cannot continue in that publication and moves on to a fresh one.
TEST_F(CliTest, ResumesAfterTheServerStoppedMidUpload) {
  ServerInstance server;
  ASSERT_EQ(server.error(), "");
  const std::vector<std::string> files = {"a.bin", "b.bin", "c.bin"};
  std::string body = "<p>";
  for (size_t i = 0; i < files.size(); ++i) {
    // Each file holds 20 MiB of one letter: long enough in transfer for the 5 ms polling below to
    // stop the server between files, and simple enough to rebuild a file's bytes from its index
    // alone.
    WriteFile(work_ / files[i], std::string(20 << 20, static_cast<char>('a' + i)));
    body += "<a href=\"" + files[i] + "\">" + files[i] + "</a>";
  }
  WriteFile(work_ / "p.html", paper("中断", {}, body + "</p>"));
  const std::vector<std::string> args = {"--client", server.client_json(), "publish", "p.html"};

  RunResult interrupted;
  // RunProcess blocks until the program ends, so it runs in a thread while this one watches the
  // server's directory. `interrupted` is written by that thread and must not be read before the
  // join.
  std::thread run([&] { interrupted = RunProcess(kCrv, args, work_.path()); });
  // Stop the server once the first file is staged.
  std::string session_dir;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // The server creates files while the tree is walked, so an entry may change under the
    // iterator. Using the error_code forms makes such a failure end this scan instead of throwing,
    // and the next round tries again.
    for (auto it = std::filesystem::recursive_directory_iterator(server.InstanceDir(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".bin") session_dir = it->path().parent_path().string();
    }
    if (!session_dir.empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  // SIGKILL gives the server no chance to finish or clean up the file it is writing.
  server.Stop(SIGKILL);
  run.join();
  // Checked after the join on purpose: a fatal assertion returns from the test, and destroying a
  // thread that is still joinable would end the whole test program.
  ASSERT_FALSE(session_dir.empty());
  EXPECT_EQ(interrupted.status, 3) << interrupted.err;
  EXPECT_NE(interrupted.err.find("crv: interrupted; "), std::string::npos) << interrupted.err;
  EXPECT_NE(interrupted.err.find("running the same command resumes it"), std::string::npos)
      << interrupted.err;

  // What the stop left: the next file's name holds a part of its bytes.
  json::Value session = json::Parse(ReadFile(session_dir + "/session.json")).value();
  // session.json lists the files that were completely staged. The count is therefore also the
  // index of the next file: with one staged, the next is b.bin at index 1, stored at position
  // "02".
  const size_t staged = session.Find("attachments")->as_array().size();
  // At least one file must still be missing; otherwise the kill came too late and there is no
  // partial file to build.
  ASSERT_LT(staged, files.size());
  const std::string next = std::string(20 << 20, static_cast<char>('a' + staged));
  char position[8];
  std::snprintf(position, sizeof position, "%02zu", staged + 1);
  const std::string partial = session_dir + "/" +
                              std::string(session.Find("prefix")->StringOr("")) + "-" + position +
                              "-" + crypto::Sha256Hex(next).substr(0, 6) + ".bin";
  // Where the kill landed varies from run to run, so whatever it left under this name is replaced
  // by exactly the first 2 MiB of the file's 20. The name carries the digest of the complete
  // bytes, which the content no longer matches.
  std::filesystem::remove(partial);
  WriteFile(partial, next.substr(0, 2 << 20));

  server.Start();
  ASSERT_EQ(server.error(), "");
  // The same arguments as before, including the client.json written before the restart, so the
  // restarted server must still be reachable through it.
  RunResult resumed = RunProcess(kCrv, args, work_.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err << resumed.out;
  EXPECT_NE(
      resumed.err.find("resuming publication " + std::string(session.Find("id")->StringOr(""))),
      std::string::npos)
      << resumed.err;
  // The program first tries to continue the old publication, is refused when it sends the next
  // file, and then starts over by itself. The final name must not begin with the old prefix, which
  // shows that the paper went into the new publication.
  EXPECT_NE(resumed.err.find("cannot take the upload (Storage unavailable"), std::string::npos)
      << resumed.err;
  EXPECT_NE(resumed.err.find("continuing in a new publication"), std::string::npos) << resumed.err;
  EXPECT_EQ(publishedName(resumed.out).rfind(std::string(session.Find("prefix")->StringOr("")), 0),
            std::string::npos)
      << resumed.out;
}

TEST_F(CliTest, ExitStatuses) {
  // The content is the valid config of the shared server; mode 0644 lets other users read it, and
  // that alone must make the program refuse it.
  WriteFile(work_ / "open.json", ReadFile(server_->client_json()), 0644);
  const std::string closed =
      WriteClientJson(work_.path(), "http://127.0.0.1:" + std::to_string(FreePort()),
                      server_->token(), 5, "closed.json");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // part of standard error
  };
  const std::string& client = server_->client_json();
  // Status 2 covers bad command lines and unusable configs, 1 a refusal by the server, 3 an
  // unreachable server. Two pairs look alike but differ: an unknown --type is caught by the client
  // and ends with 2, while the subject "a/b" is sent and refused by the server, which ends with 1.
  const Case cases[] = {
      {{"frobnicate"}, 2, "unknown command frobnicate"},
      {{"get"}, 2, "get takes 1 argument, not 0"},
      {{"list", "--strength", "weak"}, 2, "option --strength does not apply to list"},
      {{"list", "--nope"}, 2, "unknown option --nope"},
      {{"new", "--type", "report", "题目"}, 2, "--type must be paper, textbook or newsletter"},
      {{"--client", work_ / "open.json", "list"}, 2, "must be a private regular file (chmod 600)"},
      {{"--client", work_ / "none.json", "list"}, 2, "cannot find client config"},
      {{"--client", client, "backlinks", "250101-001-abcdef.html"}, 1, "crv: Paper not found\n"},
      {{"--client", client, "list", "--type", "report"},
       2,
       "crv: --type must be paper, textbook or newsletter, not \"report\"\n"},
      {{"--client", client, "list", "--cadence", "monthly"}, 2, "must be daily or weekly"},
      {{"--client", client, "backlinks", "x.html", "--strength", "strongly"},
       2,
       "must be strong, medium or weak"},
      {{"--client", client, "search", ""}, 2, "crv: search needs a non-empty QUERY\n"},
      {{"--client", client, "list", "--subject", "a/b"}, 1, "crv: Invalid search or filter\n"},
      {{"completion", "fish"}, 2, "bash or zsh"},
      {{"--client", client, "status", "0123"}, 1, "crv: Publication not found\n"},
      {{"--client", closed, "subjects"}, 3, "cannot connect to 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    RunResult r = RunProcess(kCrv, c.args, work_.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // These runs bypass the crv helper, so the check for a printed token is repeated here for
    // standard error.
    EXPECT_EQ(r.err.find(server_->token()), std::string::npos);
  }
  struct Help {
    std::vector<std::string> args;
    std::string starts;
  };
  // Compared by their beginning only, so the help texts can grow without a change here. No
  // --client is given: these answers must not depend on a config.
  for (const Help& h :
       {Help{{"--help"}, "usage: crv [--client PATH]"},
        Help{{"help"}, "usage: crv [--client PATH]"},
        Help{{"publish", "--help"}, "usage: crv publish [OPTIONS] PAPER.html\n"},
        Help{{"help", "get"}, "usage: crv get [OPTIONS] FILE\n"}, Help{{"--version"}, "crv 0."},
        Help{{"completion", "bash"}, "# bash completion for crv"}}) {
    SCOPED_TRACE(h.args[0]);
    RunResult r = RunProcess(kCrv, h.args, work_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(h.starts, 0), 0u) << r.out;
  }
}

TEST_F(CliTest, FindsClientJsonInTheWorkingDirectoryThenTheConfigHome) {
  TempDir home;
  WriteClientJson(home.path() + "/.config/crv", server_->Origin(), server_->token());
  // XDG_CONFIG_HOME is set but empty, so the lookup has to go on to .config under HOME. The
  // working directory has no client.json yet.
  RunResult from_home = RunProcess(kCrv, {"subjects"}, work_.path(),
                                   {{"HOME", home.path()}, {"XDG_CONFIG_HOME", ""}});
  EXPECT_EQ(from_home.status, 0) << from_home.err;
  // A client.json in the working directory wins; this one points at a closed port.
  WriteClientJson(work_.path(), "http://127.0.0.1:" + std::to_string(FreePort()), "x", 5);
  RunResult from_cwd = RunProcess(kCrv, {"subjects"}, work_.path(), {{"HOME", home.path()}});
  EXPECT_EQ(from_cwd.status, 3) << from_cwd.err;
}

// A one-request-at-a-time HTTP server whose answers the test chooses, for the cases the
// real server never produces: tampered downloads and silence.
// One canned answer of the fake server: a status and a JSON body.
struct Answer {
  // Implicit on purpose, so a table of answers can give a plain string where the status is 200.
  Answer(std::string b) : body(std::move(b)) {}  // NOLINT: a plain body is a 200 answer
  Answer(int s, std::string b) : status(s), body(std::move(b)) {}
  int status = 200;
  std::string body;
};

// Answers requests from one background thread, looking up the request's target in a table that is
// fixed at construction. `requests_` is shared with the test's thread and guarded by `mu_`;
// `stop_` is atomic because the destructor sets it while serve() reads it.
class FakeServer {
 public:
  explicit FakeServer(std::map<std::string, Answer> answers, bool silent = false)
      : answers_(std::move(answers)), silent_(silent) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and getsockname reads it back.
    // Parallel test runs therefore do not collide.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 8);
    // Started last: the socket already listens and the other members are ready, so a client may
    // connect as soon as url() can be called.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    // The order matters. The flag is set before shutdown wakes the thread, so the loop sees it;
    // the descriptor is closed after the join, because serve() could otherwise poll a closed
    // number or one the process has reused.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // "METHOD target" of every request so far.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms limit lets the loop notice `stop_` even if no event arrives. Timeouts and
      // interrupted calls both simply go round again.
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      // Reads up to the blank line that ends the headers. The answer depends on the request line
      // alone, so the body is not waited for.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // Holds the accepted connection open without a byte of answer until the destructor runs, so
      // only the client's own time limit can end the exchange.
      if (silent_) {
        while (!stop_) std::this_thread::sleep_for(20ms);
        close(c);
        continue;
      }
      const std::string method = request.substr(0, request.find(' '));
      // From "GET /api/papers HTTP/1.1" this leaves "/api/papers". A query string stays part of
      // the target, so "/api/papers/check" and the same path with "?publication_id=" need separate
      // entries in the table.
      std::string target = request.substr(request.find(' ') + 1);
      target = target.substr(0, target.find(' '));
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Recorded before the answer is sent, so a request is already in the list when the client
        // has its answer.
        requests_.push_back(method + " " + target);
      }
      auto it = answers_.find(target);
      // A target missing from the table gets a 404 with an `error` text, which the client handles
      // as an ordinary refusal and not as a broken connection.
      const Answer answer =
          it == answers_.end() ? Answer(404, "{\"error\":\"Endpoint not found\"}\n") : it->second;
      const std::string& body = answer.body;
      // The exact length and the close tell the client where the answer ends; each request comes
      // on a new connection.
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                         " X\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n";
      std::string all = head + body;
      send(c, all.data(), all.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  std::map<std::string, Answer> answers_;
  bool silent_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(CliTest, GetRefusesBytesThatDoNotMatchTheDigest) {
  const std::string paper_bytes = "<!DOCTYPE html><p>真</p>";
  const std::string digest = crypto::Sha256Hex(paper_bytes);
  // The name carries the first six digits of the digest, while the paper list states it in full;
  // both agree with the genuine bytes.
  const std::string name = "250101-001-" + digest.substr(0, 6) + ".html";
  const std::string list = "{\"errors\":[],\"papers\":[{\"file\":\"/crv/" + name +
                           "\",\"sha256\":\"" + digest + "\"}],\"valid\":true}\n";
  struct Case {
    std::string served;
    int status;
  };
  // The second case adds a single space to the genuine bytes. The answer is still a 200, so the
  // digest is the one thing that can give the change away.
  for (const Case& c : {Case{paper_bytes, 0}, Case{paper_bytes + " ", 1}}) {
    FakeServer fake({{"/api/papers", list}, {"/raw/" + name, c.served}});
    const std::string client = WriteClientJson(work_.path(), fake.url(), "t", 5, "fake.json");
    // Removes what the first case downloaded. Otherwise the last check would find the old file,
    // and get might refuse because its output already exists.
    std::filesystem::remove(work_ / "got.html");
    RunResult r =
        RunProcess(kCrv, {"--client", client, "get", name, "-o", work_ / "got.html"}, work_.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(work_ / "got.html"), paper_bytes);
    } else {
      EXPECT_NE(r.err.find("does not match its digest"), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(work_ / "got.html"));
    }
  }
}

// Answers the client must not take for what it asked: a check answer without its issues,
// and a publish answered by a redirect or by a 2xx that carries an error.
TEST_F(CliTest, MalformedOrMisleadingAnswersAreRefusals) {
  WriteFile(work_ / "p.html", "<!DOCTYPE html><p>x</p>");
  const std::string id(32, 'a');
  // An open session as the server would describe it: no files staged yet and an expiry far ahead,
  // so nothing in it gives the client a reason to prepare another.
  const std::string session =
      "{\"attachments\":[],\"expires_at\":\"2099-01-01T00:00:00+08:00\",\"id\":\"" + id +
      "\",\"prefix\":\"990101-001\",\"state\":\"ready\"}\n";
  const std::string moved = "{\"error\":\"moved\"}\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, Answer> answers;
  };
  // The 307 is outside 2xx and becomes a refusal in Api::Json. The 202 gets through there, since
  // its body is a JSON object, so the publish command itself has to notice that the answer holds
  // no result.
  const Case cases[] = {
      {"check answer without errors",
       {"check", "p.html"},
       {{"/api/papers/check", Answer("{\"valid\":false}\n")}}},
      {"publish answered by a redirect",
       {"publish", "p.html"},
       {{"/api/papers/check", Answer("{\"errors\":[],\"valid\":true}\n")},
        {"/api/publications", Answer(201, session)},
        {"/api/papers/check?publication_id=" + id, Answer("{\"errors\":[],\"valid\":true}\n")},
        {"/api/publications/" + id + "/paper", Answer(307, moved)}}},
      {"publish answered by a 2xx without a result",
       {"publish", "p.html"},
       {{"/api/papers/check", Answer("{\"errors\":[],\"valid\":true}\n")},
        {"/api/publications", Answer(201, session)},
        {"/api/papers/check?publication_id=" + id, Answer("{\"errors\":[],\"valid\":true}\n")},
        {"/api/publications/" + id + "/paper", Answer(202, moved)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A publish case can leave an open publication in the state file, and the next case would then
    // try to resume it instead of starting from nothing.
    std::filesystem::remove(work_ / ".crv-state.json");
    FakeServer fake(c.answers);
    const std::string client = WriteClientJson(work_.path(), fake.url(), "t", 5, "fake.json");
    std::vector<std::string> args = {"--client", client};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunProcess(kCrv, args, work_.path());
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    // A crash under the sanitizers also ends with status 1; its report tells it apart.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    // No "published" may appear on standard output, whatever the exit status: a reader or script
    // must not take such a run for a success.
    EXPECT_EQ(r.out.find("published"), std::string::npos) << r.out;
  }
}

// When the server refuses the request that would tell whether a paper is published or its
// publication still open, the run stops: preparing anew could publish the paper twice.
TEST_F(CliTest, ARefusedLookupStopsThePublishRun) {
  WriteFile(work_ / "p.html", paper("查询被拒"));
  RunResult first = crv({"publish", "p.html"});
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  const std::string id(
      record("p.html").Find("published")->as_array()[0].Find("publication_id")->StringOr(""));
  // A 503 becomes kInternal and so exit status 1. The run is expected to end as a refusal, not as
  // the network failure that the word "unavailable" suggests.
  const Answer unavailable(
      503, "{\"error\":\"Storage unavailable; inspect publication status before retrying\"}\n");

  struct Case {
    const char* name;
    bool forget_entry;  // the record lacks the published entry: the run asks for the session
  };
  // The order matters because the second case edits the record for good. With the published entry
  // present the run asks for the paper list; with it erased and the same id put back as open, it
  // asks for that publication's status.
  for (const Case& c :
       {Case{"paper list refused", false}, Case{"publication status refused", true}}) {
    SCOPED_TRACE(c.name);
    if (c.forget_entry) {
      editRecord("p.html", [&id](json::Object& r) {
        r.erase("published");
        r["open"] = json::Object{{"publication_id", id}};
      });
    }
    // The check is answered as valid, so the refused lookup is what stops the run.
    FakeServer fake({{"/api/papers", unavailable},
                     {"/api/papers/check", Answer("{\"errors\":[],\"valid\":true}\n")},
                     {"/api/publications/" + id, unavailable}});
    const std::string client = WriteClientJson(work_.path(), fake.url(), "t", 5, "fake.json");
    RunResult r = RunProcess(kCrv, {"--client", client, "publish", "p.html"}, work_.path());
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_NE(r.err.find("Storage unavailable"), std::string::npos) << r.err;
    for (const std::string& request : fake.requests()) {
      // The recorded text starts with the method, so the GET for the publication's status does not
      // match. A POST here would mean that a new publication was prepared or the paper sent.
      EXPECT_NE(request.rfind("POST /api/publications", 0), 0u) << request;
    }
  }
}

TEST_F(CliTest, TimeoutEndsASilentExchange) {
  FakeServer silent({}, /*silent=*/true);
  // The 1 is the client's time limit in seconds, as the message checked below shows.
  const std::string client = WriteClientJson(work_.path(), silent.url(), "t", 1, "silent.json");
  auto start = std::chrono::steady_clock::now();
  // The 20 s bound is for the case that the client's own limit fails. The run should end after
  // about 1 s; the 10 s checked below leave room for a slow machine and still tell the two limits
  // apart.
  RunResult r = RunProcess(kCrv, {"--client", client, "subjects"}, work_.path(), {}, 20s);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("timed out after 1 s"), std::string::npos) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace crv::client::test_support
