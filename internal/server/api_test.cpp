// The read, page and publication handlers over a real store in a temporary directory.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/text/text.h"
#include "internal/server/handlers.h"
#include "internal/server/paper_fixture.h"
#include "internal/store/testmode.h"

namespace crv::server {
namespace {

namespace fs = std::filesystem;
using testing::cite;
using testing::FilePart;
using testing::multipartBody;
using testing::PaperFields;
using testing::paperHTML;

// When the body is not JSON or has no `error` member, the text returned contains the raw body, so
// a failed comparison prints what the handler really sent and no null member is followed.
std::string errorOf(const http::ResponseWriter& w) {
  Result<json::Value> v = json::Parse(w.body());
  if (!v.ok() || v->Find("error") == nullptr) return "<no error body: " + w.body() + ">";
  return v->Find("error")->as_string();
}

// A body that does not parse is recorded as a failure and replaced by a default value, so the
// caller goes on. Members looked up in that value may then be missing, which is why the printed
// body is the first thing to read when a test fails here.
json::Value jsonOf(const http::ResponseWriter& w) {
  Result<json::Value> v = json::Parse(w.body());
  EXPECT_TRUE(v.ok()) << w.body();
  return v.ok() ? *v : json::Value();
}

// The "file" members of the entries in a list answer.
std::vector<std::string> files(const json::Value& answer, const char* member) {
  std::vector<std::string> out;
  const json::Value* list = answer.Find(member);
  // A missing list gives one placeholder name and not an empty vector. Cases that expect no
  // papers, such as `cadence=weekly`, would otherwise pass on an answer that has no list at all.
  if (list == nullptr || !list->is_array()) return {"<no " + std::string(member) + ">"};
  for (const json::Value& e : list->as_array()) out.emplace_back(e.Find("file")->as_string());
  return out;
}

// Sets up a server, a store and the page UI over one temporary directory, then calls the GET and
// POST handlers directly with requests built by hand. Each call returns its own ResponseWriter,
// from which the tests read status, headers and body; state carries over between calls through the
// store alone, or through its clock where a test moves it.
class ApiTest : public ::testing::Test {
 protected:
  // Each ASSERT returns from SetUp at once, leaving the later members unset; TearDown must cope
  // with that. The store comes up on an empty `data` directory below `dir`, and some tests look
  // into that directory by path.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "crv-api-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    auto srv = Server::New("127.0.0.1:0", "http://kb.test", dir + "/frame",
                           crypto::Sha256Hex(std::string(40, 'a')), "");
    ASSERT_TRUE(srv.ok()) << srv.message();
    server = std::move(srv).value();
    auto st = store::Store::New(dir + "/data", store::suiteOptions());
    ASSERT_TRUE(st.ok()) << st.message();
    storage = std::move(st).value();
    auto u = web::UI::New("");
    ASSERT_TRUE(u.ok()) << u.message();
    ui.emplace(std::move(u).value());
  }
  // The pointers are tested because SetUp may have stopped early. The store is closed before its
  // directory is removed, and the error_code overload keeps a failed removal from throwing out of
  // TearDown.
  void TearDown() override {
    if (storage) (void)storage->Close();
    if (server) (void)server->Close();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Built anew for each request, because a test may put another store into `storage` between two
  // requests.
  Services services() { return Services{*storage, *ui, *server}; }

  // Splits the target at the first `?`. The path is unescaped here, while the query is passed on
  // still encoded, so the handler can split it at `&` before decoding: in
  // `subject=A%26B&type=textbook` the first ampersand belongs to the value. Passing HEAD as the
  // method sends it through the same handler as GET.
  http::ResponseWriter get(const std::string& target, const std::string& method = "GET") {
    http::Request r;
    r.method = method;
    r.target = target;
    size_t q = target.find('?');
    // Without a `?`, `q` is npos and the whole target is the path.
    r.path = text::UnescapePath(target.substr(0, q)).value();
    if (q != std::string::npos) r.raw_query = target.substr(q + 1);
    http::ResponseWriter w;
    serveGet(services(), w, r);
    return w;
  }

  // Takes the target apart as get() does, and states the body's exact size as the content length.
  // The content type is the caller's choice, so that wrong types can be sent as well.
  http::ResponseWriter post(const std::string& target, const std::string& content_type,
                            const std::string& body) {
    http::Request r;
    r.method = "POST";
    r.target = target;
    size_t q = target.find('?');
    r.path = text::UnescapePath(target.substr(0, q)).value();
    if (q != std::string::npos) r.raw_query = target.substr(q + 1);
    r.headers.Add("Content-Type", content_type);
    r.content_length = body.size();
    r.body = http::BodyReader::FromString(body);
    http::ResponseWriter w;
    servePost(services(), w, r);
    return w;
  }

  // The boundary named in the header must be the one that divides the body, or a multipart parser
  // would find no parts in it.
  http::ResponseWriter postFiles(const std::string& target, const std::vector<FilePart>& parts) {
    return post(target, std::string("multipart/form-data; boundary=") + testing::kBoundary,
                multipartBody(parts));
  }

  // The upload is named after the hash of its own bytes, as the handlers require: a paper sent as
  // `x.html` is refused with "Upload name must match complete SHA-256".
  static FilePart paperPart(const std::string& html) {
    return FilePart{"paper", store::Hash(html) + ".html", html};
  }

  // Publishes directly; returns the published name (without "/crv/").
  std::string publish(const std::string& html) {
    http::ResponseWriter w = postFiles("/api/papers", {paperPart(html)});
    // The streamed part runs only when the expectation fails. It then sends the same paper to the
    // check route, whose answer lists the errors found.
    EXPECT_EQ(w.status(), 201) << w.body() << " check: "
                               << postFiles("/api/papers/check", {paperPart(html)}).body();
    json::Value answer = jsonOf(w);
    const json::Value* entry = answer.Find("entry");
    // Cuts the five characters of `/crv/` from the entry. An answer without an entry gives an
    // empty name, which callers assert against before they use it.
    return entry == nullptr ? "" : entry->as_string().substr(5);
  }

  std::string dir;
  std::unique_ptr<Server> server;
  std::unique_ptr<store::Store> storage;
  std::optional<web::UI> ui;
};

TEST_F(ApiTest, EmptyCorpus) {
  http::ResponseWriter papers = get("/api/papers");
  EXPECT_EQ(papers.status(), 200);
  EXPECT_EQ(papers.sent_headers().Get("Content-Type"), "application/json; charset=utf-8");
  // The body is compared whole, which also fixes the order of the keys and the closing newline. A
  // corpus with no papers counts as valid.
  EXPECT_EQ(papers.body(), "{\"errors\":[],\"papers\":[],\"valid\":true}\n");
  EXPECT_EQ(get("/api/subjects").body(), "{\"errors\":[],\"subjects\":[],\"valid\":true}\n");
  http::ResponseWriter home = get("/");
  EXPECT_EQ(home.status(), 200);
  EXPECT_NE(home.body().find("<h1>Corvanth</h1><h2>分类</h2><ul></ul>"), std::string::npos);
  EXPECT_NE(home.body().find("<title>Corvanth</title>"), std::string::npos);
}

// A corpus of four papers: A is cited by B (strong, medium twice) and by the newsletter C
// (weak); D stands alone.
class CorpusTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // An ASSERT that fails in the base SetUp leaves only that function, so without this check
    // publishing would go ahead on a store that may be null.
    if (HasFatalFailure()) return;
    // The title is written with entities. The JSON answers are expected to give it decoded, as
    // `Alpha <1>`, and the pages to escape it again. The `claim` id is what the strong citation in
    // Beta points at.
    a_html = paperHTML({.title = "Alpha &lt;1&gt;",
                        .abstract_html = "<p id=\"claim\">Claim.</p>",
                        .conclusion_html = "<p>The transformer works.</p>"});
    a = publish(a_html);
    // A citation carries the published name and the hash of its target, so Alpha has to be
    // published before the papers that cite it.
    const std::string a_sha = store::Hash(a_html);
    // The three citations sit in different sections: strong in the abstract, medium in the
    // conclusion and in the argument. This gives the backlinks test two entries that differ in
    // their section alone.
    b = publish(
        paperHTML({.title = "Beta",
                   .subject = "A&amp;B",
                   .type = "textbook",
                   .abstract_html = "<p>" + cite(a, a_sha, "strong", "the claim", "claim") + "</p>",
                   .conclusion_html = "<p>" + cite(a, a_sha, "medium", "again") + "</p>",
                   .argument_html = "<p>" + cite(a, a_sha, "medium", "once more") + "</p>"}));
    // A daily newsletter covers one day, so the start and end of its period are equal. It names no
    // subject and falls under the one paperHTML supplies, as Alpha does.
    c = publish(paperHTML({.title = "Gamma daily",
                           .type = "newsletter",
                           .cadence = "daily",
                           .period_start = "2026-12-14",
                           .period_end = "2026-12-14",
                           .abstract_html = "<p>" + cite(a, a_sha, "weak", "see") + "</p>"}));
    d = publish(paperHTML({.title = "Delta", .subject = "物理"}));
    // publish() gives an empty name when it fails, so this stops the test before such a name is
    // built into a path or an expected list.
    ASSERT_FALSE(a.empty() || b.empty() || c.empty() || d.empty());
  }
  static std::string crv(const std::string& name) { return "/crv/" + name; }

  std::string a_html, a, b, c, d;
};

