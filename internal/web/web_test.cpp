/*
 * Checks the web layer against the files under assets/ and against whole pages written out by
 * hand. Tests that need replacements fill a TempDir, build a UI from it with New and compare what
 * Asset, Page and Login return. The expected pages come from pageWith and kLoginBody, which repeat
 * the markup instead of calling the code under test, so a change to the shell or the login
 * fragment must be made in both places. Since New reads the directory only once, files have to be
 * written before it is called.
 */
#include "internal/web/web.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/web/embedded.h"
#include "internal/web/override.h"

namespace crv::web {
namespace {

namespace fs = std::filesystem;

// Tests run in the package directory, beside assets/.
std::string source(const std::string& name) {
  // Binary mode keeps line endings as they are, which the byte-for-byte comparisons need. A file
  // that cannot be opened gives an empty string, not an error.
  std::ifstream in("assets/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const fs::path& path, const std::string& data) {
  // The temporary stream is closed at the end of this statement, so the data is written out before
  // the caller goes on to build a UI. An existing file is overwritten.
  std::ofstream(path, std::ios::binary) << data;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the name must sit in a writable string
    // and is read back from it afterwards.
    std::string tmpl = (fs::temp_directory_path() / "crv-web-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec, where the plain one would throw
    // from a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A failed lookup yields prefixed text, so the mismatch in a comparison shows the cause.
std::string assetData(const UI& ui, const char* name) {
  Result<AssetFile> a = ui.Asset(name);
  return a.ok() ? a->data : "error: " + a.message();
}

// The embedded login.html as it looks after execution, with "/login" in place of the action field.
// An edit to that asset has to be repeated here.
const char kLoginBody[] =
    "<section class=\"crv-login\" aria-labelledby=\"login-title\">\n"
    "  <p class=\"crv-eyebrow\">私人知识库</p>\n"
    "  <h1 id=\"login-title\">登录 Corvanth</h1>\n"
    "  <p>使用与 CLI 相同的访问令牌。</p>\n"
    "  <form method=\"post\" action=\"/login\">\n"
    "    <label for=\"token\">访问令牌</label>\n"
    "    <input id=\"token\" name=\"token\" type=\"password\" required "
    "autocomplete=\"current-password\" spellcheck=\"false\">\n"
    "    <button type=\"submit\">登录</button>\n"
    "  </form>\n"
    "</section>\n";

// Title and nonce are inserted as given, so callers pass them already escaped. The header is the
// variant without a paper: data-paper is empty and there is no download link.
std::string pageWith(const std::string& title, const std::string& nonce, const std::string& body) {
  return "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta "
         "name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         title +
         "</title><link rel=\"stylesheet\" href=\"/_assets/site.css\"><script defer "
         "src=\"/_assets/reader.js\" nonce=\"" +
         nonce +
         "\"></script></head><body><header id=\"crv-ui-header\" data-crv-ui data-paper=\"\"><nav "
         "aria-label=\"网站导航\"><a class=\"crv-brand\" href=\"/\">Corvanth</a><a "
         "href=\"/\">首页</a><span class=\"crv-nav-controls\"><button id=\"crv-ui-theme\" "
         "type=\"button\" hidden>主题：自动</button><button id=\"crv-ui-top\" type=\"button\" "
         "hidden>回到顶部</button></span></nav></header><main class=\"crv-site-main\">" +
         body + "</main></body></html>";
}

TEST(Embedded, MatchesTheAssetFiles) {
  for (const char* name :
       {"site.css", "reader.js", "login.html", "site_extras.css", "reader_extras.js"}) {
    Result<std::string_view> e = embeddedAsset(name);
    ASSERT_TRUE(e.ok()) << name;
    // Without this check, an empty embedded asset would match a source file that could not be
    // read, as both would be empty strings.
    EXPECT_FALSE(e->empty()) << name;
    EXPECT_EQ(*e, source(name)) << name;
  }
  // The not-found kind matters here, not just any failure.
  EXPECT_TRUE(embeddedAsset("missing.txt").status().IsNotFound());
}

TEST(UI, WithoutAssetsDirServesEmbeddedAssets) {
  Result<UI> ui = UI::New("");
  ASSERT_TRUE(ui.ok()) << ui.message();
  Result<AssetFile> css = ui->Asset("site.css");
  ASSERT_TRUE(css.ok());
  EXPECT_EQ(css->data, source("site.css"));
  EXPECT_EQ(css->content_type, "text/css; charset=utf-8");
  Result<AssetFile> js = ui->Asset("reader.js");
  ASSERT_TRUE(js.ok());
  EXPECT_EQ(js->data, source("reader.js"));
  EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");

  // Callers get copies: changing one leaves the shared bytes alone.
  js->data.assign("changed");
  EXPECT_EQ(assetData(*ui, "reader.js"), source("reader.js"));
}

TEST(UI, AssetOtherNamesDoNotExist) {
  Result<UI> ui = UI::New("");
  ASSERT_TRUE(ui.ok()) << ui.message();
  // Names must match exactly, including case, with no path handling. login.html is on the list
  // because the UI holds it and still must not hand it out.
  for (const char* name : {"login.html", "", "SITE.CSS", "../site.css", "site.css/", "x.js"}) {
    Result<AssetFile> a = ui->Asset(name);
    ASSERT_FALSE(a.ok()) << name;
    EXPECT_TRUE(a.status().IsNotFound()) << name;
  }
}

TEST(UI, ReplacesOnlyTheAssetsPresent) {
  TempDir dir;
  put(dir / "site.css", "body { color: red; }");
  put(dir / "unrelated.txt", "ignored");
  Result<UI> ui = UI::New(dir.path().string());
  ASSERT_TRUE(ui.ok()) << ui.message();
  EXPECT_EQ(assetData(*ui, "site.css"), "body { color: red; }");
  // The script was not replaced, so it must still be the embedded one; the unrelated file must
  // neither show up nor cause an error.
  EXPECT_EQ(assetData(*ui, "reader.js"), source("reader.js"));
  EXPECT_EQ(ui->Login("n"), pageWith("登录 · Corvanth", "n", kLoginBody));

  // An empty replacement and one of exactly 2 MiB are both accepted.
  put(dir / "site.css", "");
  put(dir / "reader.js", std::string(kMaxAssetSize, ';'));
  // A second New is needed to see the changed files. The trailing slash exercises the other way of
  // joining directory and name.
  ui = UI::New(dir.path().string() + "/");
  ASSERT_TRUE(ui.ok()) << ui.message();
  // An empty file counts as a replacement: only a missing one brings the embedded stylesheet back.
  EXPECT_EQ(assetData(*ui, "site.css"), "");
  EXPECT_EQ(assetData(*ui, "reader.js").size(), kMaxAssetSize);
}

TEST(UI, ReaderExtrasFollowTheAssetsInUse) {
  TempDir dir;
  put(dir / "site.css", "body { color: red; }");
  // With an empty script the "on, replaced" row expects "\n" followed by the extras, which shows
  // that the separator is added even after nothing.
  put(dir / "reader.js", "");
  // Replacements of the extras themselves are not read.
  put(dir / "site_extras.css", "ignored");
  put(dir / "reader_extras.js", "ignored");
  const std::string css = source("site.css"), js = source("reader.js");
  const std::string css_extras = source("site_extras.css"), js_extras = source("reader_extras.js");
  struct Case {
    const char* name;
    bool replaced, extras;
    std::string css, js;
  };
  const Case cases[] = {
      {"off", false, false, css, js},
      {"on", false, true, css + "\n" + css_extras, js + "\n" + js_extras},
      {"off, replaced", true, false, "body { color: red; }", ""},
      {"on, replaced", true, true, "body { color: red; }\n" + css_extras, "\n" + js_extras},
  };
  // The reference for the page comparisons, built with neither replacements nor extras.
  Result<UI> plain = UI::New("");
  ASSERT_TRUE(plain.ok()) << plain.message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory string may be a temporary: New makes its own copy, and the temporary lives
    // until the end of this statement.
    Result<UI> ui =
        UI::New(c.replaced ? dir.path().string() : "", Options{.reader_extras = c.extras});
    ASSERT_TRUE(ui.ok()) << ui.message();
    EXPECT_EQ(assetData(*ui, "site.css"), c.css);
    EXPECT_EQ(assetData(*ui, "reader.js"), c.js);
    for (const char* name : {"site_extras.css", "reader_extras.js"}) {
      EXPECT_TRUE(ui->Asset(name).status().IsNotFound()) << name;
    }
    // The pages load the same two files either way.
    EXPECT_EQ(ui->Page("t", "<p>b</p>", "n"), plain->Page("t", "<p>b</p>", "n"));
    EXPECT_EQ(ui->Login("n"), plain->Login("n"));
    // Has both a </head> end tag and a <body> start tag, so Reading works on the document itself
    // and does not fall back to Page.
    const char* paper = "<html><head></head><body><p>x</p></body></html>";
    EXPECT_EQ(ui->Reading(paper, "260102-001-3f2a1b.html", "n"),
              plain->Reading(paper, "260102-001-3f2a1b.html", "n"));
  }
}

TEST(UI, ReplacementLoginTemplateIsUsed) {
  TempDir dir;
  // Uses the field twice, once in a single-quoted URL attribute and once as text. "/login" has
  // nothing to escape in either place, so both show it unchanged.
  put(dir / "login.html", "<form action='{{ .Action }}'><p>{{.Action}}</p></form>");
  Result<UI> ui = UI::New(dir.path().string());
  ASSERT_TRUE(ui.ok()) << ui.message();
  EXPECT_EQ(ui->Login("n"),
            pageWith("登录 · Corvanth", "n", "<form action='/login'><p>/login</p></form>"));
}

TEST(UI, RefusesBadReplacements) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing and receive the
    // directory as their argument.
    void (*prepare)(const TempDir&);
    const char* error;
  };
  // The dangling link must not pass for an absent file, or New would quietly use the embedded
  // script. The fifo must be refused without waiting for a writer, or the test would hang. The
  // template naming .Token parses, so it is caught only by the trial run and gets the message
  // about fields.
  const Case cases[] = {
      {"reader.js symlink to a regular file",
       [](const TempDir& d) {
         put(d / "real.js", "x");
         fs::create_symlink(d / "real.js", d / "reader.js");
       },
       "invalid external web asset: reader.js"},
      {"reader.js dangling symlink",
       [](const TempDir& d) { fs::create_symlink(d / "nowhere", d / "reader.js"); },
       "invalid external web asset: reader.js"},
      {"reader.js directory", [](const TempDir& d) { fs::create_directory(d / "reader.js"); },
       "invalid external web asset: reader.js"},
      {"reader.js fifo", [](const TempDir& d) { ::mkfifo((d / "reader.js").c_str(), 0600); },
       "invalid external web asset: reader.js"},
      {"reader.js over 2 MiB",
       [](const TempDir& d) { put(d / "reader.js", std::string(kMaxAssetSize + 1, ';')); },
       "invalid external web asset: reader.js"},
      {"site.css symlink",
       [](const TempDir& d) { fs::create_symlink("/dev/null", d / "site.css"); },
       "invalid external web asset: site.css"},
      {"login.html with another field",
       [](const TempDir& d) { put(d / "login.html", "<p>{{.Token}}</p>"); },
       "invalid login.html template fields"},
      {"login.html with an unclosed action",
       [](const TempDir& d) { put(d / "login.html", "<form action=\"{{.Action\">"); },
       "invalid login.html template"},
      {"login.html with a stray closing",
       [](const TempDir& d) { put(d / "login.html", "<p>.Action}}</p>"); },
       "invalid login.html template"},
      {"login.html with an action in an unquoted attribute",
       [](const TempDir& d) { put(d / "login.html", "<form action={{.Action}}>"); },
       "invalid login.html template"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case keeps the bad file of one from causing the error expected of
    // the next.
    TempDir dir;
    c.prepare(dir);
    Result<UI> ui = UI::New(dir.path().string());
    ASSERT_FALSE(ui.ok()) << c.name;
    // The exact text is compared, since it tells which asset was refused.
    EXPECT_EQ(ui.message(), c.error) << c.name;
  }
}

TEST(UI, AssetsDirMustBeARealDirectory) {
  TempDir dir;
  fs::create_directory(dir / "real");
  // The link leads to a genuine directory, so the refusal can only come from its being a link.
  fs::create_directory_symlink(dir / "real", dir / "link");
  put(dir / "file", "x");
  for (const char* name : {"link", "file", "missing"}) {
    Result<UI> ui = UI::New((dir / name).string());
    ASSERT_FALSE(ui.ok()) << name;
    EXPECT_EQ(ui.message(), "assets_dir must be a real directory, not a symlink") << name;
  }
}

// Calls readOverride directly because New replaces its message with one that names the asset.
TEST(ReadOverride, ErrorsBeforeTheyAreMapped) {
  TempDir dir;
  fs::create_directory(dir / "dir");
  // One byte above the limit; a file of exactly kMaxAssetSize is accepted in
  // ReplacesOnlyTheAssetsPresent.
  put(dir / "big", std::string(kMaxAssetSize + 1, 'x'));
  fs::create_symlink(dir / "big", dir / "link");
  for (const char* name : {"dir", "big", "link"}) {
    EXPECT_EQ(readOverride((dir / name).string()).message(), "asset must be a bounded regular file")
        << name;
  }
  // A missing file must stay distinguishable from a bad one, as New falls back to the embedded
  // asset only for this error.
  EXPECT_TRUE(readOverride((dir / "missing").string()).status().IsNotFound());
}

TEST(Page, Layout) {
  Result<UI> ui = UI::New("");
  ASSERT_TRUE(ui.ok()) << ui.message();
  // Title and nonce contain characters that must be escaped, while the body has a bare & and tags
  // that must survive as they are.
  EXPECT_EQ(ui->Page("a<b & 'c' \"d\"", "<p>body & <b>raw</b></p>", "n\"<1>"),
            pageWith("a&lt;b &amp; &#39;c&#39; &#34;d&#34;", "n&#34;&lt;1&gt;",
                     "<p>body & <b>raw</b></p>"));
  // An empty body and nonce still give the complete shell, with the nonce attribute present but
  // empty.
  EXPECT_EQ(ui->Page("Corvanth", "", ""), pageWith("Corvanth", "", ""));
}

TEST(Login, Page) {
  Result<UI> ui = UI::New("");
  ASSERT_TRUE(ui.ok()) << ui.message();
  EXPECT_EQ(ui->Login("abc123"), pageWith("登录 · Corvanth", "abc123", kLoginBody));
}

TEST(Chrome, Table) {
  // The expected header is cut where the paper name changes it: head, the escaped name, nav, the
  // optional link, then tail.
  const std::string tail =
      "<span class=\"crv-nav-controls\"><button id=\"crv-ui-theme\" type=\"button\" "
      "hidden>主题：自动</button><button id=\"crv-ui-top\" type=\"button\" "
      "hidden>回到顶部</button></span></nav></header>";
  const std::string nav =
      "\"><nav aria-label=\"网站导航\"><a class=\"crv-brand\" href=\"/\">Corvanth</a><a "
      "href=\"/\">首页</a>";
  const std::string head = "<header id=\"crv-ui-header\" data-crv-ui data-paper=\"";
  struct Case {
    // The same name has two expected forms. data_paper is only HTML-escaped and keeps its slash
    // and é; in the link the slash becomes %2F, so the name stays one path segment, and é becomes
    // its two UTF-8 bytes, %C3%A9.
    std::string paper, data_paper, link;
  };
  const Case cases[] = {
      {"", "", ""},
      {"260102-001-3f2a1b.html", "260102-001-3f2a1b.html",
       "<a href=\"/raw/260102-001-3f2a1b.html\">下载原文</a>"},
      // Path-segment escaping first (& stays, the rest become %XX), then HTML escaping.
      {"a b\"<&'/é.html", "a b&#34;&lt;&amp;&#39;/é.html",
       "<a href=\"/raw/a%20b%22%3C&amp;%27%2F%C3%A9.html\">下载原文</a>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chrome(c.paper), head + c.data_paper + nav + c.link + tail) << c.paper;
  }
}

TEST(ResourceTags, EscapesTheNonce) {
  // The apostrophe is escaped even though the attribute is in double quotes, because the nonce
  // goes through the same escaping as text.
  EXPECT_EQ(resourceTags("a'b"),
            "<link rel=\"stylesheet\" href=\"/_assets/site.css\"><script defer "
            "src=\"/_assets/reader.js\" nonce=\"a&#39;b\"></script>");
}

}  // namespace
}  // namespace crv::web
