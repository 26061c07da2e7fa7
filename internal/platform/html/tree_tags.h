// Tag identities used by the tree builder.
//
// Every tag name the tree-construction rules mention gets a small integer, so the rules
// compare integers instead of strings and the builder can keep per-name tables indexed by
// them. Names the rules never mention share kOther here; the builder interns them itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace crv::html::internal {

// clang-format off
// X(identifier, "lower-case token name")
#define CRV_HTML_TAGS(X)                                                               \
  X(kA, "a") X(kAddress, "address") X(kAnnotationXml, "annotation-xml")                \
  X(kApplet, "applet") X(kArea, "area") X(kArticle, "article") X(kAside, "aside")      \
  X(kB, "b") X(kBase, "base") X(kBasefont, "basefont") X(kBgsound, "bgsound")          \
  X(kBig, "big") X(kBlockquote, "blockquote") X(kBody, "body") X(kBr, "br")            \
  X(kButton, "button") X(kCaption, "caption") X(kCenter, "center") X(kCode, "code")    \
  X(kCol, "col") X(kColgroup, "colgroup") X(kDd, "dd") X(kDesc, "desc")                \
  X(kDetails, "details") X(kDialog, "dialog") X(kDir, "dir") X(kDiv, "div")            \
  X(kDl, "dl") X(kDt, "dt") X(kEm, "em") X(kEmbed, "embed") X(kFieldset, "fieldset")   \
  X(kFigcaption, "figcaption") X(kFigure, "figure") X(kFont, "font")                   \
  X(kFooter, "footer") X(kForeignObject, "foreignobject") X(kForm, "form")             \
  X(kFrame, "frame") X(kFrameset, "frameset") X(kH1, "h1") X(kH2, "h2") X(kH3, "h3")   \
  X(kH4, "h4") X(kH5, "h5") X(kH6, "h6") X(kHead, "head") X(kHeader, "header")         \
  X(kHgroup, "hgroup") X(kHr, "hr") X(kHtml, "html") X(kI, "i") X(kIframe, "iframe")   \
  X(kImage, "image") X(kImg, "img") X(kInput, "input") X(kKeygen, "keygen")            \
  X(kLi, "li") X(kLink, "link") X(kListing, "listing") X(kMain, "main")                \
  X(kMalignmark, "malignmark") X(kMarquee, "marquee") X(kMath, "math")                 \
  X(kMenu, "menu") X(kMeta, "meta") X(kMglyph, "mglyph") X(kMi, "mi") X(kMn, "mn")     \
  X(kMo, "mo") X(kMs, "ms") X(kMtext, "mtext") X(kNav, "nav") X(kNobr, "nobr")         \
  X(kNoembed, "noembed") X(kNoframes, "noframes") X(kNoscript, "noscript")             \
  X(kObject, "object") X(kOl, "ol") X(kOptgroup, "optgroup") X(kOption, "option")      \
  X(kP, "p") X(kParam, "param") X(kPlaintext, "plaintext") X(kPre, "pre")              \
  X(kRb, "rb") X(kRp, "rp") X(kRt, "rt") X(kRtc, "rtc") X(kRuby, "ruby") X(kS, "s")    \
  X(kScript, "script") X(kSearch, "search") X(kSection, "section")                     \
  X(kSelect, "select") X(kSelectedcontent, "selectedcontent") X(kSmall, "small")       \
  X(kSource, "source") X(kSpan, "span") X(kStrike, "strike") X(kStrong, "strong")      \
  X(kStyle, "style") X(kSub, "sub") X(kSummary, "summary") X(kSup, "sup")              \
  X(kSvg, "svg") X(kTable, "table") X(kTbody, "tbody") X(kTd, "td")                    \
  X(kTemplate, "template") X(kTextarea, "textarea") X(kTfoot, "tfoot") X(kTh, "th")    \
  X(kThead, "thead") X(kTitle, "title") X(kTr, "tr") X(kTrack, "track") X(kTt, "tt")   \
  X(kU, "u") X(kUl, "ul") X(kVar, "var") X(kWbr, "wbr") X(kXmp, "xmp")
// clang-format on

enum Tag : uint32_t {
  kOther = 0,
#define CRV_HTML_TAG_ENUM(id, name) id,
  CRV_HTML_TAGS(CRV_HTML_TAG_ENUM)
#undef CRV_HTML_TAG_ENUM
      kTagCount
};

Tag LookupLongerTag(std::string_view lower_name);

// The identity of a lower-case tag name; kOther for names the rules never mention.
// One-letter names (b, i, p, a, ...), the commonest of all, are answered inline.
inline Tag LookupTag(std::string_view lower_name) {
  if (lower_name.size() == 1) {
    switch (lower_name[0]) {
      case 'a': return kA;
      case 'b': return kB;
      case 'i': return kI;
      case 'p': return kP;
      case 's': return kS;
      case 'u': return kU;
      default: return kOther;
    }
  }
  return LookupLongerTag(lower_name);
}

// The canonical name of a known tag.
std::string_view TagName(Tag tag);

// Whether `tag` (a Tag or an interned name id) is one of `tags`.
constexpr bool IsOneOf(uint32_t tag, std::initializer_list<Tag> tags) {
  for (Tag t : tags) {
    if (tag == t) return true;
  }
  return false;
}

}  // namespace crv::html::internal
