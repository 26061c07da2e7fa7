#include "internal/web/template.h"

#include <array>
#include <string_view>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/text/text.h"

namespace crv::web {
namespace {

// Elements whose content is not HTML text: an escaped value would not be read back as the
// text it stands for (or, in script and style, would be code).
bool isRawTextElement(std::string_view tag) {
  static constexpr std::array<std::string_view, 8> kRaw = {
      "script", "style", "xmp", "iframe", "noembed", "noframes", "noscript", "plaintext"};
  for (std::string_view r : kRaw) {
    if (tag == r) return true;
  }
  return false;
}

enum class AttrKind { kPlain, kURL, kUnsafe };

// How a value placed in the attribute `name` (lower case) is read by the browser.
AttrKind attrKind(std::string_view name) {
  if (name.starts_with("xmlns")) return AttrKind::kURL;
  if (std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  if (name.starts_with("data-")) name.remove_prefix(5);
  // Script, style sheets, nested documents and refresh targets: no escaping makes a value
  // safe there.
  if (name.starts_with("on") || name == "style" || name == "srcdoc" || name == "srcset" ||
      name == "content" || name == "http-equiv") {
    return AttrKind::kUnsafe;
  }
  static constexpr std::array<std::string_view, 16> kURLAttrs = {
      "action", "archive", "background", "cite",     "classid", "codebase", "data",    "formaction",
      "href",   "icon",    "longdesc",   "manifest", "ping",    "poster",   "profile", "src"};
  for (std::string_view u : kURLAttrs) {
    if (name == u) return AttrKind::kURL;
  }
  if (name == "usemap" || name.find("src") != std::string_view::npos ||
      name.find("uri") != std::string_view::npos || name.find("url") != std::string_view::npos) {
    return AttrKind::kURL;
  }
  return AttrKind::kPlain;
}

// Follows the HTML tokenizer over the template's literal text far enough to know, at each
// action, whether it stands in text, in a quoted attribute value, or somewhere else.
class HtmlScanner {
 public:
  enum class State {
    kText,
    kTagName,
    kEndTag,
    kBeforeAttrName,
    kAttrName,
    kAfterAttrName,
    kBeforeAttrValue,
    kAttrValueDouble,
    kAttrValueSingle,
    kAttrValueUnquoted,
    kComment,
    kBogusComment,
    kRawText,
  };

  State state() const { return state_; }
  const std::string& attr() const { return attr_; }
  const std::string& value() const { return value_; }

  void feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) i += step(s.substr(i));
  }

 private:
  // Consumes the start of `s` (at least one byte) and returns how many bytes.
  std::size_t step(std::string_view s) {
    const char c = s[0];
    switch (state_) {
      case State::kText:
        if (c != '<' || s.size() < 2) return 1;
        if (ascii::IsAlpha(s[1])) {
          state_ = State::kTagName;
          tag_.assign(1, ascii::Lower(s[1]));
          return 2;
        }
        if (s[1] == '/' && s.size() >= 3 && ascii::IsAlpha(s[2])) {
          state_ = State::kEndTag;
          return 3;
        }
        if (s.starts_with("<!--")) {
          state_ = State::kComment;
          return 4;
        }
        if (s[1] == '!' || s[1] == '?' || s[1] == '/') {
          state_ = State::kBogusComment;
          return 2;
        }
        return 1;
      case State::kTagName:
        if (ascii::IsHtmlSpace(c) || c == '/') {
          state_ = State::kBeforeAttrName;
        } else if (c == '>') {
          closeStartTag();
        } else {
          tag_ += ascii::Lower(c);
        }
        return 1;
      case State::kEndTag:
      case State::kBogusComment:
        if (c == '>') state_ = State::kText;
        return 1;
      case State::kBeforeAttrName:
      case State::kAfterAttrName:
        if (c == '=' && state_ == State::kAfterAttrName) {
          state_ = State::kBeforeAttrValue;
        } else if (c == '>') {
          closeStartTag();
        } else if (c == '/') {
          state_ = State::kBeforeAttrName;
        } else if (!ascii::IsHtmlSpace(c)) {
          state_ = State::kAttrName;
          attr_.assign(1, ascii::Lower(c));
        }
        return 1;
      case State::kAttrName:
        if (ascii::IsHtmlSpace(c)) {
          state_ = State::kAfterAttrName;
        } else if (c == '/') {
          state_ = State::kBeforeAttrName;
        } else if (c == '=') {
          state_ = State::kBeforeAttrValue;
        } else if (c == '>') {
          closeStartTag();
        } else {
          attr_ += ascii::Lower(c);
        }
        return 1;
      case State::kBeforeAttrValue:
        if (ascii::IsHtmlSpace(c)) return 1;
        value_.clear();
        if (c == '"') {
          state_ = State::kAttrValueDouble;
        } else if (c == '\'') {
          state_ = State::kAttrValueSingle;
        } else if (c == '>') {
          closeStartTag();
        } else {
          state_ = State::kAttrValueUnquoted;
        }
        return 1;
      case State::kAttrValueDouble:
      case State::kAttrValueSingle:
        if (c == (state_ == State::kAttrValueDouble ? '"' : '\'')) {
          state_ = State::kBeforeAttrName;
        } else {
          value_ += c;
        }
        return 1;
      case State::kAttrValueUnquoted:
        if (ascii::IsHtmlSpace(c)) {
          state_ = State::kBeforeAttrName;
        } else if (c == '>') {
          closeStartTag();
        }
        return 1;
      case State::kComment:
        if (s.starts_with("-->")) {
          state_ = State::kText;
          return 3;
        }
        return 1;
      case State::kRawText:
        // Only the matching end tag leaves raw text.
        if (c == '<' && s.size() > tag_.size() + 2 && s[1] == '/' &&
            ascii::StartsWithFold(s.substr(2), tag_)) {
          char after = s[2 + tag_.size()];
          if (ascii::IsHtmlSpace(after) || after == '/' || after == '>') {
            state_ = State::kEndTag;
            return 2 + tag_.size();
          }
        }
        return 1;
    }
    return 1;
  }

