/*
 * Compares the output of UI::Reading with whole expected documents, byte for byte. Expectations
 * are written with short markers that expand() fills from resourceTags and chrome, the same
 * functions Reading calls, so the table tests where the parts go rather than what they contain.
 * Separate tests cover the fallback to Page, the effect of the nonce and the escaping of the paper
 * name and nonce.
 */
#include <string>

#include <gtest/gtest.h>

#include "internal/web/web.h"

namespace crv::web {
namespace {

constexpr char kName[] = "250314-001-3fa9c2.html";
constexpr char kNonce[] = "n0nce";
// Spelled out here rather than taken from the implementation, so a change to the added tag fails
// the tests.
constexpr char kViewport[] =
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";

// Expands the markers "{V}" (the added viewport meta), "{R}" (the resource tags) and "{C}"
// (the header bar of kName) so expectations read like the documents they describe.
std::string expand(std::string s) {
  auto replace = [&s](const std::string& marker, const std::string& with) {
    // The search resumes after the inserted text, so a replacement that contained its own marker
    // could not loop forever.
    for (size_t at = s.find(marker); at != std::string::npos;
         at = s.find(marker, at + with.size())) {
      s.replace(at, marker.size(), with);
    }
  };
  replace("{V}", kViewport);
  replace("{R}", resourceTags(kNonce));
  replace("{C}", chrome(kName));
  return s;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so work only in void
// functions.
UI newUI() {
  Result<UI> ui = UI::New("");
  EXPECT_TRUE(ui.ok()) << ui.message();
  return std::move(ui).value();
}

struct ReadingCase {
  const char* what;
  const char* source;
  const char* want;  // with the markers of expand()
};

// Each row exercises one rule of the token loop. A viewport meta before the head leaves
// viewport_seen false, so {V} is still added; one inside the head suppresses it whatever its
// content. A "</head>" inside a script arrives as raw text and triggers nothing. Where a details
// tag gains "open", the whole start tag is written anew, so "<DETAILS Class='s'" becomes "<details
// class=\"s\"", while its end tag is copied.
TEST(Reading, ChangesOnlyTheFivePoints) {
  const ReadingCase cases[] = {
      {"minimal document gains viewport, resources and header bar",
       "<!DOCTYPE html><html><head><title>T</title></head><body><p>x</p></body></html>",
       "<!DOCTYPE html><html><head><title>T</title>{V}{R}</head><body>{C}<p>x</p></body></html>"},
      {"existing viewport meta is kept and not repeated",
       "<head><META Name=VIEWPORT content='w=1'></head><body></body>",
       "<head><META Name=VIEWPORT content='w=1'>{R}</head><body>{C}</body>"},
      {"policy meta in the head is dropped whatever its case",
       "<head><meta charset=utf-8><META HTTP-EQUIV=\"content-security-policy\" content=\"x\">"
       "<meta http-equiv=Content-Security-Policy content=y /></head><body></body>",
       "<head><meta charset=utf-8>{V}{R}</head><body>{C}</body>"},
      {"policy meta before the head or in the body is copied",
       "<meta http-equiv=Content-Security-Policy content=a><head></head>"
       "<body><meta http-equiv=Content-Security-Policy content=b></body>",
       "<meta http-equiv=Content-Security-Policy content=a><head>{V}{R}</head>"
       "<body>{C}<meta http-equiv=Content-Security-Policy content=b></body>"},
      {"other http-equiv metas stay",
       "<head><meta http-equiv=refresh content=5></head><body></body>",
       "<head><meta http-equiv=refresh content=5>{V}{R}</head><body>{C}</body>"},
      {"only the first </head> gets the resources; only the first <body> the bar",
       "<head></head></head><body class=\"a\" data-x='1'><body></body>",
       "<head>{V}{R}</head></head><body class=\"a\" data-x='1'>{C}<body></body>"},
      {"upper-case tags are recognised and written as in the source",
       "<HEAD ></HEAD ><BODY ID=b>text</BODY>", "<HEAD >{V}{R}</HEAD ><BODY ID=b>{C}text</BODY>"},
      {"details without open is re-serialised with an empty open attribute",
       "<head></head><body><DETAILS Class='s' data-v=\"a&amp;b\"><summary>S</summary>"
       "<p>in</p></details></body>",
       "<head>{V}{R}</head><body>{C}<details class=\"s\" data-v=\"a&amp;b\" open=\"\">"
       "<summary>S</summary><p>in</p></details></body>"},
      {"details that is already open is left as written",
       "<head></head><body><details OPEN class=x></details></body>",
       "<head>{V}{R}</head><body>{C}<details OPEN class=x></details></body>"},
      {"comments, raw text and character references pass through untouched",
       "<!-- <head> --><head><script>if (a < b) { '</head>' }</script><style>p>a{}</style>"
       "<title>&lt;&amp;</title></head><body>&copy; <!-- </body> --></body>",
       "<!-- <head> --><head><script>if (a < b) { '</head>' }</script><style>p>a{}</style>"
       "<title>&lt;&amp;</title>{V}{R}</head><body>{C}&copy; <!-- </body> --></body>"},
      {"a meta tag is only a viewport or policy meta inside the head",
       "<meta name=viewport><head></head><body></body>",
       "<meta name=viewport><head>{V}{R}</head><body>{C}</body>"},
  };
  // One UI serves every row, so a flag surviving from one call to the next would show up in a
  // later row.
  UI ui = newUI();
  for (const ReadingCase& c : cases) {
    EXPECT_EQ(ui.Reading(c.source, kName, kNonce), expand(c.want)) << c.what;
  }
}

// Either missing point is enough for the fallback. In the first source the header bar has already
// been inserted when the input ends, but no </head> was seen, so that partial output is dropped
// and Page receives the untouched source.
TEST(Reading, FallsBackToThePageShell) {
  const char* sources[] = {
      "<html><head><title>T</title><body><p>no head end tag</p></body></html>",
      "<html><head></head><p>no body start tag</p></html>", "",
      "<body></body><head></head>",  // both present: taken as they come, nothing missing
  };
  UI ui = newUI();
  // Stops before the fourth source, which has both points and is checked separately below.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ui.Reading(sources[i], kName, kNonce), ui.Page(kName, sources[i], kNonce))
        << sources[i];
  }
  // The order of the two points does not matter; only their presence does.
  EXPECT_EQ(ui.Reading(sources[3], kName, kNonce), expand("<body>{C}</body><head>{V}{R}</head>"));
}

TEST(Reading, SameInputSameBytes) {
  UI ui = newUI();
  // Has both a </head> and a <body>, so the calls below take the normal path, including the
  // rewritten details tag.
  const std::string doc =
      "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n</head>\n"
      "<body>\n<details><summary>a</summary></details>\n</body>\n</html>\n";
  std::string first = ui.Reading(doc, kName, "A");
  EXPECT_EQ(ui.Reading(doc, kName, "A"), first);
  std::string other = ui.Reading(doc, kName, "B");
  EXPECT_NE(other, first);
  // The source holds no nonce of its own, so finding "A" here would mean that a value from the
  // earlier calls had been kept.
  EXPECT_EQ(other.find("nonce=\"A\""), std::string::npos);
  EXPECT_NE(other.find("nonce=\"B\""), std::string::npos);
}

// Both values end up inside double-quoted attributes, where a raw quote would end the value early.
TEST(Reading, NameAndNonceAreEscaped) {
  UI ui = newUI();
  std::string out = ui.Reading("<head></head><body></body>", "a\"<b>.html", "x\"y");
  // The quote becomes &#34; and the angle brackets &lt; and &gt;, so a"<b>.html stays a single
  // data-paper value.
  EXPECT_NE(out.find("data-paper=\"a&#34;&lt;b&gt;.html\""), std::string::npos) << out;
  EXPECT_NE(out.find("nonce=\"x&#34;y\""), std::string::npos) << out;
}

}  // namespace
}  // namespace crv::web
