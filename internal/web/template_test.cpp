/*
 * Drives the template engine through its public Parse and Execute and compares the exact bytes
 * that come out. The helper run folds both steps into one string, so a table row needs only a
 * template, a value and an expected text. One table fixes what each place in the markup does to a
 * value, and another lists templates that must be refused before any data exists. The remaining
 * tests cover a field the data lacks, which shows up only on execution, and a template with no
 * action.
 */
#include "internal/web/template.h"

#include <string>

#include <gtest/gtest.h>

namespace crv::web {
namespace {

// Failures come back as prefixed text, so a broken case shows its reason in the comparison and an
// error result is never dereferenced.
std::string run(std::string_view source, const TemplateData& data) {
  Result<Template> t = Template::Parse(source);
  if (!t.ok()) return "parse error: " + t.message();
  std::string out;
  Status st = t->Execute(data, &out);
  if (!st.ok()) return "execute error: " + st.message();
  return out;
}

TEST(Template, EscapesForTheContext) {
  struct Case {
    std::string source, value, want;
  };
  // The place decides the result, not the value alone. In the query row "a&b c=#" turns into
  // "a%26b%20c%3D%23", leaving no & for HTML escaping, while in the full https URL the & stays a
  // delimiter and becomes &amp;. "/a:b" passes because its slash comes before the colon, so there
  // is no scheme to judge.
  const Case cases[] = {
      // HTML text, RCDATA and ordinary attribute values: the five characters.
      {"<p>{{.A}}</p>", "<b>&'\"", "<p>&lt;b&gt;&amp;&#39;&#34;</p>"},
      {"<textarea>{{.A}}</textarea>", "</textarea>", "<textarea>&lt;/textarea&gt;</textarea>"},
      {"<p title=\"{{.A}}\">", "x\" onclick=\"y", "<p title=\"x&#34; onclick=&#34;y\">"},
      {"<p title='{{ .A }}'>", "it's", "<p title='it&#39;s'>"},
      {"<p>{{\t.A\n}}</p>", "x", "<p>x</p>"},
      // Text after a raw-text element and a comment is text again.
      {"<script>var a = \"<p>\";</SCRIPT ><!-- <a href= --><p>{{.A}}</p>", "<",
       "<script>var a = \"<p>\";</SCRIPT ><!-- <a href= --><p>&lt;</p>"},
      // URL attributes: safe schemes and relative references pass, normalised.
      {"<form action=\"{{.Action}}\">", "/login", "<form action=\"/login\">"},
      {"<a href=\"{{.A}}\">", "https://example.com/a b?q=\"x\"&y=1",
       "<a href=\"https://example.com/a%20b?q=%22x%22&amp;y=1\">"},
      {"<a href=\"{{.A}}\">", "HTTP://example.com/", "<a href=\"HTTP://example.com/\">"},
      {"<a href=\"{{.A}}\">", "mailto:me@example.com", "<a href=\"mailto:me@example.com\">"},
      {"<a href=\"{{.A}}\">", "/a:b", "<a href=\"/a:b\">"},
      {"<a href=\"{{.A}}\">", "//example.com/p", "<a href=\"//example.com/p\">"},
      {"<a href=\"{{.A}}\">", "/路", "<a href=\"/%E8%B7%AF\">"},
      {"<a href=\"{{.A}}\">", "", "<a href=\"\">"},
      // Any other scheme is replaced.
      {"<a href=\"{{.A}}\">", "javascript:alert(1)", "<a href=\"#ZcrvZ\">"},
      {"<a href=\"{{.A}}\">", "JavaScript:alert(1)", "<a href=\"#ZcrvZ\">"},
      {"<a href=\"{{.A}}\">", " javascript:alert(1)", "<a href=\"#ZcrvZ\">"},
      {"<a href=\"{{.A}}\">", "java\tscript:alert(1)", "<a href=\"#ZcrvZ\">"},
      {"<img src='{{.A}}'>", "data:text/html,<script>", "<img src='#ZcrvZ'>"},
      {"<button formaction=\"{{.A}}\">", "vbscript:x", "<button formaction=\"#ZcrvZ\">"},
      {"<a data-href=\"{{.A}}\">", "javascript:x", "<a data-href=\"#ZcrvZ\">"},
      {"<use xlink:href=\"{{.A}}\">", "javascript:x", "<use xlink:href=\"#ZcrvZ\">"},
      {"<a HREF=\"{{.A}}\">", "javascript:x", "<a HREF=\"#ZcrvZ\">"},
      // Until the template's own text fixes the scheme, each action is checked.
      {"<a href=\" {{.A}}\">", "javascript:x", "<a href=\" #ZcrvZ\">"},
      {"<a href=\"java{{.A}}\">", "script:x", "<a href=\"java#ZcrvZ\">"},
      {"<a href=\"{{.A}}{{.A}}\">", "javascript:x", "<a href=\"#ZcrvZ#ZcrvZ\">"},
      {"<a href=\"{{.A}}{{.A}}\">", "/x", "<a href=\"/x/x\">"},
      // Later in a URL the scheme is fixed already; in a query every delimiter is escaped.
      {"<a href=\"/p/{{.A}}\">", "x y/z:1", "<a href=\"/p/x%20y/z:1\">"},
      {"<a href=\"/search?q={{.A}}\">", "a&b c=#", "<a href=\"/search?q=a%26b%20c%3D%23\">"},
  };
  for (const Case& c : cases) {
    // The value goes in under both names because one row uses .Action and the others .A. A name
    // the template does not use causes no failure.
    EXPECT_EQ(run(c.source, {{"A", c.value}, {"Action", c.value}}), c.want) << c.source;
  }
}

TEST(Template, ParseErrors) {
  // "</scripts>" does not close "<SCRIPT>": the whole element name has to match, so the action
  // after it still stands in raw text.
  const char* cases[] = {
      // Unbalanced or unknown action forms.
      "{{.A}",
      "{{.A",
      ".A}}",
      "<p>}}</p>",
      "{{}}",
      "{{A}}",
      "{{.A.B}}",
      "{{.A | html}}",
      "{{/* note */}}",
      "{{.1}}",
      "{{{.A}}}",
      "{{- .A -}}",
      // Actions where no escaping is safe.
      "<p {{.A}}>",
      "<p title={{.A}}>",
      "<p title=x{{.A}}>",
      "<a href=\"x\" {{.A}}>",
      "<p onclick=\"{{.A}}\">",
      "<p style=\"{{.A}}\">",
      "<iframe srcdoc=\"{{.A}}\">",
      "<script>{{.A}}</script>",
      "<SCRIPT>x</scripts>{{.A}}",
      "<style>{{.A}}</style>",
      "<!-- {{.A}} -->",
      "</p {{.A}}>",
      // Templates that end inside markup.
      "<p title=\"x",
      "<p",
      "<script>",
      "<!-- x",
  };
  for (const char* source : cases) {
    // Only the refusal is checked, so the wording of parse errors can change freely.
    EXPECT_FALSE(Template::Parse(source).ok()) << source;
  }
}

TEST(Template, UnknownFieldFailsOnExecution) {
  Result<Template> t = Template::Parse("<p>{{.Other}}</p>");
  // Parse sees no data, so a name it cannot judge has to be accepted here.
  ASSERT_TRUE(t.ok()) << t.message();
  std::string out;
  EXPECT_FALSE(t->Execute({{"Action", "/login"}}, &out).ok());
  // Execute appends, and a failed run leaves the string unspecified, so it must be emptied before
  // the second run.
  out.clear();
  ASSERT_TRUE(t->Execute({{"Other", "x"}}, &out).ok());
  EXPECT_EQ(out, "<p>x</p>");
}

TEST(Template, TextWithoutActionsIsCopied) {
  // A single "{" opens no action, and line breaks and multi-byte characters must come through
  // untouched.
  const std::string source = "<section>\n  <h1 id=\"t\">标题 {</h1>\n</section>\n";
  EXPECT_EQ(run(source, {}), source);
}

}  // namespace
}  // namespace crv::web