  void closeStartTag() { state_ = isRawTextElement(tag_) ? State::kRawText : State::kText; }

  State state_ = State::kText;
  std::string tag_;    // lower-cased name of the current start tag or raw-text element
  std::string attr_;   // lower-cased name of the current attribute
  std::string value_;  // literal text of the current attribute value so far
};

// {{.Name}}, spaces allowed around .Name; returns the field name or empty.
std::string_view actionField(std::string_view inner) {
  while (!inner.empty() && ascii::IsHtmlSpace(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && ascii::IsHtmlSpace(inner.back())) inner.remove_suffix(1);
  if (inner.size() < 2 || inner[0] != '.' || !(ascii::IsAlpha(inner[1]) || inner[1] == '_'))
    return {};
  for (char c : inner.substr(1)) {
    if (!ascii::IsAlpha(c) && !ascii::IsDigit(c) && c != '_') return {};
  }
  return inner.substr(1);
}

bool isUnreserved(char c) {
  return ascii::IsAlpha(c) || ascii::IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Percent-encodes every byte that cannot stand in a URL as it is; with `keep_delims`, the
// URL delimiters and existing escapes stay, so a whole URL keeps its structure.
std::string percentEncode(std::string_view s, bool keep_delims) {
  static constexpr std::string_view kDelims = "!#$&*+,/:;=?@[]%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (isUnreserved(c) || (keep_delims && kDelims.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      unsigned char b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// A URL whose scheme could run code or reach something other than a web or mail address
// becomes a harmless fragment link.
std::string_view filterURL(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(0, colon).find('/') != std::string_view::npos) {
    return url;  // no scheme: a relative reference
  }
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += ascii::Lower(c);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return url;
  return "#ZcrvZ";
}

}  // namespace

Result<Template> Template::Parse(std::string_view source) {
  Template t;
  HtmlScanner html;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = source.find("{{", pos);
    std::string_view literal =
        source.substr(pos, open == std::string_view::npos ? open : open - pos);
    if (literal.find("}}") != std::string_view::npos) {
      return Status::Error("template: unbalanced \"}}\"");
    }
    html.feed(literal);
    if (open == std::string_view::npos) {
      t.tail_ = std::string(literal);
      break;
    }
    std::size_t close = source.find("}}", open + 2);
    if (close == std::string_view::npos) return Status::Error("template: unclosed action");
    std::string_view field = actionField(source.substr(open + 2, close - open - 2));
    if (field.empty()) return Status::Error("template: unsupported action");

    Context context = Context::kText;
    switch (html.state()) {
      case HtmlScanner::State::kText: context = Context::kText; break;
      case HtmlScanner::State::kAttrValueDouble:
      case HtmlScanner::State::kAttrValueSingle:
        switch (attrKind(html.attr())) {
          case AttrKind::kPlain: context = Context::kText; break;
          case AttrKind::kURL:
            // Only literal text fixes the scheme: until a ":" or "/" of the template's own
            // stands before the action, what the action writes could still form one (also
            // after leading white space, which browsers strip, or after another action).
            if (html.value().find_first_of("?#") != std::string::npos) {
              context = Context::kURLQuery;
            } else if (html.value().find_first_of(":/") != std::string::npos) {
              context = Context::kURLPath;
            } else {
              context = Context::kURLStart;
            }
            break;
          case AttrKind::kUnsafe:
            return Status::Error("template: action in attribute " + html.attr());
        }
        break;
      default: return Status::Error("template: action outside text and quoted attribute values");
    }
    t.actions_.push_back(Action{std::string(literal), std::string(field), context});
    pos = close + 2;
  }
  if (html.state() != HtmlScanner::State::kText) {
    return Status::Error("template: ends inside a tag, comment or raw-text element");
  }
  return t;
}

Status Template::Execute(const TemplateData& data, std::string* out) const {
  for (const Action& a : actions_) {
    out->append(a.literal);
    auto it = data.find(a.field);
    if (it == data.end()) return Status::Error("template: no field " + a.field);
    const std::string& v = it->second;
    switch (a.context) {
      case Context::kText: out->append(text::EscapeHTML(v)); break;
      case Context::kURLStart:
        out->append(text::EscapeHTML(percentEncode(filterURL(v), true)));
        break;
      case Context::kURLPath: out->append(text::EscapeHTML(percentEncode(v, true))); break;
      case Context::kURLQuery: out->append(text::EscapeHTML(percentEncode(v, false))); break;
    }
  }
  out->append(tail_);
  return Status::OK();
}

}  // namespace crv::web