TEST_F(CorpusTest, ListsAndFilters) {
  // The list is newest first, the reverse of the order in which SetUp published.
  EXPECT_EQ(files(jsonOf(get("/api/papers")), "papers"),
            (std::vector<std::string>{crv(d), crv(c), crv(b), crv(a)}));
  // Filters combine, so a paper must meet each one given: Beta is a textbook under A&B, and asking
  // for A&B with `type=paper` finds nothing. The subject is decoded and trimmed before it is
  // compared, which is why the value with `%20` at both ends still finds Gamma and Alpha.
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"type=textbook", {crv(b)}},
      {"cadence=daily", {crv(c)}},
      {"cadence=weekly", {}},
      {"subject=%20%E6%95%B0%E5%AD%A6%20", {crv(c), crv(a)}},
      {"subject=%E7%89%A9%E7%90%86", {crv(d)}},
      {"subject=A%26B&type=textbook", {crv(b)}},
      {"subject=A%26B&type=paper", {}},
  };
  // Inside the loop `c` is the case and hides the fixture's paper of that name; the expected lists
  // above were built while `c` still meant the paper.
  for (const Case& c : cases) {
    EXPECT_EQ(files(jsonOf(get(std::string("/api/papers?") + c.query)), "papers"), c.want)
        << c.query;
  }
}

TEST_F(CorpusTest, PaperEntry) {
  // Both filters are needed to leave Alpha alone: Gamma shares its subject but is a newsletter,
  // and Delta is a paper under another subject.
  json::Value list = jsonOf(get("/api/papers?type=paper&subject=%E6%95%B0%E5%AD%A6"));
  // The size is asserted before the first entry is taken, since indexing an empty array is
  // undefined. `entry` refers into `list`, which therefore has to stay alive to the end of the
  // test.
  ASSERT_EQ(list.Find("papers")->as_array().size(), 1u);
  const json::Value& entry = list.Find("papers")->as_array()[0];
  EXPECT_EQ(entry.Find("file")->as_string(), crv(a));
  EXPECT_EQ(entry.Find("sha256")->as_string(), store::Hash(a_html));
  EXPECT_EQ(entry.Find("title")->as_string(), "Alpha <1>");
  EXPECT_NE(entry.Find("abstract")->as_string().find("Claim."), std::string::npos);
  EXPECT_TRUE(entry.Find("published_at")->as_string().ends_with("+08:00"));
  // The fallback of -1 turns a value that is not an integer into an ordinary mismatch.
  EXPECT_EQ(entry.Find("format_version")->AsInt().value_or(-1), 3);
  EXPECT_TRUE(entry.Find("review")->is_object());
}

TEST_F(CorpusTest, Search) {
  // Matching ignores case: TRANSFORMER finds the lower-case word in Alpha's conclusion. A type
  // filter narrows the matches, so the same word among textbooks finds nothing. The last query
  // keeps its leading space and matches because `works` follows a space in the text.
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"q=TRANSFORMER", {crv(a)}}, {"q=transformer&type=textbook", {}},
      {"q=beta", {crv(b)}},      // the title section
      {"q=data-section", {}},    // markup is not searched
      {"q=viewport", {}},        // nor the head
      {"q=%20works", {crv(a)}},  // q is not trimmed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files(jsonOf(get(std::string("/api/search?") + c.query)), "matches"), c.want)
        << c.query;
  }
}

