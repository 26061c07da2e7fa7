// Link planning and rewriting: every byte outside the changed attribute values survives.
#include "cmd/crv/links.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/crv/process_fixture.h"
#include "internal/platform/crypto/crypto.h"

namespace crv::client {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

// A name of this shape sends a link to published_digest instead of to the disk. Its last part
// repeats the first six hex digits of kPublishedDigest.
const std::string kPublished = "250314-001-3fa9c2.html";
// Six digits and 58 more make 64, the length of a SHA-256 in hex.
const std::string kPublishedDigest = "3fa9c2" + std::string(58, 'e');
const std::string kIntroName = "250314-002-aaaaaa.html";
const std::string kIntroDigest = "aaaaaa" + std::string(58, 'b');

// Gives each test a fresh paper directory with a few files, resolvers that answer from constants,
// and a plan-and-rewrite helper. No server is involved.
class LinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests hash these exact bytes again through pngSha() and Sha256Hex("p{}"), so changing the
    // contents here breaks the expected names.
    WriteFile(dir_ / "fig/one.png", "PNG");
    WriteFile(dir_ / "paper.css", "p{}");
    WriteFile(dir_ / "intro.html", "<!DOCTYPE html>");
  }

  LinkResolvers resolvers() {
    LinkResolvers r;
    r.published_digest = [this](const std::string& name) -> Result<std::string> {
      // Counted before the answer is chosen, so refused lookups count too.
      ++published_calls_;
      if (name == kPublished) return kPublishedDigest;
      // Any other name is refused, which PlanLinks reports as unknown_published_file.
      return Status::Refused("not published");
    };
    r.local_paper = [this](const std::string& path) -> Result<std::pair<std::string, std::string>> {
      // The planner passes a resolved path, so a link written "fig/../intro.html" matches here as
      // well.
      if (path == dir_ / "intro.html") return std::make_pair(kIntroName, kIntroDigest);
      return Status::Refused("not published yet");
    };
    return r;
  }

  // Plans and rewrites `html`, staging every local file under a name made from its
  // position, as the server would.
  std::string rewrite(const std::string& html, LinkPlan* out = nullptr) {
    LinkPlan plan = PlanLinks(html, dir_.path(), resolvers());
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(plan.issues.empty())
        << plan.issues.front().code << " " << plan.issues.front().target;
    std::map<std::string, std::string> staged;
    for (size_t i = 0; i < plan.files.size(); ++i) {
      // The first file with digest 3fa9c2... and extension ".png" would become
      // "250315-001-01-3fa9c2.png". The literal "0" keeps the number at two digits only up to nine
      // files. Files sharing an upload name share one map entry, and the later position overwrites
      // the earlier one.
      staged[plan.files[i].upload_name] = "250315-001-0" + std::to_string(i + 1) + "-" +
                                          plan.files[i].sha256.substr(0, 6) +
                                          UploadExtension(plan.files[i].path);
    }
    Result<std::string> done = RewriteLinks(html, plan, staged);
    EXPECT_TRUE(done.ok()) << done.message();
    // The plan is handed out even when rewriting failed, so a test can still inspect it.
    if (out != nullptr) *out = plan;
    // A failed rewrite yields an empty string, which then also fails the caller's comparison.
    return done.ok() ? *done : "";
  }

  TempDir dir_;
  // Lets a test prove that repeated links to one published name cost a single lookup.
  int published_calls_ = 0;
};

