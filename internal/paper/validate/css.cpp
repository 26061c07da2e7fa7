#include <array>
#include <string>
#include <string_view>

#include "internal/paper/validate/validate.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::validate {
namespace {

// Tokens that would let a stylesheet fetch something or run code, matched after comments
// and white space are gone and the text is lower-cased.
constexpr std::array<std::string_view, 6> kForbiddenTokens = {
    "@import", "url(", "expression(", "-moz-binding", "behavior:", "<script"};

// `text` with every closed comment removed: each "/*" up to the nearest "*/" after it.
// An unclosed "/*" and everything after it stay.
std::string withoutComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find("/*", pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

// `text` (valid UTF-8) without its Unicode white-space code points.
std::string withoutWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    unicode::Decoded d = unicode::DecodeFirst(text);
    if (!unicode::IsWhiteSpace(d.code_point))
      out.append(text.substr(0, static_cast<std::size_t>(d.length)));
    text.remove_prefix(static_cast<std::size_t>(d.length));
  }
  return out;
}

}  // namespace

Status ValidateCSS(std::string_view bytes) {
  if (!unicode::ValidUtf8(bytes)) return Status::Error("Stylesheet must be UTF-8");
  if (bytes.find('\\') != std::string_view::npos) {
    return Status::Error("Stylesheet escapes are unsupported");
  }
  const std::string normal = withoutWhiteSpace(unicode::ToLower(withoutComments(bytes)));
  for (std::string_view token : kForbiddenTokens) {
    if (normal.find(token) != std::string::npos) {
      return Status::Error("Stylesheet cannot load external resources or executable behavior");
    }
  }
  return Status::OK();
}

}  // namespace crv::validate