TEST_F(CorpusTest, QueryAndFilterErrors) {
  // The two subjects lie on either side of the length limit, which counts characters and not
  // bytes: 80 characters of three bytes each are 240 bytes and pass, while one more letter is
  // refused.
  std::string subject80, subject81;
  for (int i = 0; i < 80; ++i) subject80 += "%E6%95%B0";
  subject81 = subject80 + "a";
  // The message tells which check refused the request. A parameter the route does not know, or one
  // given twice, is a query error, while a known parameter with a bad value is a filter error. A
  // backlinks path whose name is empty, unknown or has a further segment in front is answered as a
  // missing paper.
  struct Case {
    std::string target;
    int status;
    std::string message;
  } cases[] = {
      {"/api/papers?type=report", 400, "Invalid search or filter"},
      {"/api/papers?cadence=monthly", 400, "Invalid search or filter"},
      {"/api/papers?subject=", 400, "Invalid search or filter"},
      {"/api/papers?subject=%20", 400, "Invalid search or filter"},
      {"/api/papers?subject=" + subject81, 400, "Invalid search or filter"},
      {"/api/papers?subject=a%2Fb", 400, "Invalid search or filter"},
      {"/api/papers?subject=a%5Cb", 400, "Invalid search or filter"},
      {"/api/papers?subject=..", 400, "Invalid search or filter"},
      {"/api/papers?subject=a%E2%80%8Bb", 400, "Invalid search or filter"},  // zero-width space
      {"/api/papers?subject=%EE%80%80", 400, "Invalid search or filter"},    // private use
      {"/api/papers?q=x", 400, "Unknown or duplicate query parameter"},
      {"/api/papers?type=paper&type=paper", 400, "Unknown or duplicate query parameter"},
      {"/api/papers?a;b", 400, "Invalid query"},
      {"/api/search", 400, "Invalid search or filter"},
      {"/api/search?q=", 400, "Invalid search or filter"},
      {"/api/search?q=x&type=report", 400, "Invalid search or filter"},
      {"/api/subjects?x=1", 400, "Unknown or duplicate query parameter"},
      {"/api/papers/" + a + "/backlinks?strength=STRONG", 400, "Invalid citation strength"},
      {"/api/papers/" + a + "/backlinks?q=x", 400, "Unknown or duplicate query parameter"},
      {"/api/papers/nope.html/backlinks", 404, "Paper not found"},
      {"/api/papers//backlinks", 404, "Paper not found"},
      {"/api/papers/backlinks", 404, "Paper not found"},
      {"/api/papers/a/" + a + "/backlinks", 404, "Paper not found"},
  };
  for (const Case& c : cases) {
    http::ResponseWriter w = get(c.target);
    EXPECT_EQ(w.status(), c.status) << c.target;
    EXPECT_EQ(errorOf(w), c.message) << c.target;
  }
  // The longest allowed subject is accepted although no paper has it; a filter that matches
  // nothing is not an error.
  EXPECT_EQ(get("/api/papers?subject=" + subject80).status(), 200);
}

TEST_F(CorpusTest, BacklinksSortedByStrengthSourceAndSection) {
  json::Value all = jsonOf(get("/api/papers/" + a + "/backlinks"));
  EXPECT_EQ(all.Find("file")->as_string(), crv(a));
  EXPECT_TRUE(all.Find("valid")->as_bool());
  // Strength, source and section are joined into one string per citation, so one comparison checks
  // the entries and their order together.
  std::vector<std::string> got;
  for (const json::Value& e : all.Find("citations")->as_array()) {
    got.push_back(e.Find("strength")->as_string() + " " + e.Find("source")->as_string() + " " +
                  e.Find("section")->as_string());
  }
  // Strength comes first, in the order strong, medium, weak and not by alphabet. Beta's two medium
  // citations tie on the source as well, so the section decides, and argument comes before
  // conclusion.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "strong " + crv(b) + " abstract", "medium " + crv(b) + " argument",
                     "medium " + crv(b) + " conclusion", "weak " + crv(c) + " abstract"}));
  const json::Value& first = all.Find("citations")->as_array()[0];
  // Nine members are strength, source and section, used above, and the six checked below; a member
  // added to the answer makes this fail.
  EXPECT_EQ(first.as_object().size(), 9u);
  EXPECT_EQ(first.Find("target")->as_string(), crv(a));
  EXPECT_EQ(first.Find("fragment")->as_string(), "claim");
  EXPECT_EQ(first.Find("label")->as_string(), "the claim");
  EXPECT_EQ(first.Find("kind")->as_string(), "paper");
  EXPECT_EQ(first.Find("source_title")->as_string(), "Beta");
  EXPECT_EQ(first.Find("target_title")->as_string(), "Alpha <1>");

  json::Value medium = jsonOf(get("/api/papers/" + a + "/backlinks?strength=medium"));
  EXPECT_EQ(medium.Find("citations")->as_array().size(), 2u);
  // A paper that nobody cites has an empty list and is not an error.
  EXPECT_EQ(jsonOf(get("/api/papers/" + d + "/backlinks")).Find("citations")->as_array().size(),
            0u);
}

TEST_F(CorpusTest, SubjectsAndHomePage) {
  EXPECT_EQ(
      get("/api/subjects").body(),
      "{\"errors\":[],\"subjects\":[{\"count\":1,\"subject\":\"A\\u0026B\"},"
      "{\"count\":2,\"subject\":\"数学\"},{\"count\":1,\"subject\":\"物理\"}],\"valid\":true}\n");
  http::ResponseWriter home = get("/");
  EXPECT_NE(home.body().find("<ul><li><a href=\"/subjects/A&B\">A&amp;B</a></li>"
                             "<li><a href=\"/subjects/%E6%95%B0%E5%AD%A6\">数学</a></li>"
                             "<li><a href=\"/subjects/%E7%89%A9%E7%90%86\">物理</a></li></ul>"),
            std::string::npos)
      << home.body();
  // The policy must carry a nonce, which is why this page depends on the random source;
  // RandomFailureAbandonsPages covers what happens when that source fails.
  EXPECT_NE(home.sent_headers().Get("Content-Security-Policy").find("'nonce-"), std::string::npos);
  EXPECT_EQ(get("/?x=1").status(), 400);
}

