// The legacy branch of Parse: metadata script, JSON decoding and the element and
// attribute rules, each message shown by a small edit of the valid legacy fixture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_test_util.h"

namespace crv::paper {
namespace {

using testing::EditCase;
using testing::expectMessages;
using testing::readFixture;
using testing::replaceContent;

// Each case swaps one piece of the fixture's text for another and names the message expected from
// the result; an empty message means the edited paper is still accepted. The first string
// therefore has to occur in the fixture exactly as written, including its quotes and spacing.
TEST(Legacy, ScriptAndJson) {
  const std::string paper = readFixture("newsletter_legacy.html");
  const std::string script = "<script type=\"application/json\" id=\"paper-metadata\">";
  // A crv-format meta conflicts with the metadata script even when its content is empty. The
  // script's type is compared whole, so other letter case or a charset parameter fails. "class"
  // and "dir" are allowed on other elements but not on this script. The version "seven" is
  // accepted because readLegacy replaces the stated value with 2.
  const std::vector<EditCase> cases = {
      {"</head>", "<meta name=\"crv-format\" content=\"3\"></head>", "conflicting format markers"},
      {"</head>", "<meta name=\"crv-format\" content=\"\"></head>", "conflicting format markers"},
      {script, "<script type=\"application/JSON\" id=\"paper-metadata\">",
       "invalid legacy metadata script"},
      {script, "<script type=\"application/json; charset=utf-8\" id=\"paper-metadata\">",
       "invalid legacy metadata script"},
      {script, "<script id=\"paper-metadata\">", "invalid legacy metadata script"},
      {script, "<script type=\"application/json\" id=\"paper-metadata\" class=\"m\">",
       "invalid metadata script attributes"},
      {script, "<script type=\"application/json\" id=\"paper-metadata\" dir=\"ltr\">",
       "invalid metadata script attributes"},
      {script, "<script type=\"application/json\" id=\"paper-metadata\" async>",
       "unsupported legacy attribute"},  // the allow-list comes first
      {"<p>Summary.</p>", "<p id=\"paper-metadata\">Summary.</p>", "duplicate element id"},
      {"\"type\": \"newsletter\"", "\"type\": \"memo\"", "invalid paper type"},
      {"\"format_version\": 7", "\"format_version\": \"seven\"", ""},
  };
  expectMessages(paper, cases);

  const std::string open = script;
  // The first three are valid JSON of the wrong kind, the rest are not valid JSON: empty or blank
  // text, trailing text, a trailing comma and single quotes. readLegacy answers both groups with
  // one message.
  for (const char* json : {"[1]", "3", "null", "", "  ", "{} x", "{\"a\":1,}", "{'a':1}"}) {
    // All inputs share one expected message, so the input itself is printed to tell which one
    // failed.
    EXPECT_EQ(Parse(replaceContent(paper, open, "</script>", json)).message(),
              "invalid legacy metadata JSON")
        << json;
  }
}

// The expected messages also fix the order of the checks. A script other than the metadata one is
// refused whatever its type or attributes, and a form is reported before the input and button
// inside it. The svg case gets the namespace message although svg is in kUnsafeElements, so that
// rule speaks first.
TEST(Legacy, ElementAndAttributeRules) {
  const std::string para = "<p>Summary.</p>";
  // Several cases come in pairs that mark a boundary. A link in the h1 banner is refused, while
  // one nested in span and b inside a section passes, since insideSection climbs through all
  // ancestors. http-equiv "refresh" is matched in any letter case, but rel must be exactly
  // "stylesheet". A bare on attribute with an empty value is still unsafe, whereas xmlns and
  // data-x are merely unsupported.
  const std::vector<EditCase> cases = {
      {para, "<script>x()</script>", "executable scripts unsupported"},
      {"</head>", "<script src=\"a.js\"></script></head>", "executable scripts unsupported"},
      {"</head>", "<script type=\"application/json\" id=\"other\">{}</script></head>",
       "executable scripts unsupported"},
      {"</head>", "<style>p{}</style></head>", "unsafe legacy element"},
      {para, "<iframe src=\"x\"></iframe>", "unsafe legacy element"},
      {para, "<form><input><button>b</button></form>", "unsafe legacy element"},
      {para, "<object></object>", "unsafe legacy element"},
      {para, "<embed>", "unsafe legacy element"},
      {"</head>", "<base href=\"x\"></head>", "unsafe legacy element"},
      {para, "<svg></svg>", "foreign namespaces are unsupported"},
      {para, "<nav>x</nav>", "unsupported legacy element"},
      {para, "<aside>x</aside>", "unsupported legacy element"},
      {para, "<p><u>x</u></p>", "unsupported legacy element"},
      {para, "<template><p>x</p></template>", "unsupported legacy element"},
      {para, "<p onclick=\"x()\">y</p>", "unsafe legacy attribute"},
      {para, "<p ONMOUSEOVER=\"x()\">y</p>", "unsafe legacy attribute"},
      {para, "<p style=\"color:red\">y</p>", "unsafe legacy attribute"},
      // Only "style" itself is unsafe: a key with a long s is merely unknown.
      {para, "<p \u017Ftyle=\"color:red\">y</p>", "unsupported legacy attribute"},
      {para, "<p id=\"s\" on=\"\">y</p>", "unsafe legacy attribute"},
      {para, "<p xmlns=\"http://www.w3.org/1999/xhtml\">y</p>", "unsupported legacy attribute"},
      {para, "<p data-x=\"1\">y</p>", "unsupported legacy attribute"},
      {para, "<p class=\"c\" dir=\"rtl\" lang=\"ar\" title=\"t\">y</p>", ""},
      {"<h1 class=\"banner\">Weekly notes</h1>",
       "<h1 class=\"banner\">Weekly <a href=\"#item\">notes</a></h1>",
       "legacy reference outside disclosure sections"},
      {"<h1 class=\"banner\">Weekly notes</h1>", "<img src=\"x.png\" alt=\"\">",
       "legacy reference outside disclosure sections"},
      {"<p id=\"item\">", "<p id=\"item\"><span><b><a href=\"#abstract\">deep</a></b></span>", ""},
      {"</head>", "<meta http-equiv=\"Refresh\" content=\"0\"></head>", "meta refresh unsupported"},
      {"</head>", "<meta http-equiv=\"rEfReSh\" content=\"0\"></head>", "meta refresh unsupported"},
      {"</head>", "<meta http-equiv=\"content-type\" content=\"text/html\"></head>", ""},
      {para, "<meta name=\"x\" content=\"y\">", "legacy head element outside head"},
      {para, "<link rel=\"stylesheet\" href=\"x.css\">", "legacy head element outside head"},
      {"rel=\"stylesheet\"", "rel=\"stylesheet alternate\"", "legacy link must be stylesheet"},
      {"rel=\"stylesheet\"", "rel=\"Stylesheet\"", "legacy link must be stylesheet"},
      {"rel=\"stylesheet\"", "", "legacy link must be stylesheet"},
      // A correct stylesheet link still has to be a local CSS attachment.
      {"250303-004-01-dddddd.css", "250303-004-01-dddddd.txt",
       "stylesheet must be a local CSS attachment"},
  };
  expectMessages(readFixture("newsletter_legacy.html"), cases);
}

// A legacy paper must also satisfy the section rules, which are separate from the element and
// attribute lists: every element used in these edits is itself allowed.
TEST(Legacy, Sections) {
  // A section without its data-section counts as missing even though its content is still there,
  // and a paragraph holding only white space counts as empty. An id equal to the section's name is
  // accepted, but a div cannot stand in for a section element.
  const std::vector<EditCase> cases = {
      {"<section data-section=\"argument\">", "<section>", "missing nonempty section argument"},
      {"<p>news, digest</p>", "<p> \n</p>", "missing nonempty section keywords"},
      {"<section data-section=\"argument\">", "<section data-section=\"argument\" id=\"argument\">",
       ""},
      {"<section data-section=\"audit\">", "<div data-section=\"audit\">",
       "invalid or duplicate section"},
  };
  expectMessages(readFixture("newsletter_legacy.html"), cases);
}

}  // namespace
}  // namespace crv::paper
