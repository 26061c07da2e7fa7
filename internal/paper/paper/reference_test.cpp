// Links and images inside a section, each written into the abstract of the valid
// template v3 fixture: the typed Reference they give, or the message that rejects them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_test_util.h"
#include "internal/platform/json/json.h"

namespace crv::paper {
namespace {

using testing::edit;
using testing::readFixture;

// Sixty-four lower-case hex digits have the shape of a full SHA-256; no file is hashed here, so a
// repeated letter is enough.
const std::string kA(64, 'a');
const std::string kC(64, 'c');

// Turns a Reference into the JSON text the cases compare against. If the writer fails, its error
// message is returned instead, so the comparison fails and shows the reason.
std::string describe(const Reference& r) {
  json::Writer w;
  WriteJson(w, r);
  Result<std::string> s = std::move(w).Finish();
  return s.ok() ? *s : s.message();
}

struct Case {
  std::string element;
  // The message, or for an accepted element the JSON form of the Reference it adds to the
  // abstract ("none" when it adds nothing).
  std::string outcome;
};

// Runs each case through the whole of Parse, not through the reference code alone, so an element
// can also be stopped by other checks of the pipeline, as the img with an href is.
void check(const std::vector<Case>& cases) {
  const std::string paper = readFixture("paper_v3.html");
  for (const Case& c : cases) {
    // The replaced link is external and gives no Reference itself, so whatever new reference
    // appears in the abstract comes from the case's element.
    Result<Document> doc =
        Parse(edit(paper, "<a href=\"https://example.org/page\">the web</a>", c.element));
    if (!doc.ok()) {
      EXPECT_EQ(doc.message(), c.outcome) << c.element;
      continue;
    }
    std::vector<const Reference*> added;
    for (const Reference& r : doc->References) {
      // The fixture's abstract already holds one citation labelled "the result", and other
      // sections hold references of their own; both are skipped. A case must therefore not use
      // that label, or its reference would go uncounted.
      if (r.Section == "abstract" && r.Label != "the result") added.push_back(&r);
    }
    if (c.outcome == "none") {
      EXPECT_TRUE(added.empty()) << c.element;
    } else {
      // The count must be settled before added[0] is read. A failed ASSERT returns from check, so
      // the cases after it are not run. An element that was accepted but should have been rejected
      // also ends up in this branch.
      ASSERT_EQ(added.size(), 1u) << c.element << " expected " << c.outcome;
      EXPECT_EQ(describe(*added[0]), c.outcome) << c.element;
    }
  }
}

// An external link is accepted only as a plain anchor and leaves no Reference. An empty
// data-sha256 is refused because its presence counts, not its value, and "http:/path" fails for
// its empty host. In the last row nothing follows the "?", yet the URL still counts as having a
// query.
TEST(Reference, External) {
  check({
      {"<a href=\"https://example.org/x?q=1#f\">web</a>", "none"},
      {"<a href=\"HTTP://Example.org\">web</a>", "none"},
      {"<a href=\"https://example.org\" data-cite=\"weak\">web</a>",
       "external references must be plain HTTP(S) anchors"},
      {"<a href=\"https://example.org\" data-sha256=\"\">web</a>",
       "external references must be plain HTTP(S) anchors"},
      {"<img src=\"https://example.org/a.png\" alt=\"\">",
       "external references must be plain HTTP(S) anchors"},
      {"<a href=\"http:/path\">web</a>", "external references must be plain HTTP(S) anchors"},
      {"<a href=\"https://user@example.org/\">web</a>",
       "external references must be plain HTTP(S) anchors"},
      {"<a href=\"mailto:a@example.org\">mail</a>", "unsupported reference URL"},
      {"<a href=\"ftp://example.org/f\">ftp</a>", "unsupported reference URL"},
      {"<a href=\"//example.org/x\">x</a>", "unsupported reference URL"},
      {"<a href=\"260101-001-03-dddddd.pdf?x=1\" data-sha256=\"" + kC + "\">x</a>",
       "unsupported reference URL"},
      {"<a href=\"260101-001-03-dddddd.pdf?\" data-sha256=\"" + kC + "\">x</a>",
       "unsupported reference URL"},
  });
}

// The URL is judged after the HTML parser has resolved character references, so a tab or no-break
// space written as one is still refused, while the reference to 0x85 becomes U+2026, an ordinary
// character, and passes. A missing and an empty URL give the same message. "1a:b" holds a colon,
// so it is not split as a plain relative path but goes to the URL parser, which refuses it.
TEST(Reference, WrittenValue) {
  check({
      {"<a href=\"\">x</a>", "link or image missing URL"},
      {"<a>x</a>", "link or image missing URL"},
      {"<img alt=\"\">", "link or image missing URL"},
      {"<img href=\"260101-001-03-dddddd.png\" alt=\"\">", "unsupported attribute href"},
      {"<a href=\"a b\">x</a>", "URL must encode whitespace"},
      {"<a href=\"a&#9;b\">x</a>", "URL must encode whitespace"},
      {"<a href=\"a&nbsp;b\">x</a>", "URL must encode whitespace"},
      {"<a href=\"a&#x2003;b\">x</a>", "URL must encode whitespace"},
      {"<a href=\"https://example.org/\xc2\x85\">x</a>", "URL must encode whitespace"},  // U+0085
      {"<a href=\"#a&#x7f;\">x</a>", "URL must encode whitespace"},
      {"<a href=\"https://example.org/\xc2\x9f\">x</a>", "URL must encode whitespace"},  // U+009F
      {"<a href=\"https://example.org/&#x85;\">x</a>", "none"},  // a reference to U+2026
      {"<a href=\"https:\\\\example.org\">x</a>", "backslash in URL"},
      {"<a href=\"a%zz\">x</a>", "invalid URL"},
      {"<a href=\"#x%4\">x</a>", "invalid URL"},
      {"<a href=\"1a:b\">x</a>", "invalid URL"},
  });
}

// A link that starts with "#" stays inside the paper, so its target is empty. The fragment is
// stored percent-decoded: "#a%20b" gives "a b". That row also shows that Parse accepts a fragment
// matching no id in the document. A bare "#" has an empty fragment and is refused.
TEST(Reference, Navigation) {
  check({
      {"<a href=\"#claim\">up</a>",
       R"({"source":"","target":"","fragment":"claim","label":"up","kind":"navigation","section":"abstract"})"},
      {"<a href=\"#a%20b\"> two\n words </a>",
       R"({"source":"","target":"","fragment":"a b","label":"two words","kind":"navigation","section":"abstract"})"},
      {"<a href=\"#\">x</a>", "invalid local navigation"},
      {"<img src=\"#claim\" alt=\"\">", "invalid local navigation"},
      {"<a href=\"#claim\" data-cite=\"strong\">x</a>", "invalid local navigation"},
      {"<a href=\"#claim\" data-sha256=\"" + kA + "\">x</a>", "invalid local navigation"},
  });
}

// The file name is tested after percent-decoding: the "x%2F" row turns into a path with a slash
// and fails, while "dddddd.a%20b" is kept with a real space in its target. An empty data-cite on
// an attachment is refused because the attribute is present, but an empty fragment after "#"
// counts as none. An image's alt text does not become its label.
TEST(Reference, PublishedFiles) {
  // Starts with a space so that it can directly follow the closing quote of the attribute before
  // it.
  const std::string sha = " data-sha256=\"" + kC + "\"";
  check({
      {"<a href=\"260101-003-cccccc.html\" data-cite=\"weak\"" + sha + ">p</a>",
       R"({"source":"","target":"/crv/260101-003-cccccc.html","strength":"weak","fragment":"","label":"p","kind":"paper","section":"abstract","sha256":")" +
           kC + R"("})"},
      {"<a href=\"260101-003-cccccc.html#sec%2F1\" data-cite=\"medium\"" + sha + ">p</a>",
       R"({"source":"","target":"/crv/260101-003-cccccc.html","strength":"medium","fragment":"sec/1","label":"p","kind":"paper","section":"abstract","sha256":")" +
           kC + R"("})"},
      {"<a href=\"./260101-003-cccccc.html\" data-cite=\"weak\"" + sha + ">p</a>",
       "expected flat published filename"},
      {"<a href=\"260101-003-CCCCCC.html\" data-cite=\"weak\"" + sha + ">p</a>",
       "expected flat published filename"},
      {"<a href=\"x%2F260101-003-cccccc.html\" data-cite=\"weak\"" + sha + ">p</a>",
       "expected flat published filename"},
      {"<a href=\"a%20b\">x</a>", "expected flat published filename"},
      {"<a href=\"notes.html\">x</a>", "expected flat published filename"},
      {"<a href=\"260101-003-cccccc.html\" data-cite=\"Strong\"" + sha + ">p</a>",
       "paper link requires typed citation"},
      {"<a href=\"260101-003-cccccc.html\" data-cite=\"\"" + sha + ">p</a>",
       "paper link requires typed citation"},
      {"<a href=\"260101-003-cccccc.html\" data-cite=\"cites\"" + sha + ">p</a>",
       "paper link requires typed citation"},
      {"<a href=\"260101-003-cccccc.html\"" + sha + ">p</a>", "paper link requires typed citation"},
      {"<img src=\"260101-003-cccccc.html\" alt=\"\"" + sha + ">",
       "paper link requires typed citation"},
      {"<a href=\"260101-003-cccccc.html\" data-cite=\"weak\" data-sha256=\"" +
           std::string(64, 'C') + "\">p</a>",
       "local reference requires full SHA-256"},
      {"<a href=\"260101-003-cccccc.html\" data-cite=\"weak\" data-sha256=\"" +
           std::string(63, 'c') + "\">p</a>",
       "local reference requires full SHA-256"},
      {"<a href=\"260101-003-cccccc.html\" data-cite=\"weak\">p</a>",
       "local reference requires full SHA-256"},
      // Attachments.
      {"<a href=\"260101-001-03-dddddd.pdf\"" + sha + ">the data</a>",
       R"({"source":"","target":"/crv/260101-001-03-dddddd.pdf","fragment":"","label":"the data","kind":"attachment","section":"abstract","sha256":")" +
           kC + R"("})"},
      {"<img src=\"260101-001-03-dddddd.a%20b\" alt=\"x\"" + sha + ">",
       R"({"source":"","target":"/crv/260101-001-03-dddddd.a b","fragment":"","label":"","kind":"attachment","section":"abstract","sha256":")" +
           kC + R"("})"},
      {"<img src=\"260101-001-03-dddddd.png#\" alt=\"\"" + sha + ">",
       R"({"source":"","target":"/crv/260101-001-03-dddddd.png","fragment":"","label":"","kind":"attachment","section":"abstract","sha256":")" +
           kC + R"("})"},
      {"<img src=\"260101-001-03-dddddd.png#top\" alt=\"\"" + sha + ">",
       "attachment cannot have citation type or fragment"},
      {"<a href=\"260101-001-03-dddddd.png\" data-cite=\"\"" + sha + ">x</a>",
       "attachment cannot have citation type or fragment"},
      {"<img src=\"260101-001-03-dddddd.png\" alt=\"\">", "local reference requires full SHA-256"},
  });
}

// An Issue with an empty target is written without that member, unlike a Reference, which keeps an
// empty target as an empty string.
TEST(Reference, JsonForms) {
  json::Writer w;
  w.BeginArray();
  WriteJson(w, Issue{"html", "missing title", ""});
  WriteJson(w, Issue{"missing_fragment", "Referenced paper anchor does not exist", "/crv/x#a"});
  w.EndArray();
  Result<std::string> s = std::move(w).Finish();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(
      *s,
      R"([{"code":"html","message":"missing title"},)"
      R"({"code":"missing_fragment","message":"Referenced paper anchor does not exist","target":"/crv/x#a"}])");
}

}  // namespace
}  // namespace crv::paper
