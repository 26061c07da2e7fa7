// The reading view: a published paper with the site's header bar, stylesheet and script
// added, everything else copied byte for byte from the stored source.
//
// The document is read once, token by token, and never parsed into a tree: each token's
// exact source text goes to the output, so letter case, quoting, white space and comments
// survive. Text is added or changed at five points only: a Content-Security-Policy meta in
// the head is dropped (the response header carries the page's own policy), a viewport meta
// and the resource tags go before the first </head>, a details start tag gains "open", and
// the header bar follows the first <body> start tag.
#include <string>
#include <string_view>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/html/html.h"
#include "internal/platform/text/text.h"
#include "internal/web/web.h"

namespace crv::web {
namespace {

// True when the tag has an attribute `key` (already lower-cased by the tokenizer) whose
// value equals `value` without regard to ASCII case.
bool hasAttr(const html::Token& tag, std::string_view key, std::string_view value) {
  for (const html::Attribute& a : tag.attrs) {
    if (a.name == key && ascii::EqualFold(a.value, value)) return true;
  }
  return false;
}

bool hasAttrNamed(const html::Token& tag, std::string_view key) {
  for (const html::Attribute& a : tag.attrs) {
    if (a.name == key) return true;
  }
  return false;
}

}  // namespace

std::string UI::Reading(std::string_view data, std::string_view paper,
                        std::string_view nonce) const {
  bool in_head = false, injected = false, viewport_seen = false, chrome_inserted = false;
  std::string out;
  out.reserve(data.size() + 2048);

  html::Tokenizer tokenizer(data, html::Tokenizer::Options{.switch_raw_text = true});
  for (;;) {
    const html::Token& tok = tokenizer.Next();
    if (tok.type == html::TokenType::kError) break;
    std::string_view source = data.substr(tok.begin, tok.end - tok.begin);

    if (tok.type == html::TokenType::kText || tok.type == html::TokenType::kComment ||
        tok.type == html::TokenType::kDoctype) {
      out.append(source);
      continue;
    }

    const bool start = tok.type == html::TokenType::kStartTag;
    const bool end = tok.type == html::TokenType::kEndTag;
    if (start && tok.name == "head") in_head = true;
    if (tok.name == "meta" && in_head) {
      // The page's policy comes from the response header; a policy in the paper would
      // block the site's own script and stylesheet.
      if (hasAttr(tok, "http-equiv", "content-security-policy")) continue;
      if (hasAttr(tok, "name", "viewport")) viewport_seen = true;
    }
    if (end && tok.name == "head" && !injected) {
      if (!viewport_seen) {
        out.append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
      }
      out.append(resourceTags(nonce));
      injected = true;
      in_head = false;
    }
    if (start && tok.name == "details" && !hasAttrNamed(tok, "open")) {
      // Sections start unfolded in the reading view.
      html::Token opened = tok;
      opened.attrs.push_back(html::Attribute{.name = "open", .value = ""});
      out.append(html::SerializeStartTag(opened));
    } else {
      out.append(source);
    }
    if (start && tok.name == "body" && !chrome_inserted) {
      out.append(chrome(paper));
      chrome_inserted = true;
    }
  }

  if (injected && chrome_inserted) return out;
  // Without a </head> or a <body> in the source there is no place to put the site's parts:
  // show the source inside the site's own page instead.
  return Page(paper, data, nonce);
}

}  // namespace crv::web
