// Tokenizer behaviour beyond the html5lib data: raw-text switching when used alone, source
// spans, the error token, state control by a tree builder, and start-tag serialisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/html/html.h"

namespace crv::html {
namespace {

// One token as "<kind>:<payload>@<source text>"; kinds S (start), C (self-closing), E (end),
// T (text), M (comment), D (doctype), X (error). Tag payloads list attributes as name=value.
std::string Describe(const Token& t, std::string_view input) {
  std::string s;
  switch (t.type) {
    case TokenType::kStartTag: s = "S:" + t.name; break;
    case TokenType::kSelfClosingTag: s = "C:" + t.name; break;
    case TokenType::kEndTag: s = "E:" + t.name; break;
    case TokenType::kText: s = "T:" + t.data; break;
    case TokenType::kComment: s = "M:" + t.data; break;
    case TokenType::kDoctype: s = "D:" + t.name; break;
    case TokenType::kError: s = "X:"; break;
  }
  if (t.type == TokenType::kStartTag || t.type == TokenType::kSelfClosingTag) {
    for (const Attribute& a : t.attrs) s.append(" ").append(a.name).append("=").append(a.value);
  }
  return s + "@" + std::string(input.substr(t.begin, t.end - t.begin));
}

std::vector<std::string> Tokens(std::string_view input, Tokenizer::Options options,
                                bool cdata = false) {
  Tokenizer tokenizer(input, options);
  tokenizer.SetAllowCdata(cdata);
  std::vector<std::string> out;
  for (;;) {
    const Token& t = tokenizer.Next();
    out.push_back(Describe(t, input));
    if (t.type == TokenType::kError) return out;
  }
}

using Want = std::vector<std::string>;

struct Case {
  const char* input;
  Want want;
};

TEST(TokenizerStandalone, SwitchesToRawTextAfterTheListedStartTags) {
  const Case cases[] = {
      {"<title>a<b>c</title>", {"S:title@<title>", "T:a<b>c@a<b>c", "E:title@</title>", "X:@"}},
      {"<TITLE>x</Title >y", {"S:title@<TITLE>", "T:x@x", "E:title@</Title >", "T:y@y", "X:@"}},
      {"<script>a</script >b",
       {"S:script@<script>", "T:a@a", "E:script@</script >", "T:b@b", "X:@"}},
      // An end tag that is not the one that opened the raw text stays text.
      {"<script>x</scrip></style></script>",
       {"S:script@<script>", "T:x</scrip></style>@x</scrip></style>", "E:script@</script>", "X:@"}},
      // Inside "<!--<script>" the first "</script>" does not end the script.
      {"<script><!--<script></script>--></script>x",
       {"S:script@<script>", "T:<!--<script></script>-->@<!--<script></script>-->",
        "E:script@</script>", "T:x@x", "X:@"}},
      // RCDATA decodes references, RAWTEXT does not.
      {"<textarea>&lt;b&gt;</textarea>",
       {"S:textarea@<textarea>", "T:<b>@&lt;b&gt;", "E:textarea@</textarea>", "X:@"}},
      {"<style>a&lt;<p></style>",
       {"S:style@<style>", "T:a&lt;<p>@a&lt;<p>", "E:style@</style>", "X:@"}},
      {"<xmp><p></xmp>", {"S:xmp@<xmp>", "T:<p>@<p>", "E:xmp@</xmp>", "X:@"}},
      {"<iframe><p></iframe>", {"S:iframe@<iframe>", "T:<p>@<p>", "E:iframe@</iframe>", "X:@"}},
      {"<noembed><p></noembed>",
       {"S:noembed@<noembed>", "T:<p>@<p>", "E:noembed@</noembed>", "X:@"}},
      {"<noframes><p></noframes>",
       {"S:noframes@<noframes>", "T:<p>@<p>", "E:noframes@</noframes>", "X:@"}},
      {"<noscript><p></noscript>",
       {"S:noscript@<noscript>", "T:<p>@<p>", "E:noscript@</noscript>", "X:@"}},
      {"<plaintext></plaintext>",
       {"S:plaintext@<plaintext>", "T:</plaintext>@</plaintext>", "X:@"}},
      // A self-closing flag does not stop a non-void element from opening raw text.
      {"<title/>x</title>", {"C:title@<title/>", "T:x@x", "E:title@</title>", "X:@"}},
      // Attributes of the opening tag are kept; the raw text runs to the end of the input.
      {"<script type=module>a<b",
       {"S:script type=module@<script type=module>", "T:a<b@a<b", "X:@"}},
      // Other elements do not switch.
      {"<div><p></div>", {"S:div@<div>", "S:p@<p>", "E:div@</div>", "X:@"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.input, {.switch_raw_text = true}), c.want) << c.input;
  }
}

TEST(TokenizerStandalone, WithoutSwitchingRawTextElementsHoldMarkup) {
  EXPECT_EQ(Tokens("<title>a<b>c</title>", {}),
            (Want{"S:title@<title>", "T:a@a", "S:b@<b>", "T:c@c", "E:title@</title>", "X:@"}));
}

TEST(TokenizerStandalone, WithoutTextDataTheMarkupTokensAndSpansStayTheSame) {
  // Skipping text must not change where markup is found: references, newlines, rejected
  // end tags and "<" that opens nothing all lie inside text.
  const char* const inputs[] = {
      "a &lt;b&gt; &amp<p class=x>c\r\nd</p>",
      "x < y <3 </> <!-- c --> <!DOCTYPE html> z",
      "<title>a<b>&amp;</titl></title><textarea></textarea >t",
      "<script>if (a<b) x = '</scr' + 'ipt>'; <!--<script></script>--></script>s",
      "<style>p{}</style><iframe><p></iframe><noscript><a></noscript>",
      "<p>cut off <div class=\"x",
      "<plaintext>a</plaintext><b>",
      "a\r",
  };
  auto blank_text = [](std::vector<std::string> tokens) {
    for (std::string& t : tokens) {
      if (t.starts_with("T:")) t = "T:" + t.substr(t.rfind('@'));
    }
    return tokens;
  };
  for (const char* input : inputs) {
    std::vector<std::string> full = Tokens(input, {.switch_raw_text = true});
    std::vector<std::string> spans = Tokens(input, {.switch_raw_text = true, .text_data = false});
    EXPECT_EQ(spans, blank_text(full)) << input;
  }
}

TEST(TokenizerStandalone, StateSetByTheCallerAfterAStartTag) {
  // What a tree builder does: it switches the state itself after the start tag.
  std::string input = "<textarea><b>&amp;</textarea><b>";
  Tokenizer tokenizer(input);
  EXPECT_EQ(Describe(tokenizer.Next(), input), "S:textarea@<textarea>");
  tokenizer.SetState(TokenizerState::kRcdata);
  EXPECT_EQ(Describe(tokenizer.Next(), input), "T:<b>&@<b>&amp;");
  EXPECT_EQ(Describe(tokenizer.Next(), input), "E:textarea@</textarea>");
  EXPECT_EQ(Describe(tokenizer.Next(), input), "S:b@<b>");
}

TEST(TokenizerSpans, BytesWithoutATokenOfTheirOwn) {
  const Case cases[] = {
      // A tag cut off by the end of the input is dropped; its bytes end the text.
      {"a<div class=\"x", {"T:a@a<div class=\"x", "X:@"}},
      {"<p a=1/", {"T:@<p a=1/", "X:@"}},
      // "</>" produces no characters but its bytes are text.
      {"a</>b", {"T:ab@a</>b", "X:@"}},
      {"</><b>", {"T:@</>", "S:b@<b>", "X:@"}},
      // Newlines are normalised in the data, not in the span.
      {"a\r\nb\rc", {"T:a\nb\nc@a\r\nb\rc", "X:@"}},
      {"<p title='a\r\nb'>", {"S:p title=a\nb@<p title='a\r\nb'>", "X:@"}},
      // Comments and doctypes cut off by the end of the input are still emitted.
      {"x<!-- c", {"T:x@x", "M: c@<!-- c", "X:@"}},
      {"<!DOCTYPE html", {"D:html@<!DOCTYPE html", "X:@"}},
      {"", {"X:@"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.input, {}), c.want) << c.input;
  }
}

TEST(TokenizerSpans, CdataSectionsAreTextWhenAllowed) {
  EXPECT_EQ(Tokens("a<![CDATA[<b>]]>c", {}, true), (Want{"T:a<b>c@a<![CDATA[<b>]]>c", "X:@"}));
  EXPECT_EQ(Tokens("a<![CDATA[<b>]]>c", {}, false),
            (Want{"T:a@a", "M:[CDATA[<b@<![CDATA[<b>", "T:]]>c@]]>c", "X:@"}));
  // An empty section is a text token without characters.
  EXPECT_EQ(Tokens("<![CDATA[]]><b>", {}, true), (Want{"T:@<![CDATA[]]>", "S:b@<b>", "X:@"}));
}

TEST(TokenizerTags, NamesAttributesAndKinds) {
  const Case cases[] = {
      // Names lower-cased, values decoded, duplicates kept in source order.
      {"<P A=1 a=2 B='&amp;x' c>", {"S:p a=1 a=2 b=&x c=@<P A=1 a=2 B='&amp;x' c>", "X:@"}},
      // Legacy references without ";" decode in text but not before "=" or an alphanumeric
      // inside attribute values.
      {"<a href='?a=1&copy=2&copy;&copyx'>&copy=",
       {"S:a href=?a=1&copy=2\xC2\xA9&copyx@<a href='?a=1&copy=2&copy;&copyx'>",
        "T:\xC2\xA9=@&copy=", "X:@"}},
      {"<br/><br /></br/>", {"C:br@<br/>", "C:br@<br />", "E:br@</br/>", "X:@"}},
      {"<!DOCTYPE html><!--c-->", {"D:html@<!DOCTYPE html>", "M:c@<!--c-->", "X:@"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.input, {}), c.want) << c.input;
  }
}

// Each attribute of the first token as "<name as written>=<value as written>/<quote>@<value
// offset>", quote N (none), U (unquoted), D (double) or S (single).
std::vector<std::string> AttributeSpans(std::string_view input) {
  Tokenizer tokenizer(input);
  const Token& t = tokenizer.Next();
  std::vector<std::string> out;
  for (const Attribute& a : t.attrs) {
    EXPECT_LE(a.name_begin, a.name_end);
    EXPECT_LE(a.name_end, a.value_begin);
    EXPECT_LE(a.value_begin, a.value_end);
    const char quote = "NUDS"[static_cast<int>(a.quote)];
    out.push_back(std::string(input.substr(a.name_begin, a.name_end - a.name_begin)) + "=" +
                  std::string(input.substr(a.value_begin, a.value_end - a.value_begin)) + "/" +
                  quote + "@" + std::to_string(a.value_begin));
  }
  return out;
}

TEST(TokenizerTags, AttributeSourceSpansAndQuotes) {
  const Case cases[] = {
      {"<a href=\"x.html#r\" title='T' data-x=1 hidden>",
       {"href=x.html#r/D@9", "title=T/S@26", "data-x=1/U@36", "hidden=/N@44"}},
      // Spans cover the bytes as written: upper case, references, CR LF, white space
      // around "=", multi-byte names.
      {"<A HREF=\"a&amp;b\" T = 'x\r\ny'>", {"HREF=a&amp;b/D@9", "T=x\r\ny/S@23"}},
      {"<p \xE4\xB8\xAD=v>", {"\xE4\xB8\xAD=v/U@7"}},
      // Empty values sit where the value is; a name may start with "=".
      {"<a b=\"\" c= >", {"b=/D@6", "c=/U@11"}},
      {"<a c=>", {"c=/U@5"}},
      {"<a =x=1>", {"=x=1/U@6"}},
      // An unquoted value runs to white space or ">", taking a "/" along; attributes need
      // no white space after a quoted value.
      {"<img src=a.png/>", {"src=a.png//U@9"}},
      {"<a b=\"1\"c='2'/>", {"b=1/D@6", "c=2/S@11"}},
      {"<a b/c>", {"b=/N@4", "c=/N@6"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttributeSpans(c.input), c.want) << c.input;
  }
}

TEST(TokenizerTags, DoctypeFields) {
  std::string input = "<!doctype HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" 'x'>";
  Tokenizer tokenizer(input);
  const Token& t = tokenizer.Next();
  ASSERT_EQ(t.type, TokenType::kDoctype);
  EXPECT_TRUE(t.has_name);
  EXPECT_EQ(t.name, "html");
  EXPECT_TRUE(t.has_public_id);
  EXPECT_EQ(t.public_id, "-//W3C//DTD HTML 4.01//EN");
  EXPECT_TRUE(t.has_system_id);
  EXPECT_EQ(t.system_id, "x");
  EXPECT_FALSE(t.force_quirks);
}

TEST(TokenizerTags, ArbitraryBytesAreKeptAsTheyCome) {
  // Not UTF-8: bytes pass through names, values and text unchanged.
  std::string input = "<a\xFF x='\xC3('>\xE2\x82";
  EXPECT_EQ(Tokens(input, {}),
            (Want{"S:a\xFF x=\xC3(@<a\xFF x='\xC3('>", "T:\xE2\x82@\xE2\x82", "X:@"}));
}

TEST(SerializeStartTag, LowerCaseNamesAndEscapedDoubleQuotedValues) {
  std::string input = "<DIV Class=\"a&quot;b\" data-x='<>&#39;&amp;' hidden>";
  Tokenizer tokenizer(input);
  Token tag = tokenizer.Next();
  EXPECT_EQ(SerializeStartTag(tag),
            "<div class=\"a&#34;b\" data-x=\"&lt;&gt;&#39;&amp;\" hidden=\"\">");
  tag.attrs.push_back({.name = "open", .value = ""});
  EXPECT_EQ(SerializeStartTag(tag),
            "<div class=\"a&#34;b\" data-x=\"&lt;&gt;&#39;&amp;\" hidden=\"\" open=\"\">");
}

}  // namespace
}  // namespace crv::html
