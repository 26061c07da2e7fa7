// The structure, element and attribute rules of template v3, each message shown by a
// small edit of the valid fixture paper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_test_util.h"

namespace crv::paper {
namespace {

using testing::edit;
using testing::EditCase;
using testing::expectMessages;
using testing::readFixture;
using testing::v3WithSection;

// Pins the exact message that Parse gives for one small fault at a time, and with an empty message
// the near misses that must stay valid. Most cases are rows of search text, replacement and
// expected message run by expectMessages on the fixture paper; others replace the content of a
// whole section through v3WithSection, or cut the text by hand. Since Parse answers with the first
// failure, a row holds only if its edit causes no earlier one, and several rows exist to fix that
// order. The fixture itself must therefore stay valid and keep the searched texts.
TEST(TemplateV3, HtmlAndHead) {
  // Dropping lang while adding dir shows that foreign attributes are judged before the missing
  // lang. The version rows want digits on both sides of a dot: "12.345" passes, while "30", "3.x"
  // and a trailing line break written as &#10; fail. The metas with http-equiv, without a name or
  // with a third attribute all reach the same message by different parts of one condition.
  const std::vector<EditCase> cases = {
      {"<html lang=\"zh-CN\">", "<html lang=\"zh-CN\" dir=\"ltr\">", "html only permits lang"},
      {"<html lang=\"zh-CN\">", "<html dir=\"ltr\">", "html only permits lang"},
      {"<head>", "<head class=\"x\">", "head attributes unsupported"},
      {"<html lang=\"zh-CN\">", "<html lang=\" \">", "html lang is required"},
      {"<html lang=\"zh-CN\">", "<html>", "html lang is required"},
      {"content=\"3.0\"", "content=\"30\"", "invalid template version"},
      {"content=\"3.0\"", "content=\"3.x\"", "invalid template version"},
      {"content=\"3.0\"", "content=\"3.0&#10;\"", "invalid template version"},
      {"content=\"3.0\"", "content=\"12.345\"", ""},
      {"<meta name=\"crv-template\" content=\"3.0\">", "", "invalid template version"},
      // Head elements, in order.
      {"<meta charset=\"utf-8\">", "<meta charset=\"UTF-8\">", ""},
      {"<meta charset=\"utf-8\">", "<meta charset=\"utf8\">", "invalid charset"},
      {"<meta charset=\"utf-8\">", "<meta charset=\"utf-8\" id=\"c\">", "invalid charset"},
      {"<meta charset=\"utf-8\">", "<meta charset=\"utf-8\"><meta charset=\"utf-8\">",
       "expected charset, viewport and at most one stylesheet"},
      {"<meta charset=\"utf-8\">", "", "expected charset, viewport and at most one stylesheet"},
      {"content=\"width=device-width, initial-scale=1\"", "content=\"\"",
       "expected charset, viewport and at most one stylesheet"},
      {"<title>", "<meta http-equiv=\"refresh\" content=\"1\"><title>", "unsupported meta field"},
      {"<title>", "<meta name=\"description\" content=\"x\"><title>", "unsupported meta field"},
      {"<title>", "<meta content=\"x\"><title>", "unsupported meta field"},
      {"<meta name=\"crv-type\" content=\"paper\">",
       "<meta name=\"crv-type\" content=\"paper\" lang=\"en\">", "unsupported meta field"},
      {"<meta name=\"crv-type\" content=\"paper\">", "<meta name=\"crv-type\" id=\"paper\">",
       "unsupported meta field"},
      {"<title>", "<title lang=\"en\">", "title attributes unsupported"},
      {"rel=\"stylesheet\"", "rel=\"Stylesheet\"", "unsupported head link"},
      {"rel=\"stylesheet\"", "rel=\"stylesheet alternate\"", "unsupported head link"},
      {"rel=\"stylesheet\"", "rel=\"stylesheet\" type=\"text/css\"",
       "unsupported stylesheet attribute"},
      {"</head>", "<link rel=\"stylesheet\" href=\"x.css\"></head>",
       "expected charset, viewport and at most one stylesheet"},
      {"</head>", "<script></script></head>", "unsupported head element"},
      {"</head>", "<style></style></head>", "unsupported head element"},
      {"</head>", "<base href=\"x\"></head>", "unsupported head element"},
      // The head's checks come after the template version, before the body.
      {"<title>", "<style></style><title>", "unsupported head element"},
  };
  // Rows search for the same text again after earlier rows replaced or removed it, so each row
  // must work on a fresh copy of the paper. The row that adds x.css relies on the fixture having
  // one stylesheet already, which makes it the second.
  expectMessages(readFixture("paper_v3.html"), cases);

  // A head without a stylesheet is valid.
  std::string paper = readFixture("paper_v3.html");
  // The fixture must contain a link element; otherwise find gives npos and the erase throws.
  size_t link = paper.find("<link ");
  // The + 1 takes the closing bracket along: with the link at 100 and its bracket at 160, 61
  // characters go.
  paper.erase(link, paper.find('>', link) + 1 - link);
  // The second Parse serves the failure output, so that a broken case shows its message.
  EXPECT_TRUE(Parse(paper).ok()) << Parse(paper).message();
}

// Goes from the outside in: edits around the article and its sections, then sections with replaced
// content, and finally two sections out of order.
TEST(TemplateV3, BodyArticleAndSections) {
  // A comment after the article is accepted while text there is not, and swapping id and
  // data-section changes nothing, since both are looked up by name. Adding lang to a section fails
  // although other body elements may carry it, because a section is held to exactly two
  // attributes. With its h2 removed, the keywords section starts with a different element and
  // fails at the heading test.
  const std::vector<EditCase> cases = {
      {"</article>", "</article><p>x</p>", "body must contain one article"},
      {"<article>", "<p>x</p><article>", "body must contain one article"},
      {"<article>", "<article>stray", "text outside required semantic fields"},
      {"</article>", "</article>stray", "text outside article"},
      {"</article>", "</article><!-- c --> ", ""},
      {"</article>", "<section>x</section></article>", "article must contain six sections"},
      {"id=\"keywords\">", "id=\"kw\">", "invalid section order or anchors"},
      {"<section data-section=\"argument\" id=\"argument\">",
       "<section id=\"argument\" data-section=\"argument\">", ""},
      {"<h2>Argument</h2>", "<h3>Argument</h3>",
       "section must start with heading and contain body"},
      {"<h2>Keywords</h2>", "", "section must start with heading and contain body"},
      {"data-section=\"argument\" id=\"argument\"",
       "data-section=\"argument\" id=\"argument\" class=\"x\"",
       "section only permits id and data-section"},
      {"data-section=\"argument\" id=\"argument\"",
       "data-section=\"argument\" id=\"argument\" lang=\"en\"",
       "section only permits id and data-section"},
  };
  // The seventh section is caught by the count before its missing anchors are looked at, so that
  // row gets the message about six sections.
  expectMessages(readFixture("paper_v3.html"), cases);

  // One section of the fixture with new content, for faults that a single text replacement could
  // not show clearly.
  struct SectionCase {
    std::string section;
    // The content includes the heading, so a row can also test what stands before it or leave the
    // body out.
    std::string content;
    // Empty where the paper must parse.
    std::string message;
  };
  // Title rows repeat the h1 text of the fixture even when the fault is in the authors list,
  // because h1 is compared with the head title before the authors are read. The row with line
  // breaks around the h1 text passes and the one with a doubled inner space fails, so outer white
  // space is trimmed and inner is kept. Repeated keywords are valid. The review rows break one
  // condition each, in the order in which readArticle tests them; "failed" as a result gets
  // through readArticle, which just copies the value, and is refused after that.
  const SectionCase sections[] = {
      {"abstract", "<h2>Abstract</h2>", "section must start with heading and contain body"},
      {"abstract", "<h2>Abstract</h2><p> \n </p>", "section body must not be empty"},
      {"abstract", "<h2>Abstract</h2><p></p> text after", ""},
      {"abstract", "before <h2>Abstract</h2><p>x</p>", ""},  // only title and keywords are strict
      // Title section and authors.
      {"title", "<h1>On &amp; around things</h1><ul data-field=\"authors\"><li>A</li></ul><p>x</p>",
       "title section requires h1 and authors list"},
      {"title", "<h1>On &amp; around things</h1><ul><li>A</li></ul>",
       "title section requires h1 and authors list"},
      {"title", "<h1>On &amp; around things</h1><ol data-field=\"authors\"><li>A</li></ol>",
       "title section requires h1 and authors list"},
      {"title", "x<h1>On &amp; around things</h1><ul data-field=\"authors\"><li>A</li></ul>",
       "text outside required semantic fields"},
      {"title",
       "<h1>On &amp; <em>around</em> things</h1><ul data-field=\"authors\"><li>A</li></ul>",
       "metadata values must contain text only"},
      {"title",
       "<h1>On &amp; around<!-- c --> things</h1><ul data-field=\"authors\"><li>A</li></ul>",
       "metadata values must contain text only"},
      {"title", "<h1> </h1><ul data-field=\"authors\"><li>A</li></ul>",
       "metadata values must not be empty"},
      {"title", "<h1>On &amp;  around things</h1><ul data-field=\"authors\"><li>A</li></ul>",
       "head title differs from h1"},
      {"title", "<h1>\n On &amp; around things </h1><ul data-field=\"authors\"><li>A</li></ul>",
       ""},
      {"title", "<h1>On &amp; around things</h1><ul data-field=\"authors\"><p>A</p></ul>",
       "metadata list requires li"},
      {"title", "<h1>On &amp; around things</h1><ul data-field=\"authors\"> </ul>",
       "metadata list empty"},
      {"title", "<h1>On &amp; around things</h1><ul data-field=\"authors\">A<li>B</li></ul>",
       "text outside required semantic fields"},
      {"title",
       "<h1>On &amp; around things</h1><ul data-field=\"authors\"><li><em>A</em></li></ul>",
       "metadata values must contain text only"},
      // Keywords.
      {"keywords", "<h2>K</h2><ol><li>a</li></ol>", "keywords must be one list"},
      {"keywords", "<h2>K</h2><ul><li>a</li></ul><p>b</p>", "keywords must be one list"},
      {"keywords", "<h2>K</h2>x<ul><li>a</li></ul>", "text outside required semantic fields"},
      {"keywords", "<h2>K</h2><ul><li>a</li><li> </li></ul>", "metadata values must not be empty"},
      {"keywords", "<h2>K</h2><ul><li>a</li><li>a</li></ul>", ""},
      // Review list.
      {"audit", "<h2>Audit</h2><ul data-field=\"review\"><li>x</li></ul>",
       "audit requires one review list"},
      {"audit", "<h2>Audit</h2><p>no review</p>", "audit requires one review list"},
      {"audit",
       "<h2>Audit</h2><dl data-field=\"review\"><dt>a</dt><dd data-field=\"reviewer\">r</dd>"
       "<dt>b</dt><dd data-field=\"result\">passed</dd><dt>c</dt><dd "
       "data-field=\"note\">n</dd></dl>"
       "<dl data-field=\"review\"></dl>",
       "audit requires one review list"},
      {"audit",
       "<h2>Audit</h2><dl data-field=\"review\"><dt>a</dt><dd data-field=\"reviewer\">r</dd>"
       "<dt>b</dt><dd data-field=\"result\">passed</dd></dl>",
       "review requires three dt/dd pairs"},
      {"audit",
       "<h2>Audit</h2><dl data-field=\"review\">x<dt>a</dt><dd data-field=\"reviewer\">r</dd>"
       "<dt>b</dt><dd data-field=\"result\">passed</dd><dt>c</dt><dd "
       "data-field=\"note\">n</dd></dl>",
       "text outside required semantic fields"},
      {"audit",
       "<h2>Audit</h2><dl data-field=\"review\"><dt>b</dt><dd data-field=\"result\">passed</dd>"
       "<dt>a</dt><dd data-field=\"reviewer\">r</dd><dt>c</dt><dd data-field=\"note\">n</dd></dl>",
       "invalid review fields"},
      {"audit",
       "<h2>Audit</h2><dl data-field=\"review\"><dd data-field=\"reviewer\">r</dd><dt>a</dt>"
       "<dt>b</dt><dd data-field=\"result\">passed</dd><dt>c</dt><dd "
       "data-field=\"note\">n</dd></dl>",
       "invalid review fields"},
      {"audit",
       "<h2>Audit</h2><dl data-field=\"review\"><dt>a</dt><dd data-field=\"reviewer\"><b>r</b></dd>"
       "<dt>b</dt><dd data-field=\"result\">passed</dd><dt>c</dt><dd "
       "data-field=\"note\">n</dd></dl>",
       "metadata values must contain text only"},
      {"audit",
       "<h2>Audit</h2><dl data-field=\"review\"><dt>a</dt><dd data-field=\"reviewer\">r</dd>"
       "<dt>b</dt><dd data-field=\"result\">failed</dd><dt>c</dt><dd "
       "data-field=\"note\">n</dd></dl>",
       "invalid review result"},
  };
  for (const SectionCase& c : sections) {
    // EXPECT rather than ASSERT lets the remaining rows run, and the content is printed because
    // the message alone would not tell which row failed.
    EXPECT_EQ(Parse(v3WithSection(c.section, c.content)).message(), c.message) << c.content;
  }

  // Sections in the wrong order.
  std::string paper = readFixture("paper_v3.html");
  // Both opening tags must match the fixture to the letter, attribute order included, or find
  // gives npos.
  const std::string kw_open = "<section data-section=\"keywords\" id=\"keywords\">";
  const std::string ab_open = "<section data-section=\"abstract\" id=\"abstract\">";
  // Both offsets are taken before the text changes; the steps below depend on that.
  size_t kw = paper.find(kw_open), ab = paper.find(ab_open);
  // The 10 is the length of the closing tag, so the cut takes in the whole section. The first
  // closing tag after the opening one is the right one because sections do not nest.
  size_t ab_end = paper.find("</section>", ab) + 10;
  // The copy must be made before the erase removes the text.
  std::string abstract = paper.substr(ab, ab_end - ab);
  paper.erase(ab, ab_end - ab);
  // The offset kw was found before the erase, so it is right as long as the keywords section
  // stands ahead of the abstract; text removed behind it does not shift it.
  paper.insert(kw, abstract);
  // Six sections are still there, so the count passes and the names by position reveal the swap.
  EXPECT_EQ(Parse(paper).message(), "invalid section order or anchors");
}

// Covers the link between paper type and period metas, together with type and subject values that
// parseV3 copies without judging.
TEST(TemplateV3, Period) {
  const std::string paper = readFixture("paper_v3.html");
  // Serves as the anchor for the edits: rows either replace this tag or add further metas right
  // after it.
  const std::string type = "<meta name=\"crv-type\" content=\"paper\">";
  // The empty crv-period-end passes because parseV3 looks at values, not at presence. A newsletter
  // without period metas gets a period of three empty strings, which is refused later as an
  // invalid newsletter period. The weekly row is the valid counterpart, with a range of seven days
  // counting both ends. An unknown type and a removed subject also pass through parseV3 and are
  // refused after it.
  const std::vector<EditCase> cases = {
      {type, type + "<meta name=\"crv-cadence\" content=\"daily\">",
       "period only permitted for newsletter"},
      {type, type + "<meta name=\"crv-period-end\" content=\"\">", ""},
      {type, "<meta name=\"crv-type\" content=\"newsletter\">", "invalid newsletter period"},
      {type,
       "<meta name=\"crv-type\" content=\"newsletter\"><meta name=\"crv-cadence\" "
       "content=\"weekly\">"
       "<meta name=\"crv-period-start\" content=\"2025-03-03\">"
       "<meta name=\"crv-period-end\" content=\"2025-03-09\">",
       ""},
      {type, "<meta name=\"crv-type\" content=\"memo\">", "invalid paper type"},
      {"<meta name=\"crv-subject\" content=\" 凝聚态物理 \">", "", "invalid subject"},
  };
  expectMessages(paper, cases);
}

// Covers checkElement and checkAttributes. The edits leave the six sections, the metadata lists
// and the head intact, because faults there would be reported before the body rules run.
TEST(TemplateV3, ElementAndAttributeRules) {
  // A subheading that rows can swap for the markup under test: it is not the first heading of its
  // section, so the structure around it still holds.
  const std::string detail = "<h3>Detail</h3>";
  // Stops before the end of the tag, so the replacement keeps whatever attributes and closing
  // bracket follow in the fixture. Its width of "+10" also shows, through the valid fixture, that
  // a plus sign is accepted.
  const std::string img = "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" width=\"+10\"";
  // The svg message is not one that checkElement gives, so foreign elements are turned away before
  // the body rules see them. The width rows reach the same message in different ways: "0" and "-1"
  // are integers below 1, "10px" and " 10" do not parse, and twenty nines overflow int64. A
  // data-field naming keywords is refused even on the keywords list, since that list is recognised
  // by its place and has no marker. The rows with both class and width, written in either order,
  // expect the message of whichever comes first.
  const std::vector<EditCase> cases = {
      {"<body>", "<body class=\"x\">", "body attributes unsupported"},
      {"<body>", "<body><svg></svg>", "foreign namespaces are unsupported"},
      {detail, "<div>x</div>", "unsupported element div"},
      {detail, "<p><span>x</span></p>", "unsupported element span"},
      {detail, "<script>x</script>", "unsupported element script"},
      {detail, "<style>p{}</style>", "unsupported element style"},
      {detail, "<details>x</details>", "unsupported element details"},
      {detail,
       "<p><code>x<sup>2</sup></code></p><ul><li><table><tr><td>x</td></tr></table></li></ul>", ""},
      {detail, "<h4 id=\"crv-ui-x\">x</h4>", "reserved id prefix"},
      {detail, "<h4 id=\"CRV-UI-x\">x</h4><h5 id=\"crv-uix\">y</h5><h6>z</h6>", ""},
      {detail, "<figure><section>x</section></figure>",
       "nested sections unsupported; use headings"},
      {detail, "<h1>x</h1>", "only title may use h1"},
      {detail, "<h2>x</h2>", "subheadings start at h3"},
      {detail, "<blockquote><h2>x</h2></blockquote>", "subheadings start at h3"},
      {detail, "<p data-field=\"authors\">x</p>", "invalid data-field position"},
      {"<ul><li>alpha</li>", "<ul data-field=\"keywords\"><li>alpha</li>",
       "invalid data-field position"},
      {"<dt>Reviewer</dt>", "<dt data-field=\"reviewer\">Reviewer</dt>",
       "invalid data-field position"},
      {detail, "<p class=\"x\">y</p>", "unsupported attribute class"},
      {detail, "<p lang=\"en\" title=\"t\" id=\"t\">y</p>", ""},
      {detail, "<p data-section=\"\">y</p>", "unsupported attribute data-section"},
      {detail, "<p><a href=\"#claim\" target=\"_blank\">y</a></p>", "unsupported attribute target"},
      {img, "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" width=\"0\"",
       "invalid positive integer attribute"},
      {img, "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" width=\"-1\"",
       "invalid positive integer attribute"},
      {img, "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" width=\"10px\"",
       "invalid positive integer attribute"},
      {img, "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" width=\" 10\"",
       "invalid positive integer attribute"},
      {img, "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" width=\"99999999999999999999\"",
       "invalid positive integer attribute"},
      {img, "<img src=\"260101-001-02-cccccc.png\" alt=\"chart\" height=\"007\"", ""},
      {"rowspan=\"1\"", "rowspan=\"+-1\"", "invalid positive integer attribute"},
      {"<ol start=\"0\">", "<ol start=\"-3\">", ""},
      {"<ol start=\"0\">", "<ol start=\"\">", "invalid list start"},
      {"<ol start=\"0\">", "<ol start=\"1.5\">", "invalid list start"},
      {"scope=\"col\"", "scope=\"Col\"", "invalid table scope"},
      {"scope=\"col\"", "scope=\"rowgroup\"", ""},
      {img, "<img src=\"260101-001-02-cccccc.png\"", "image alt required"},
      {img, "<img src=\"260101-001-02-cccccc.png\" alt=\"\"", ""},
      {img, "<img src=\"260101-001-02-cccccc.png\" class=\"x\"", "unsupported attribute class"},
      // Attribute order decides which failure is reported.
      {img, "<img class=\"x\" width=\"0\" src=\"260101-001-02-cccccc.png\" alt=\"chart\"",
       "unsupported attribute class"},
      {img, "<img width=\"0\" class=\"x\" src=\"260101-001-02-cccccc.png\" alt=\"chart\"",
       "invalid positive integer attribute"},
      // The element rules run before the references are judged.
      {detail, "<div><a href=\"mailto:x\">m</a></div>", "unsupported element div"},
  };
  // The last row holds a forbidden div around a mailto link; the expected message names the div,
  // which fixes the body rules ahead of the link checks.
  expectMessages(readFixture("paper_v3.html"), cases);
}

}  // namespace
}  // namespace crv::paper