// The staged name rewrite() gives fig/one.png when it is the first file in the plan; the "01"
// depends on that position.
std::string png() { return "250315-001-01-" + crypto::Sha256Hex("PNG").substr(0, 6) + ".png"; }
std::string pngSha() { return crypto::Sha256Hex("PNG"); }
std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares whole strings, so a change to spacing, letter case, quotes or line endings outside the
// edited values fails the row.
TEST_F(LinksTest, RewritesOnlyTheValuesThatChange) {
  struct Case {
    std::string name;
    std::string in;
    std::string out;
  };
  // Starts with a space because it is inserted directly after the URL's closing quote, before
  // whatever whitespace the author wrote.
  const std::string sha = " data-sha256=\"" + pngSha() + "\"";
  // The rows cover three ways of setting the digest: inserting the attribute, replacing an
  // existing value inside its own quotes, and completing a bare data-sha256. An unquoted URL gains
  // double quotes along with its new value. The last rows expect output equal to input.
  const Case cases[] = {
      {"double quotes, attribute inserted after the URL",
       "<p>A <IMG  SRC=\"fig/one.png\"\talt='x' >B</p>",
       "<p>A <IMG  SRC=\"" + png() + "\"" + sha + "\talt='x' >B</p>"},
      {"line breaks inside the tag kept", "<img\r\n  src=\"fig/one.png\"\r\n  alt=\"x\">\r\n",
       "<img\r\n  src=\"" + png() + "\"" + sha + "\r\n  alt=\"x\">\r\n"},
      {"single quotes kept", "<img src='fig/one.png' alt=x>",
       "<img src='" + png() + "'" + sha + " alt=x>"},
      {"unquoted value written quoted", "<img src=fig/one.png alt=x>",
       "<img src=\"" + png() + "\"" + sha + " alt=x>"},
      {"unquoted value before a self-closing slash", "<img alt=x src=fig/one.png />",
       "<img alt=x src=\"" + png() + "\"" + sha + " />"},
      {"character reference in the path", "<img src=\"fig/one&#46;png\">",
       "<img src=\"" + png() + "\"" + sha + ">"},
      {"percent escape in the path", "<img src=\"fig/%6Fne.png\">",
       "<img src=\"" + png() + "\"" + sha + ">"},
      {"pinned digest in capitals written in lower case",
       "<img data-sha256=\"" + upper(pngSha()) + "\" src=\"fig/one.png\">",
       "<img data-sha256=\"" + pngSha() + "\" src=\"" + png() + "\">"},
      {"empty digest filled in place", "<img data-sha256='' src=\"fig/one.png\">",
       "<img data-sha256='" + pngSha() + "' src=\"" + png() + "\">"},
      {"bare digest attribute gets its value", "<img src=\"fig/one.png\" data-sha256 alt=\"\">",
       "<img src=\"" + png() + "\" data-sha256=\"" + pngSha() + "\" alt=\"\">"},
      {"published citation: fragment kept, digest filled",
       "<a href=\"" + kPublished + "#sec-2\" data-cite=\"strong\">x</a>",
       "<a href=\"" + kPublished + "#sec-2\" data-sha256=\"" + kPublishedDigest +
           "\" data-cite=\"strong\">x</a>"},
      {"already correct: nothing changes",
       "<a href=\"" + kPublished + "\" data-sha256=\"" + kPublishedDigest +
           "\" data-cite=\"weak\">x</a>",
       "<a href=\"" + kPublished + "\" data-sha256=\"" + kPublishedDigest +
           "\" data-cite=\"weak\">x</a>"},
      {"local paper citation with a fragment",
       "<a data-cite=\"medium\" href=\"intro.html#method\">x</a>",
       "<a data-cite=\"medium\" href=\"" + kIntroName + "#method\" data-sha256=\"" + kIntroDigest +
           "\">x</a>"},
      {"external, in-page and mail links untouched",
       "<a href=\"https://example.org/a b\">x</a><a href=\"#top\">y</a><a "
       "href=\"mailto:a@b\">z</a>",
       "<a href=\"https://example.org/a b\">x</a><a href=\"#top\">y</a><a "
       "href=\"mailto:a@b\">z</a>"},
      {"markup in comments, scripts, titles and attributes untouched",
       "<title><img src=\"fig/one.png\"></title><!-- <img src=\"fig/one.png\"> -->"
       "<script>document.write('<img src=\"fig/one.png\">')</script>"
       "<p title='<a href=\"paper.css\">'>t</p>",
       "<title><img src=\"fig/one.png\"></title><!-- <img src=\"fig/one.png\"> -->"
       "<script>document.write('<img src=\"fig/one.png\">')</script>"
       "<p title='<a href=\"paper.css\">'>t</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own plan, so numbering starts again at 01.
    EXPECT_EQ(rewrite(c.in), c.out);
  }
}

// Extensions may hold characters a URL path must escape; the rewritten link escapes them,
// so that the server, which decodes the path, finds the staged name.
TEST_F(LinksTest, StagedNamesAreWrittenAsUrlPaths) {
  // file is the name on disk, link is how the author writes it, and extension_written is how the
  // extension must appear in the rewritten URL.
  struct Case {
    std::string file, link, extension_written;
  };
  // In the "%41" row the percent sign belongs to the file name. The link "g.%2541" must be decoded
  // exactly once, giving "g.%41"; a second decoding would look for "g.A". Writing the name back
  // escapes the percent sign again. The last row shows that raw UTF-8 in a link is accepted but
  // comes out percent-encoded.
  const Case cases[] = {
      {"c.x y", "c.x%20y", ".x%20y"},
      {"g.%41", "g.%2541", ".%2541"},
      {"h.a#b", "h.a%23b", ".a%23b"},
      {"t.\xe6\x95\xb0", "t.\xe6\x95\xb0", ".%E6%95%B0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The content includes the file name, so each row has a different digest.
    WriteFile(dir_ / c.file, "bytes of " + c.file);
    const std::string digest = crypto::Sha256Hex("bytes of " + c.file);
    EXPECT_EQ(rewrite("<a href=\"" + c.link + "\">x</a>"),
              "<a href=\"250315-001-01-" + digest.substr(0, 6) + c.extension_written +
                  "\" data-sha256=\"" + digest + "\">x</a>");
  }
}

TEST_F(LinksTest, EachFileIsUploadedOnceAndEachNameLookedUpOnce) {
  WriteFile(dir_ / "fig/same-bytes.png", "PNG");  // a different file with equal bytes
  LinkPlan plan;
  // Three spellings lead to fig/one.png, one link leads to a second file with the same bytes, and
  // two links cite one published paper, the second with a fragment.
  std::string out = rewrite(
      "<link rel=\"stylesheet\" href=\"paper.css\">"
      "<img src=\"fig/one.png\"><img src=\"./fig/one.png\"><img src=\"fig/../fig/one.png\">"
      "<img src=\"fig/same-bytes.png\">"
      "<a href=\"" +
          kPublished +
          "\" data-cite=\"weak\">a</a>"
          "<a href=\"" +
          kPublished + "#x\" data-cite=\"weak\">b</a>",
      &plan);
  // Files are told apart by resolved path, not by content: paper.css, fig/one.png and
  // fig/same-bytes.png, in order of first link.
  ASSERT_EQ(plan.files.size(), 3u);
  EXPECT_EQ(plan.files[0].upload_name, crypto::Sha256Hex("p{}") + ".css");
  EXPECT_EQ(plan.files[1].upload_name, pngSha() + ".png");
  // Equal bytes under another path share the upload name, so the server stages them once.
  EXPECT_EQ(plan.files[2].upload_name, plan.files[1].upload_name);
  // There is one action per link, not per file: one stylesheet, four images and two citations.
  EXPECT_EQ(plan.actions.size(), 7u);
  // The fragment "#x" is not part of the name looked up, so the second citation reuses the first
  // answer.
  EXPECT_EQ(published_calls_, 1);
}

TEST_F(LinksTest, ReportsUnresolvableLinksAsIssues) {
  TempDir outside;
  WriteFile(outside / "secret.txt", "s");
  // The link text "link.txt" stays inside the directory, so only following the symbolic link shows
  // that its target lies outside.
  std::filesystem::create_symlink(outside / "secret.txt", dir_ / "link.txt");
  std::filesystem::create_directories(dir_ / "folder");
  struct Case {
    std::string html;
    std::string code;
  };
  // Each row must produce exactly one issue. The "../" row reaches secret.txt only if both
  // temporary directories share a parent. The row with two links starts with a valid citation,
  // showing that only the broken one is reported. The last row pins "abc", which is reported as a
  // mismatch although it is not of digest length.
  const Case cases[] = {
      {"<img src=\"fig/two.png\">", "missing_file"},
      {"<a href=\"../" + std::filesystem::path(outside.path()).filename().string() +
           "/secret.txt\">x</a>",
       "outside_directory"},
      {"<a href=\"link.txt\">x</a>", "outside_directory"},
      {"<a href=\"" + outside.path() + "/secret.txt\">x</a>", "outside_directory"},
      {"<a href=\"folder\">x</a>", "not_a_file"},
      {"<img src=\"fig/one.png?v=2\">", "unsupported_link"},
      {"<img src=\"fig/%zz.png\">", "invalid_link"},
      {"<a href=\"250101-009-abcdef.html\" data-cite=\"strong\">x</a>", "unknown_published_file"},
      {"<a href=\"paper.css.html\" data-cite=\"strong\">x</a>", "missing_file"},
      {"<a href=\"fig/../intro.html\" data-cite=\"strong\">ok</a><a href=\"x.html\" "
       "data-cite>x</a>",
       "missing_file"},
      {"<img src=\"fig/one.png\" data-sha256=\"" + std::string(64, '0') + "\">",
       "pinned_digest_mismatch"},
      {"<a href=\"" + kPublished + "\" data-cite=\"weak\" data-sha256=\"" + kIntroDigest +
           "\">x</a>",
       "pinned_digest_mismatch"},
      {"<a href=\"intro.html\" data-cite=\"weak\" data-sha256=\"abc\">x</a>",
       "pinned_digest_mismatch"},
  };
  // A real file that the local_paper resolver does not know, so citing it gives unpublished_paper
  // rather than missing_file.
  WriteFile(dir_ / "other.html", "<!DOCTYPE html>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    LinkPlan plan = PlanLinks(c.html, dir_.path(), resolvers());
    // ASSERT leaves the test at once, which keeps the index below valid but also skips the
    // remaining rows.
    ASSERT_EQ(plan.issues.size(), 1u);
    EXPECT_EQ(plan.issues[0].code, c.code);
  }
  // The message names the link, the pinned and the actual digest.
  LinkPlan pinned =
      PlanLinks("<img src=\"fig/one.png\" data-sha256=\"" + std::string(64, '0') + "\">",
                dir_.path(), resolvers());
  ASSERT_EQ(pinned.issues.size(), 1u);
  EXPECT_EQ(pinned.issues[0].target, "fig/one.png");
  EXPECT_EQ(pinned.issues[0].message, "data-sha256 pins " + std::string(64, '0') +
                                          ", but the linked file's SHA-256 is " + pngSha());
  // A link with an issue gets no action, so it would not be rewritten.
  EXPECT_TRUE(pinned.actions.empty());
  LinkPlan unpublished =
      PlanLinks("<a href=\"other.html\" data-cite=\"weak\">x</a>", dir_.path(), resolvers());
  ASSERT_EQ(unpublished.issues.size(), 1u);
  EXPECT_EQ(unpublished.issues[0].code, "unpublished_paper");
  // The resolver's refusal text reaches the issue unchanged.
  EXPECT_EQ(unpublished.issues[0].message, "not published yet");
}

TEST(IsLocalLinkTest, TellsLocalFilesFromEverythingElse) {
  struct Case {
    std::string value;
    bool local;
  };
  // "%zz" counts as local although it cannot be decoded, so that PlanLinks can report it as
  // invalid_link. "//cdn.example/x.js" has no scheme but names a host, so it is external. The last
  // two are told apart from local files by the shape of the name alone.
  const Case cases[] = {
      {"fig/one.png", true},
      {"../a.html#x", true},
      {"/abs/file.csv", true},
      {"%zz", true},
      {"", false},
      {"#sec", false},
      {"https://example.org", false},
      {"mailto:a@b", false},
      {"//cdn.example/x.js", false},
      {"250314-001-3fa9c2.html#s", false},
      {"250314-001-02-3fa9c2.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalLink(c.value), c.local) << c.value;
}

TEST(UploadExtensionTest, TakesTheLastDotOfTheBaseName) {
  struct Case {
    std::string path;
    std::string ext;
  };
  // A dot in a directory name does not count, and letter case is kept. The last three rows put a
  // tab, a control character and a byte that is not UTF-8 after the dot; each gives no extension.
  const Case cases[] = {
      {"fig/one.png", ".png"}, {"a.tar.gz", ".gz"}, {"dir.d/README", ""},
      {".hidden", ""},         {"trailing.", ""},   {"数据.CSV", ".CSV"},
      {"a.b\tc", ""},          {"a.b\u0085", ""},   {"a.\xff", ""},  // not a safe name
  };
  for (const Case& c : cases) EXPECT_EQ(UploadExtension(c.path), c.ext) << c.path;
}

}  // namespace
}  // namespace crv::client