TEST_F(CorpusTest, SubjectPages) {
  const std::string math = "/subjects/%E6%95%B0%E5%AD%A6";
  http::ResponseWriter recent = get(math);
  ASSERT_EQ(recent.status(), 200) << recent.body();
  // The same list is expected from several routes below. Gamma comes before Alpha because it was
  // published later, and the title Alpha was given with entities is escaped again for the page.
  const std::string list = "<ul class=\"crv-title-list\"><li><a href=\"/" + c +
                           "\">Gamma daily</a></li><li><a href=\"/" + a +
                           "\">Alpha &lt;1&gt;</a></li></ul>";
  EXPECT_NE(
      recent.body().find(
          "<h1>数学</h1><nav><a href=\"/subjects/%E6%95%B0%E5%AD%A6/recent\">recent</a> · "
          "<a href=\"/subjects/%E6%95%B0%E5%AD%A6/new\">new</a> · <span aria-disabled=\"true\">"
          "search（暂不支持）</span></nav>" +
          list),
      std::string::npos)
      << recent.body();
  EXPECT_NE(recent.body().find("<title>数学</title>"), std::string::npos);
  // The page without a suffix and the one ending in /recent show the same list.
  EXPECT_NE(get(math + "/recent").body().find(list), std::string::npos);
  EXPECT_NE(get(math + "/new").body().find(list), std::string::npos);  // all published today

  // Tomorrow, nothing is new.
  storage->Now = [] { return timefmt::Now() + std::chrono::hours(24); };
  // The store's clock now runs 24 hours ahead, so the papers no longer count as published today
  // and /new is empty. The plain page is not bound to the day and still lists them.
  EXPECT_NE(get(math + "/new").body().find("<ul class=\"crv-title-list\"></ul>"),
            std::string::npos);
  EXPECT_NE(get(math).body().find(list), std::string::npos);

  // An unknown or empty last segment after a known subject is a missing page, while one more
  // segment after `new` makes the category itself unknown. Unlike the list filter, the path is
  // compared as it stands, so a leading space finds no category.
  struct Case {
    std::string target;
    int status;
    std::string message;
  } cases[] = {
      {math + "/old", 404, "Page not found"},
      {math + "/", 404, "Page not found"},
      {math + "/new/x", 404, "Category not found"},
      {"/subjects/", 404, "Category not found"},
      {"/subjects/%E5%8C%96%E5%AD%A6", 404, "Category not found"},
      {"/subjects/%20%E6%95%B0%E5%AD%A6", 404, "Category not found"},  // not trimmed here
      {math + "?x=1", 400, "Unknown or duplicate query parameter"},
  };
  for (const Case& c : cases) {
    http::ResponseWriter w = get(c.target);
    EXPECT_EQ(w.status(), c.status) << c.target;
    EXPECT_EQ(errorOf(w), c.message) << c.target;
  }
}

