/*
 * These tests run Validate and ValidateCSS on input built in memory. Small builders each make one
 * Reference, docWith puts them into a Document whose review has passed, and FakeFiles plays the
 * published files and counts the lookups. Most tests compare the whole Issue list, so an extra,
 * missing or reordered finding fails as well as a wrong text. The one real paper is a fixture read
 * by relative path, so the tests depend on the working directory they are started in.
 */
#include "internal/paper/validate/validate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/crypto/crypto.h"

namespace crv::validate {
namespace {

using paper::Document;
using paper::Issue;
using paper::Reference;

// A file that cannot be opened gives an empty string, not an error, so a test that relies on the
// content has to check for that itself. Binary mode keeps the bytes exact, which matters because
// they are hashed.
std::string readFixture(const std::string& rel) {
  std::ifstream in(rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha(const std::string& bytes) { return crypto::Sha256Hex(bytes); }

// A document with a passed review and the given references and ids.
Document docWith(std::vector<Reference> refs, std::vector<std::string> ids = {}) {
  Document doc;
  // The review passes so that every issue a test then sees comes from the references; tests of the
  // gate overwrite this entry.
  doc.Metadata["review"] = json::Object{{"reviewer", "Carol"}, {"result", "passed"}, {"note", ""}};
  for (const std::string& id : ids) doc.IDs[id] = true;
  doc.References = std::move(refs);
  return doc;
}

// The digest comes from the caller instead of being computed here, so a case can pass one that
// does not fit the stored bytes.
Reference attachment(const std::string& name, const std::string& digest,
                     const std::string& section = "argument") {
  Reference r;
  r.Target = "/crv/" + name;
  r.Kind = "attachment";
  r.Section = section;
  r.SHA256 = digest;
  return r;
}

// An empty fragment cites the paper as a whole; any other value also demands that the cited paper
// contains that anchor.
Reference citation(const std::string& name, const std::string& digest,
                   const std::string& fragment = "") {
  Reference r;
  r.Target = "/crv/" + name;
  r.Kind = "paper";
  r.Strength = "strong";
  r.Section = "abstract";
  r.SHA256 = digest;
  r.Fragment = fragment;
  return r;
}

// Target and SHA256 stay empty because the anchor lies in the same paper; such a reference is
// checked against Document::IDs and needs no resolver.
Reference navigation(const std::string& fragment) {
  Reference r;
  r.Kind = "navigation";
  r.Section = "conclusion";
  r.Fragment = fragment;
  return r;
}

// A resolver over an in-memory set of files that counts its calls per name.
struct FakeFiles {
  std::map<std::string, std::string> files;
  std::map<std::string, int> calls;
  // The returned function captures this, so it must not outlive the FakeFiles. Every resolver made
  // from one object shares the same counters.
  Resolver resolver() {
    return [this](const std::string& name) -> Result<std::string> {
      // Counting comes before the lookup so that failed requests are counted too; the
      // once-per-call test relies on this for its missing file.
      ++calls[name];
      auto it = files.find(name);
      if (it == files.end()) return Status::Error("target not published");
      return it->second;
    };
  }
};

TEST(Validate, NoDocumentGivesOnlyInvalidPaper) {
  FakeFiles fs;
  EXPECT_EQ(Validate(nullptr, fs.resolver()),
            (std::vector<Issue>{{"invalid_paper", "No parsed paper", ""}}));
  // With no document there is nothing to resolve, so the resolver must not have been called at
  // all.
  EXPECT_TRUE(fs.calls.empty());
}

TEST(Validate, ReviewGate) {
  const Issue pending{"review_pending", "Publication requires completed review with result passed",
                      ""};
  struct Case {
    const char* what;
    json::Object metadata;
    bool passes;
  };
  // Only the exact text "passed" under review.result opens the gate. Other case, another type, a
  // review that is not a map, or a result at the wrong level all count as pending and give the
  // same single issue.
  const Case cases[] = {
      {"passed", {{"review", json::Object{{"result", "passed"}}}}, true},
      {"pending", {{"review", json::Object{{"result", "pending"}}}}, false},
      {"capitalised", {{"review", json::Object{{"result", "Passed"}}}}, false},
      {"no review", {}, false},
      {"review not a map", {{"review", "passed"}}, false},
      {"result not text", {{"review", json::Object{{"result", true}}}}, false},
      {"result at top level", {{"result", "passed"}}, false},
  };
  for (const Case& c : cases) {
    Document doc;
    doc.Metadata = c.metadata;
    std::vector<Issue> got = Validate(&doc, nullptr);
    if (c.passes) {
      EXPECT_TRUE(got.empty()) << c.what;
    } else {
      EXPECT_EQ(got, std::vector<Issue>{pending}) << c.what;
    }
  }
}

// Fixes the order as well: the review finding comes first, then the reference findings. The
// navigation has no Target, so its issue names just "#nowhere".
TEST(Validate, PendingReviewDoesNotStopReferenceChecks) {
  Document doc = docWith({navigation("nowhere")});
  doc.Metadata["review"] = json::Object{{"result", "pending"}};
  std::vector<Issue> got = Validate(&doc, nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Code, "review_pending");
  EXPECT_EQ(got[1], (Issue{"missing_fragment", "Same-paper anchor does not exist", "#nowhere"}));
}

TEST(Validate, PassedPaperWithoutReferencesHasNoIssues) {
  Document doc = docWith({});
  EXPECT_TRUE(Validate(&doc, nullptr).empty());
}

// One reference per case, checked against a small set of stored files.
TEST(Validate, OneIssueAtMostPerReference) {
  const std::string png = "\x89PNG fake image bytes";
  const std::string css = "body { color: red }";
  const std::string badCss = "body { background: URL (x.png) }";
  const std::string cited = readFixture("testdata/cited_v3.html");
  const std::string broken = "<p>not a paper</p>";
  // File names carry the first six hex digits of the SHA-256 of the bytes. Deriving them here
  // keeps the name check quiet, so each case below can fail for its own reason only.
  const std::string pngName = "260101-001-01-" + sha(png).substr(0, 6) + ".png";
  const std::string cssName = "260101-001-02-" + sha(css).substr(0, 6) + ".css";
  const std::string badCssName = "260101-001-03-" + sha(badCss).substr(0, 6) + ".css";
  // Same bytes as the image, but a name whose digits belong to something else.
  const std::string renamed = "260101-001-04-000000.png";
  // Unsafe stylesheet bytes under an image's name are never run through ValidateCSS.
  const std::string imageNamedCss = "260101-001-05-" + sha(badCss).substr(0, 6) + ".png";
  const std::string citedName = "260101-002-" + sha(cited).substr(0, 6) + ".html";
  // The digits are correct for the broken bytes too; otherwise the name check would report first
  // and the parse failure would never be reached.
  const std::string brokenName = "260101-003-" + sha(broken).substr(0, 6) + ".html";

  FakeFiles fs;
  fs.files = {{pngName, png},          {cssName, css},     {badCssName, badCss}, {renamed, png},
              {imageNamedCss, badCss}, {citedName, cited}, {brokenName, broken}};
  // Catches an unreadable fixture here, before the cited-paper cases fail with misleading
  // messages.
  ASSERT_FALSE(cited.empty());

  struct Case {
    const char* what;
    Reference ref;
    std::vector<Issue> want;
  };
  const std::string gone = "260101-009-01-abcdef.png";
  // Each row breaks at most one rule. For instance, "bytes differ" uses pngName, whose digits fit
  // the image, with the digest of the stylesheet, so only hash_mismatch can result; "name digits
  // differ" gives the right digest under a name ending in 000000. The anchor "lost one" contains a
  // space to show that the fragment appears in the issue target unchanged.
  const Case cases[] = {
      {"image ok", attachment(pngName, sha(png)), {}},
      {"missing file",
       attachment(gone, sha(png)),
       {{"missing_target", "Referenced file is unavailable", "/crv/" + gone}}},
      {"bytes differ from data-sha256",
       attachment(pngName, sha(css)),
       {{"hash_mismatch", "Referenced file does not match data-sha256", "/crv/" + pngName}}},
      {"name digits differ from bytes",
       attachment(renamed, sha(png)),
       {{"filename_hash_mismatch", "Referenced filename hash does not match file bytes",
         "/crv/" + renamed}}},
      {"safe stylesheet", attachment(cssName, sha(css), "stylesheet"), {}},
      {"unsafe stylesheet",
       attachment(badCssName, sha(badCss), "stylesheet"),
       {{"unsafe_stylesheet", "Stylesheet cannot load external resources or executable behavior",
         "/crv/" + badCssName}}},
      {"stylesheet bytes in an image", attachment(imageNamedCss, sha(badCss)), {}},
      {"cited paper", citation(citedName, sha(cited)), {}},
      {"cited anchor exists", citation(citedName, sha(cited), "result"), {}},
      {"cited anchor missing",
       citation(citedName, sha(cited), "lost one"),
       {{"missing_fragment", "Referenced paper anchor does not exist",
         "/crv/" + citedName + "#lost one"}}},
      {"cited paper does not parse",
       citation(brokenName, sha(broken)),
       {{"invalid_target", "Referenced paper has invalid structure", "/crv/" + brokenName}}},
      {"navigation ok", navigation("here"), {}},
      {"navigation missing",
       navigation("there"),
       {{"missing_fragment", "Same-paper anchor does not exist", "#there"}}},
  };
  for (const Case& c : cases) {
    // The document is new for each case, so findings cannot mix. The only anchor it owns is
    // "here", which decides the two navigation rows.
    Document doc = docWith({c.ref}, {"here"});
    EXPECT_EQ(Validate(&doc, fs.resolver()), c.want) << c.what;
  }
}

TEST(Validate, TargetWithoutPublishedPrefixIsResolvedAsItStands) {
  const std::string png = "image";
  const std::string name = "260101-001-01-" + sha(png).substr(0, 6) + ".png";
  FakeFiles fs;
  fs.files[name] = png;
  Reference bare = attachment(name, sha(png));
  // Replaces the "/crv/" form set by attachment with the bare name. The call count below proves
  // that the resolver was asked for exactly this name.
  bare.Target = name;
  Document doc = docWith({bare});
  EXPECT_TRUE(Validate(&doc, fs.resolver()).empty());
  EXPECT_EQ(fs.calls[name], 1);
}

TEST(Validate, EachTargetResolvedOncePerCall) {
  const std::string cited = readFixture("testdata/cited_v3.html");
  const std::string citedName = "260101-002-" + sha(cited).substr(0, 6) + ".html";
  const std::string gone = "260101-009-01-abcdef.png";
  FakeFiles fs;
  fs.files[citedName] = cited;
  // Four references share two targets. The citation of "result" is good, so three issues remain:
  // two for the absent file and one for the anchor "nope". Two anchors in one cited paper also
  // show that the cached paper is checked afresh for each fragment.
  Document doc = docWith({attachment(gone, sha("x")), citation(citedName, sha(cited), "result"),
                          attachment(gone, sha("x")), citation(citedName, sha(cited), "nope")});
  std::vector<Issue> got = Validate(&doc, fs.resolver());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Code, "missing_target");
  EXPECT_EQ(got[1].Code, "missing_target");
  EXPECT_EQ(got[2].Target, "/crv/" + citedName + "#nope");
  // A failed lookup is remembered like a successful one: two references to the absent file, one
  // call.
  EXPECT_EQ(fs.calls[gone], 1);
  EXPECT_EQ(fs.calls[citedName], 1);

  // The caches belong to one call: a second call resolves again.
  (void)Validate(&doc, fs.resolver());
  EXPECT_EQ(fs.calls[gone], 2);
}

// The navigation to "a" still succeeds because it needs only the document's own ids; just the
// attachment is reported.
TEST(Validate, WithoutResolverEveryStoredTargetIsMissing) {
  Document doc =
      docWith({attachment("260101-001-01-abcdef.png", sha("x")), navigation("a")}, {"a"});
  EXPECT_EQ(Validate(&doc, nullptr),
            (std::vector<Issue>{{"missing_target", "Referenced file is unavailable",
                                 "/crv/260101-001-01-abcdef.png"}}));
}

TEST(ValidateCSS, Rules) {
  const std::string external = "Stylesheet cannot load external resources or executable behavior";
  struct Case {
    const char* what;
    std::string css;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"plain rules", "body { color: #333; margin: 0 }", ""},
      {"empty", "", ""},
      {"non-ASCII text", "p::before { content: \"段落\" }", ""},
      {"invalid UTF-8", "p { color: red }\xff", "Stylesheet must be UTF-8"},
      {"invalid UTF-8 beats backslash", "\\\xc3", "Stylesheet must be UTF-8"},
      {"backslash in a rule", "p::before { content: \"\\41\" }",
       "Stylesheet escapes are unsupported"},
      {"backslash in a comment", "/* a\\b */ p {}", "Stylesheet escapes are unsupported"},
      {"url( in capitals with a space", "p { background: URL (x.png) }", external},
      {"@import in capitals", "@IMPORT 'x.css';", external},
      {"url( split by an empty comment", "p { background: ur/**/l(x) }", external},
      {"script tag", "<script>", external},
      {"expression(", "p { width: expression(alert(1)) }", external},
      {"-moz-binding", "p { -moz-binding: x }", external},
      {"behavior: across a line break", "p { behavior\n: x }", external},
      {"token split by an ideographic space", "p { background: url\xe3\x80\x80( x) }", external},
      {"token inside a closed comment", "/* url(x) @import */ p {}", ""},
      {"token inside a comment across lines", "/*\n@import\n*/ p {}", ""},
      {"token after an unclosed comment", "p {} /* url(x)", external},
      {"comment ends at the nearest close", "/* a */ url( /* b */", external},
  };
  for (const Case& c : cases) {
    Status st = ValidateCSS(c.css);
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << c.what << ": " << st.message();
    } else {
      EXPECT_EQ(st.message(), c.want) << c.what;
      // The error must be plain, carrying a message but no code.
      EXPECT_FALSE(st.has_code()) << c.what;
    }
  }
}

}  // namespace
}  // namespace crv::validate
