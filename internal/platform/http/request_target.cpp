/*
 * Splits a request target at its first "?" and percent-decodes only the part before it.
 * ParseTarget resets the output, settles "*" at once, strips scheme and authority from an absolute
 * form, and sends what is left through the same split as origin form, ending in DecodePath.
 * Splitting comes before decoding, so an encoded "%3F" stays in the path instead of starting a
 * query.
 */
#include "internal/platform/http/request_target.h"
#include "internal/platform/ascii/ascii.h"

namespace crv::http {
namespace {

bool DecodePath(std::string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // Both digits must lie inside the input: for "/%4" i is 1 and the size 3, so 3 >= 3 fails.
    if (i + 2 >= in.size()) return false;
    int hi = ascii::HexValue(in[i + 1]);
    int lo = ascii::HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

TargetError ParseTarget(std::string_view target, ParsedTarget* out) {
  *out = ParsedTarget{};
  if (target == "*") {
    out->path = "*";
    return TargetError::kNone;
  }
  std::string_view rest = target;
  if (rest.empty()) return TargetError::kMalformed;
  if (rest.front() != '/') {
    // Absolute form: scheme "://" authority [path-abempty] ["?" query].
    size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return TargetError::kMalformed;
    for (size_t i = 0; i < scheme_end; ++i) {
      char c = rest[i];
      bool ok =
          ascii::IsAlpha(c) || (i > 0 && (ascii::IsDigit(c) || c == '+' || c == '-' || c == '.'));
      if (!ok) return TargetError::kMalformed;
    }
    rest.remove_prefix(scheme_end + 3);
    size_t path_start = rest.find_first_of("/?");
    if (path_start == std::string_view::npos) {
      out->path = "/";
      return TargetError::kNone;
    }
    rest.remove_prefix(path_start);
    if (rest.front() == '?') {
      out->path = "/";
      out->raw_query = std::string(rest.substr(1));
      return TargetError::kNone;
    }
  }
  size_t q = rest.find('?');
  std::string_view raw_path = rest.substr(0, q);
  if (q != std::string_view::npos) out->raw_query = std::string(rest.substr(q + 1));
  if (!DecodePath(raw_path, &out->path)) return TargetError::kBadEscape;
  return TargetError::kNone;
}

}  // namespace crv::http