TEST_F(CorpusTest, ReadingViewAndDownload) {
  // A paper can be read under its bare name and under /crv/; both must give the same view and the
  // same headers.
  for (const std::string& target : {"/" + a, "/crv/" + a}) {
    http::ResponseWriter w = get(target);
    ASSERT_EQ(w.status(), 200) << target << ": " << w.body();
    const http::Headers& h = w.sent_headers();
    EXPECT_EQ(h.Get("X-Corvanth-Representation"), "reading-view");
    // This is the hash of the bytes as published, not of the page being sent, which has the site's
    // stylesheet and other markup added. The Link header names the route where those original
    // bytes can be fetched.
    EXPECT_EQ(h.Get("X-Corvanth-Raw-Sha256"), store::Hash(a_html));
    EXPECT_EQ(h.Get("Link"), "</raw/" + a + ">; rel=alternate");
    EXPECT_EQ(h.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(w.body().find("data-paper=\"" + a + "\""), std::string::npos);
    EXPECT_NE(w.body().find("<link rel=\"stylesheet\" href=\"/_assets/site.css\">"),
              std::string::npos);
  }
  // A HEAD request goes through the same handler and keeps the headers of GET. Its body is empty,
  // yet Content-Length still gives the size of the paper.
  for (std::string method : {"GET", "HEAD"}) {
    http::ResponseWriter raw = get("/raw/" + a, method);
    EXPECT_EQ(raw.status(), 200);
    EXPECT_EQ(raw.body(), method == "GET" ? a_html : "");
    const http::Headers& h = raw.sent_headers();
    EXPECT_EQ(h.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(h.Get("Content-Disposition"), "attachment; filename*=UTF-8''" + a);
    // The original is sent as a download under a policy that loads nothing and lets no page frame
    // it, unlike the reading view.
    EXPECT_EQ(h.Get("Content-Security-Policy"),
              "sandbox; default-src 'none'; frame-ancestors 'none'");
    if (method == "HEAD") {
      EXPECT_EQ(h.Get("Content-Length"), std::to_string(a_html.size()));
    }
  }
  // A single segment that no route claims is looked up as a file, so `/logout` and `/favicon.ico`
  // give "File not found", while paths with further segments give "Endpoint not found". An unknown
  // query parameter is refused even when the file exists.
  struct Case {
    std::string target;
    int status;
    std::string message;
  } cases[] = {
      {"/logout", 404, "File not found"},
      {"/favicon.ico", 404, "File not found"},
      {"/crv/", 404, "File not found"},
      {"/raw/", 404, "File not found"},
      {"/raw/" + a + "x", 404, "File not found"},
      {"/api/papers/" + a, 404, "Endpoint not found"},
      {"/a/b", 404, "Endpoint not found"},
      {"/crv/a/b", 404, "Endpoint not found"},
      {"/" + a + "?x=1", 400, "Unknown or duplicate query parameter"},
      {"/raw/" + a + "?x=1", 400, "Unknown or duplicate query parameter"},
  };
  for (const Case& c : cases) {
    http::ResponseWriter w = get(c.target);
    EXPECT_EQ(w.status(), c.status) << c.target;
    EXPECT_EQ(errorOf(w), c.message) << c.target;
  }
}

// A corpus that fails verification answers every route after the snapshot with the
// failure, while publication status, which takes no snapshot, still works.
TEST_F(CorpusTest, VerificationFailure) {
  // The publication is opened while the corpus is still sound, so that its status can be asked for
  // once the corpus is damaged.
  http::ResponseWriter prepared = post("/api/publications", "application/json", "{}");
  ASSERT_EQ(prepared.status(), 201);
  const std::string id = jsonOf(prepared).Find("id")->as_string();
  const fs::path root = storage->Root();
  const fs::path paper = root / "crv" / a;
  const std::string kept = a_html;
  // Each case damages one file belonging to Alpha. Changed or missing paper bytes are an integrity
  // conflict, 409; a receipt that cannot be parsed is a storage failure, 503.
  struct Case {
    std::string what;
    std::function<void()> damage;
    int status;
    std::string message;
  } cases[] = {
      {"paper bytes changed", [&] { std::ofstream(paper, std::ios::app) << "tampered"; }, 409,
       "Published file integrity check failed"},
      {"paper removed", [&] { fs::remove(paper); }, 409, "Published file integrity check failed"},
      // A receipt that is not JSON is a plain failure: the generic storage answer, no detail.
      {"receipt not JSON",
       [&] {
         // The receipt is named after the first ten characters of the published name, with `.json`
         // added.
         std::ofstream(root / "receipts" / (a.substr(0, 10) + ".json"), std::ios::trunc) << "{";
       },
       503, "Storage unavailable; inspect publication status before retrying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Published files and receipts are read-only on disk; lift that for the damage.
    for (const fs::path& f : {paper, root / "receipts" / (a.substr(0, 10) + ".json")}) {
      // The error_code overload keeps a failed change of permissions from throwing; the damage or
      // the repair would then show the problem.
      std::error_code ec;
      fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    std::string receipt;
    {
      std::ifstream in(root / "receipts" / (a.substr(0, 10) + ".json"));
      // The receipt is read before the damage is done, because the last case overwrites it and the
      // repair below needs the old bytes. The paper needs no such copy from disk, since its bytes
      // are already in `kept`.
      receipt.assign(std::istreambuf_iterator<char>(in), {});
    }
    c.damage();
    // Alpha is the damaged paper, but the routes for Beta, the home page and a subject that does
    // not exist must fail in the same way. Verification covers the whole corpus and comes before a
    // route looks for its own paper.
    for (const std::string& target : std::vector<std::string>{
             "/api/papers", "/api/search?q=x", "/api/subjects", "/api/papers/" + a + "/backlinks",
             "/", "/" + b, "/raw/" + b, "/subjects/x"}) {
      http::ResponseWriter w = get(target);
      EXPECT_EQ(w.status(), c.status) << target;
      EXPECT_EQ(errorOf(w), c.message) << target;
    }
    // This route does not verify the corpus, so a client can still learn how its publication
    // stands.
    EXPECT_EQ(get("/api/publications/" + id).status(), 200);
    // Repair, so the next case starts from a sound corpus.
    std::ofstream(paper, std::ios::trunc) << kept;
    // Opening for writing creates a file that is missing, so the same two statements repair a
    // removed file as well as a changed one.
    std::ofstream(root / "receipts" / (a.substr(0, 10) + ".json"), std::ios::trunc) << receipt;
    // If the repair had not worked, the next case would be judged on the damage of this one, so
    // the test stops here.
    ASSERT_EQ(get("/api/papers").status(), 200) << get("/api/papers").body();
  }
}

// Once nothing on disk changes, list answers are made once and sent again: the same bytes
// as when first built, in either verification mode, and gone with the first change.
TEST_F(CorpusTest, ListAnswersOfAnUnchangedCorpusAreSentAgainUntilTheFirstChange) {
  // These cover the three list routes whose answers are kept, with and without a filter. The two
  // papers queries and the two backlinks queries differ only after the `?`, so an answer kept
  // without regard to the query would show up as a wrong body.
  const std::vector<std::string> targets = {
      "/api/papers", "/api/papers?type=textbook", "/api/search?q=transformer",
      "/api/papers/" + a + "/backlinks", "/api/papers/" + a + "/backlinks?strength=medium"};
  for (store::Verification mode :
       {store::Verification::kEveryRead, store::Verification::kOnChange}) {
    SCOPED_TRACE(mode == store::Verification::kOnChange ? "on-change" : "every read");
    // The old store is closed and destroyed before another is opened on the same directory. The
    // papers stay on disk, so each mode starts from the corpus SetUp published, with nothing kept
    // in memory from before.
    ASSERT_TRUE(storage->Close().ok());
    storage.reset();
    // Long enough for the receipts directory to settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    store::Options o;
    o.verification = mode;
    o.racy_window = std::chrono::nanoseconds(0);
    auto st = store::Store::New(dir + "/data", o);
    ASSERT_TRUE(st.ok()) << st.message();
    storage = std::move(st).value();

    // The first round collects the answers of the newly opened store; the rounds below are held
    // against these bytes.
    std::vector<std::string> first;
    for (const std::string& t : targets) {
      http::ResponseWriter w = get(t);
      ASSERT_EQ(w.status(), 200) << t;
      first.push_back(w.body());
    }
    // Whether an answer was kept or rebuilt cannot be seen from here. What is checked is that a
    // repeated request gives the same bytes, and with them the content type, which has to be set
    // for a kept answer too.
    for (std::size_t i = 0; i < targets.size(); ++i) {
      http::ResponseWriter again = get(targets[i]);
      EXPECT_EQ(again.status(), 200) << targets[i];
      EXPECT_EQ(again.sent_headers().Get("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(again.body(), first[i]) << targets[i];
    }
    // Errors are answered as ever, beside kept answers.
    EXPECT_EQ(get("/api/papers?type=x").status(), 400);
    EXPECT_EQ(get("/api/papers/nope/backlinks").status(), 404);

    const fs::path paper = fs::path(storage->Root()) / "crv" / a;
    // Published files are read-only on disk, so the owner's write permission is needed before the
    // file can be changed.
    fs::permissions(paper, fs::perms::owner_read | fs::perms::owner_write);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::ofstream(paper, std::ios::app) << "tampered";
    // Each of these targets has been answered successfully before. A kept answer sent without
    // first checking the corpus would give 200 here and hide the damage.
    for (const std::string& t : targets) {
      http::ResponseWriter w = get(t);
      EXPECT_EQ(w.status(), 409) << t;
      EXPECT_EQ(errorOf(w), "Published file integrity check failed") << t;
    }
    // Writing the original bytes back makes the corpus what it was, so the first answers must
    // return unchanged although the file itself has been written twice since.
    std::ofstream(paper, std::ios::trunc) << a_html;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(get(targets[i]).body(), first[i]) << targets[i];
    }
  }
  // The store left open by the last round, in on-change mode, takes one more paper. The list must
  // now begin with it, so the answer kept for four papers may not be used again.
  const std::string e = publish(paperHTML({.title = "Epsilon"}));
  EXPECT_EQ(files(jsonOf(get("/api/papers")), "papers"),
            (std::vector<std::string>{crv(e), crv(d), crv(c), crv(b), crv(a)}));
}

// List answers are written entry by entry without building them: each is byte for byte
// the serialisation of the paper's summary (its metadata and its own members in one order of
// keys), inside the envelope.
TEST_F(CorpusTest, ListAnswersAreTheSummariesSerialised) {
  // The records are read from the store itself, so the expected text is built from the same corpus
  // that the handlers answer from.
  auto corpus = storage->Read();
  ASSERT_TRUE(corpus.ok()) << corpus.message();
  // The map points into the records of `corpus`, which has to outlive it. Its keys carry the
  // `/crv/` prefix so that they equal the `file` members of the answers.
  std::map<std::string, const store::Record*> byPath;
  for (const store::Record& r : (*corpus)->records) byPath[crv(r.Name)] = &r;
  for (const std::string target :
       {"/api/papers", "/api/papers?type=newsletter&cadence=daily",
        "/api/papers?subject=%E6%9C%AA%E5%88%86%E7%B1%BB", "/api/papers?subject=A%26B",
        "/api/papers?type=textbook", "/api/search?q=claim", "/api/search?q=nothing-like-it"}) {
    http::ResponseWriter w = get(target);
    ASSERT_EQ(w.status(), 200) << target;
    const char* list = target.starts_with("/api/search") ? "matches" : "papers";
    json::Array entries;
    // The order of the entries is taken from the answer itself, so this test checks how they are
    // written and not which papers are chosen; ListsAndFilters covers that. A name that is not in
    // the corpus makes `at` throw.
    for (const std::string& file : files(jsonOf(w), list)) {
      entries.emplace_back(summary(*byPath.at(file)));
    }
    // The members are given here in another order than the answer has them; serialising puts the
    // keys in order, as the literal bodies in EmptyCorpus show. Targets that match no paper check
    // the envelope around an empty list.
    json::Object want{{"valid", json::Value(true)},
                      {"errors", json::Value(json::Array{})},
                      {list, json::Value(std::move(entries))}};
    Result<std::string> text = json::Answer(json::Value(std::move(want)));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(w.body(), *text) << target;
  }
}

// Page answers need a nonce; when the random source fails the connection is dropped
// without an answer, and the next request is served normally.
TEST_F(CorpusTest, RandomFailureAbandonsPages) {
  for (const std::string& target :
       std::vector<std::string>{"/", "/subjects/%E6%95%B0%E5%AD%A6", "/" + a, "/crv/" + a}) {
    // The switch stays on after the call, so it is set for this one request and cleared before the
    // checks. Left on, it would make the retry below fail as well.
    crypto::SetRandomFailureForTesting(true);
    http::ResponseWriter w = get(target);
    crypto::SetRandomFailureForTesting(false);
    EXPECT_TRUE(w.abandoned()) << target;
    EXPECT_EQ(w.body(), "") << target;
    // The same target is asked for again to show that the failure leaves nothing behind.
    EXPECT_EQ(get(target).status(), 200) << target;
  }
  // JSON and file answers need no nonce.
  crypto::SetRandomFailureForTesting(true);
  http::ResponseWriter list = get("/api/papers");
  http::ResponseWriter raw = get("/raw/" + a);
  crypto::SetRandomFailureForTesting(false);
  EXPECT_EQ(list.status(), 200);
  EXPECT_EQ(raw.status(), 200);
}

TEST_F(ApiTest, RecentShowsTwentyNewestOfASubject) {
  std::vector<std::string> names;
  // The papers are published in order from P1 to P25, so a higher number means a newer paper.
  for (int i = 1; i <= 25; ++i) {
    names.push_back(publish(paperHTML({.title = "P" + std::to_string(i), .subject = "化学"})));
    ASSERT_FALSE(names.back().empty());
  }
  const std::string page = "/subjects/%E5%8C%96%E5%AD%A6";
  // Collects the link texts of the page's list items in order. The navigation links are not inside
  // list items, so they are not picked up.
  auto titles = [&](const std::string& target) {
    http::ResponseWriter w = get(target);
    EXPECT_EQ(w.status(), 200) << target;
    std::vector<std::string> out;
    const std::string& body = w.body();
    for (size_t at = body.find("<li><a href=\"/"); at != std::string::npos;
         at = body.find("<li><a href=\"/", at + 1)) {
      // `open` is the position just after the link's opening tag, so for a link whose text is P25
      // the piece up to the closing tag is `P25`.
      size_t open = body.find('>', body.find("<a ", at)) + 1;
      out.push_back(body.substr(open, body.find("</a>", open) - open));
    }
    return out;
  };
  std::vector<std::string> newest;
  // From 25 down to 6 makes twenty titles, newest first; P1 to P5 are the ones left out.
  for (int i = 25; i >= 6; --i) newest.push_back("P" + std::to_string(i));
  EXPECT_EQ(titles(page), newest);
  EXPECT_EQ(titles(page + "/recent"), newest);
  EXPECT_EQ(titles(page + "/new").size(), 25u);  // all of today's, however many
}

// A legacy paper may leave out its subject: it is listed under the default subject and
// found with that filter; the subject page of the default subject lists it.
TEST_F(ApiTest, LegacyPaperWithoutSubject) {
  // The metadata has no subject and no format version. It does have its own `file` and `abstract`,
  // which clash with members the summary adds, and the unknown members `aardvark` and `zz`, which
  // sort before and after the others.
  const std::string legacy =
      "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta "
      "charset=\"utf-8\">\n<title>旧稿</title>\n"
      "<script type=\"application/json\" id=\"paper-metadata\">{\"type\": \"paper\", \"title\": "
      "\"旧稿\", \"keywords\": [\"历史\"], \"review\": {\"reviewer\": \"Dee\", \"result\": "
      "\"passed\", \"note\": \"ok\"}, \"file\": \"mine\", \"abstract\": "
      "\"mine\", \"aardvark\": 1, \"zz\": [true]}</script>\n</head>\n<body>\n<main>\n"
      "<section data-section=\"title\"><h1>旧稿</h1></section>\n"
      "<section data-section=\"keywords\"><p>历史</p></section>\n"
      "<section data-section=\"abstract\"><p>摘要。</p></section>\n"
      "<section data-section=\"conclusion\"><p>结论。</p></section>\n"
      "<section data-section=\"argument\"><p>论证。</p></section>\n"
      "<section data-section=\"audit\"><p>审核。</p></section>\n"
      "</main>\n</body>\n</html>\n";
  const std::string name = publish(legacy);
  ASSERT_FALSE(name.empty());
  json::Value list = jsonOf(get("/api/papers?subject=%E6%9C%AA%E5%88%86%E7%B1%BB"));
  ASSERT_EQ(list.Find("papers")->as_array().size(), 1u) << list.Find("papers");
  const json::Value& entry = list.Find("papers")->as_array()[0];
  EXPECT_EQ(entry.Find("subject")->as_string(), "未分类");
  // The metadata states no version; an entry for such a paper reports 2, while the papers made by
  // paperHTML report 3.
  EXPECT_EQ(entry.Find("format_version")->AsInt().value_or(-1), 2);
  // Members of the summary's own replace metadata members of the same name, in place.
  EXPECT_EQ(entry.Find("file")->as_string(), "/crv/" + name);
  EXPECT_NE(entry.Find("abstract")->as_string(), "mine");
  auto corpus = storage->Read();
  ASSERT_TRUE(corpus.ok() && (*corpus)->records.size() == 1u);
  // The whole answer is compared with the serialised summary, so the unknown members have to
  // appear, and in their sorted places, and each replaced member may appear only once.
  EXPECT_EQ(
      get("/api/papers").body(),
      *json::Answer(json::Value(json::Object{
          {"valid", json::Value(true)},
          {"errors", json::Value(json::Array{})},
          {"papers", json::Value(json::Array{json::Value(summary((*corpus)->records[0]))})}})));
  EXPECT_EQ(get("/api/subjects").body(),
            "{\"errors\":[],\"subjects\":[{\"count\":1,\"subject\":\"未分类\"}],\"valid\":true}\n");
  EXPECT_NE(get("/subjects/%E6%9C%AA%E5%88%86%E7%B1%BB").body().find("旧稿"), std::string::npos);
}

TEST_F(ApiTest, PublicationStatus) {
  // Spaces around and inside the braces are allowed; the body is still an empty JSON object.
  http::ResponseWriter prepared = post("/api/publications", "application/json", " { } ");
  ASSERT_EQ(prepared.status(), 201) << prepared.body();
  json::Value session = jsonOf(prepared);
  EXPECT_EQ(session.Find("state")->as_string(), "ready");
  EXPECT_TRUE(session.Find("attachments")->as_array().empty());
  const std::string id = session.Find("id")->as_string();
  http::ResponseWriter status = get("/api/publications/" + id);
  EXPECT_EQ(status.status(), 200);
  // Asking for the status gives the very bytes that preparing gave, so a client can handle both
  // answers alike.
  EXPECT_EQ(status.body(), prepared.body());
  EXPECT_EQ(errorOf(get("/api/publications/" + id + "?x=1")),
            "Unknown or duplicate query parameter");
  // An id that does not have the form of an id is answered as an unknown publication, not as a bad
  // request.
  http::ResponseWriter malformed = get("/api/publications/XYZ");
  EXPECT_EQ(malformed.status(), 404);
  EXPECT_EQ(errorOf(malformed), "Publication not found");
}

TEST_F(ApiTest, PrepareBodyRules) {
  // The case with `?x=1` also has a wrong content type and a wrong body, yet it gets the query
  // error, so the query is checked first. `application/jsonx` is refused, so the type is compared
  // as a whole and not by its beginning. A second value after the first, as in `{}{}`, is refused
  // too.
  struct Case {
    std::string target, content_type, body;
    int status;
    std::string message;
  } cases[] = {
      {"/api/publications", "application/json", "{\"a\":1}", 400, "Expected empty JSON object"},
      {"/api/publications", "application/json", "null", 400, "Expected empty JSON object"},
      {"/api/publications", "application/json", "[]", 400, "Expected empty JSON object"},
      {"/api/publications", "application/json", "{}{}", 400, "Expected empty JSON object"},
      {"/api/publications", "application/json", "", 400, "Expected empty JSON object"},
      {"/api/publications", "application/json", "{" + std::string(1100, ' ') + "}", 400,
       "Expected empty JSON object"},
      {"/api/publications", "text/plain", "{}", 415, "Expected JSON object"},
      {"/api/publications", "application/jsonx", "{}", 415, "Expected JSON object"},
      {"/api/publications?x=1", "text/plain", "null", 400, "Unknown or duplicate query parameter"},
      {"/api/publications/", "application/json", "{}", 404, "Endpoint not found"},
      {"/api/publications/abc", "application/json", "{}", 404, "Endpoint not found"},
      {"/api/publications/abc/paper/x", "application/json", "{}", 404, "Endpoint not found"},
      {"/api/publications/abc/other", "application/json", "{}", 404, "Endpoint not found"},
      {"/api/other", "application/json", "{}", 404, "Endpoint not found"},
  };
  for (const Case& c : cases) {
    http::ResponseWriter w = post(c.target, c.content_type, c.body);
    EXPECT_EQ(w.status(), c.status) << c.target << " " << c.body;
    EXPECT_EQ(errorOf(w), c.message) << c.target << " " << c.body;
  }
  // The content type is matched without regard to case, and a charset parameter does not matter.
  EXPECT_EQ(post("/api/publications", "Application/JSON; charset=utf-8", "{}").status(), 201);
  // This body has 1002 bytes and passes, while the one of 1102 bytes above is refused although it
  // too is an empty object; the size limit lies between the two.
  EXPECT_EQ(
      post("/api/publications", "application/json", "{" + std::string(1000, ' ') + "}").status(),
      201);
}

TEST_F(ApiTest, CheckAnswers) {
  // A paper whose review is still pending parses well but may not be published. The check itself
  // succeeds, so the status is 200 and the finding is in the body.
  const std::string pending = paperHTML({.review_result = "pending"});
  http::ResponseWriter w = postFiles("/api/papers/check", {paperPart(pending)});
  ASSERT_EQ(w.status(), 200) << w.body();
  json::Value answer = jsonOf(w);
  EXPECT_FALSE(answer.Find("valid")->as_bool());
  EXPECT_EQ(answer.Find("sha256")->as_string(), store::Hash(pending));
  ASSERT_FALSE(answer.Find("errors")->as_array().empty());
  EXPECT_EQ(answer.Find("errors")->as_array()[0].Find("code")->as_string(), "review_pending");
  // Found at position 0 means that the body starts with this text, which fixes the order of the
  // first keys.
  EXPECT_EQ(w.body().find("{\"citations\":[],\"errors\":["), 0u) << w.body();

  const std::string broken = "<p>not a paper</p>";
  // Markup that cannot be read as a paper gives a single `html` error and no citations; the check
  // reports it in the usual form and not as a failed request.
  json::Value unparsable = jsonOf(postFiles("/api/papers/check", {paperPart(broken)}));
  ASSERT_EQ(unparsable.Find("errors")->as_array().size(), 1u);
  EXPECT_EQ(unparsable.Find("errors")->as_array()[0].Find("code")->as_string(), "html");
  EXPECT_TRUE(unparsable.Find("citations")->as_array().empty());

  const std::string good = paperHTML({.conclusion_html = "<p><a href=\"#abstract\">up</a></p>"});
  // An empty publication id is accepted and counts as none given, while an unknown id, tried
  // below, is refused.
  http::ResponseWriter ok = postFiles("/api/papers/check?publication_id=", {paperPart(good)});
  EXPECT_EQ(ok.body(), "{\"citations\":[],\"errors\":[],\"sha256\":\"" + store::Hash(good) +
                           "\",\"valid\":true}\n");  // navigation links are not citations

  http::ResponseWriter twice =
      postFiles("/api/papers/check?publication_id=a&publication_id=b", {paperPart(good)});
  EXPECT_EQ(errorOf(twice), "Unknown or duplicate query parameter");
  EXPECT_EQ(errorOf(postFiles("/api/papers/check?publication_id=nope", {paperPart(good)})),
            "Publication not found");
  // The check takes the paper in a field named `paper`; `files` is the field name for attachments.
  EXPECT_EQ(errorOf(postFiles("/api/papers/check", {{"files", "x.html", good}})),
            "Unexpected multipart field");
}

TEST_F(ApiTest, SessionPublication) {
  http::ResponseWriter prepared = post("/api/publications", "application/json", "{}");
  ASSERT_EQ(prepared.status(), 201);
  const std::string id = jsonOf(prepared).Find("id")->as_string();
  const std::string css = "body { color: #333; }\n";
  // The eight bytes of the PNG signature and a hundred bytes of filler are enough for the upload
  // to be accepted; it need not be a complete image. The length is passed explicitly, so the
  // string takes exactly those eight bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x01');
  http::ResponseWriter staged = postFiles(
      "/api/publications/" + id + "/attachments",
      {{"files", store::Hash(css) + ".css", css}, {"files", store::Hash(png) + ".png", png}});
  ASSERT_EQ(staged.status(), 200) << staged.body();
  json::Value answer = jsonOf(staged);
  // `list` refers into `answer`, which must stay alive while the names are read.
  const json::Array& list = answer.Find("attachments")->as_array();
  ASSERT_EQ(list.size(), 2u);
  // The attachments come back in the order they were sent, the stylesheet first. Their published
  // names differ from the upload names and are known only from this answer, so the paper can be
  // written only after staging.
  const std::string css_name = list[0].Find("file")->as_string().substr(5);
  const std::string png_name = list[1].Find("file")->as_string().substr(5);

  // The paper refers to each attachment by its published name and gives the hash of its bytes
  // beside it.
  const std::string html = paperHTML(
      {.conclusion_html = "<figure><img src=\"" + png_name + "\" alt=\"chart\" data-sha256=\"" +
                          store::Hash(png) + "\"><figcaption>Chart</figcaption></figure>",
       .head_extra = "<link rel=\"stylesheet\" href=\"" + css_name + "\" data-sha256=\"" +
                     store::Hash(css) + "\">\n"});
  http::ResponseWriter first = postFiles("/api/publications/" + id + "/paper", {paperPart(html)});
  ASSERT_EQ(first.status(), 201) << first.body();
  // Sending the same paper to the same publication again gives the first answer once more, so a
  // client that lost the reply can repeat the request.
  http::ResponseWriter again = postFiles("/api/publications/" + id + "/paper", {paperPart(html)});
  EXPECT_EQ(again.status(), 201);
  EXPECT_EQ(again.body(), first.body());
  EXPECT_EQ(jsonOf(get("/api/publications/" + id)).Find("state")->as_string(), "committed");

  http::ResponseWriter sheet = get("/" + css_name);
  EXPECT_EQ(sheet.body(), css);
  EXPECT_EQ(sheet.sent_headers().Get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(sheet.sent_headers().Get("Content-Disposition"), "inline");
  EXPECT_FALSE(
      sheet.sent_headers().Has("Content-Security-Policy"));  // the frame's base policy stays
  // The image is sent as a download under a sandbox policy of its own, whereas the stylesheet is
  // inline, as the reading pages need to load it.
  http::ResponseWriter image = get("/crv/" + png_name);
  EXPECT_EQ(image.body(), png);
  EXPECT_EQ(image.sent_headers().Get("Content-Type"), "image/png");
  EXPECT_EQ(image.sent_headers().Get("Content-Disposition"),
            "attachment; filename*=UTF-8''" + png_name);
  EXPECT_EQ(image.sent_headers().Get("Content-Security-Policy"), "sandbox; default-src 'none'");

  // A malformed id is refused by the store, after the body was read and checked.
  EXPECT_EQ(errorOf(postFiles("/api/publications/XYZ/paper", {paperPart(html)})),
            "Publication not found");
  EXPECT_EQ(errorOf(postFiles("/api/publications/XYZ/paper", {{"paper", "x.html", html}})),
            "Upload name must match complete SHA-256");
}

// A name too long for the file system is the client's fault: 400 with a sentence saying so,
// on the staging and on both paper paths, and nothing written.
TEST_F(ApiTest, OverlongUploadNamesAreRefusedBeforeWriting) {
  http::ResponseWriter prepared = post("/api/publications", "application/json", "{}");
  ASSERT_EQ(prepared.status(), 201);
  const std::string id = jsonOf(prepared).Find("id")->as_string();
  // The paths into the store's own directory are spelled out because the test has to see that
  // nothing was written, which no answer would show.
  const std::string session = dir + "/data/.server/sessions/" + id;
  const std::string sequences = dir + "/data/.server/sequences.json";
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Counts the direct entries of a directory, without going into those below it.
  auto entries = [](const std::string& path) {
    return std::distance(fs::directory_iterator(path), fs::directory_iterator());
  };
  // The counters are read after the publication was prepared, so a change found at the end comes
  // from the uploads.
  const std::string counters = read(sequences);
  const std::string html = paperHTML({});
  struct Case {
    size_t ext;  // bytes of the extension, dot included
    int status;
    std::string error;
  };
  // The published name has 20 bytes before the extension: with 235 bytes of extension it is
  // exactly 255 and passes, with 236 it is 256 and is refused.
  const Case cases[] = {
      {236, 400,
       "Upload name extension is too long; the published file name would exceed 255 bytes"},
      {300, 400,
       "Upload name extension is too long; the published file name would exceed 255 bytes"},
      {235, 200, ""},  // the name is 255 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string ext = "." + std::string(c.ext - 1, 'x');
    // The bytes contain the length of the extension, so each case uploads different content with a
    // hash of its own.
    const std::string bytes = "attachment of " + std::to_string(c.ext);
    const long before = entries(session);
    // The accepted upload name is itself longer than 255 bytes, 64 hex digits plus 235, so the
    // limit applies to the published name and not to the name the client sent.
    http::ResponseWriter staged = postFiles("/api/publications/" + id + "/attachments",
                                            {{"files", store::Hash(bytes) + ext, bytes}});
    EXPECT_EQ(staged.status(), c.status) << staged.body();
    if (c.status != 200) {
      EXPECT_EQ(errorOf(staged), c.error);
      // A refused upload must leave no file in the session. The accepted case is left out because
      // it does store its attachment.
      EXPECT_EQ(entries(session), before);
    }
    // A paper's extension must be .html on both paths, whatever its length.
    for (const std::string& target :
         {std::string("/api/papers"), "/api/publications/" + id + "/paper"}) {
      // The error about `.html` comes back even for the 300-byte extension, so a paper's extension
      // is checked before its length could matter.
      http::ResponseWriter paper = postFiles(target, {{"paper", store::Hash(html) + ext, html}});
      EXPECT_EQ(paper.status(), 400) << target;
      EXPECT_EQ(errorOf(paper), "Paper upload must end with .html") << target;
    }
  }
  // The counters are the same byte for byte, so neither the refused uploads nor the staged
  // attachment used up a number, and no paper or receipt was written.
  EXPECT_EQ(read(sequences), counters);
  EXPECT_EQ(entries(dir + "/data/crv"), 0);
  EXPECT_EQ(entries(dir + "/data/receipts"), 0);
}

}  // namespace
}  // namespace crv::server
