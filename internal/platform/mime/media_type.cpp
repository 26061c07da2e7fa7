/*
 * Parses a media type or disposition value in two passes. The first consumes the text from the
 * front, each helper shrinking the same string_view, and sorts parameters into plain ones and
 * those with a "*" in the name. The second decodes and joins the starred ones and lays them over
 * the plain ones. Broken syntax fails the whole parse, while a starred value that can't be decoded
 * is only dropped.
 */
#include <cctype>
#include <cstring>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/mime/mime.h"

namespace crv::mime {
namespace {

// Control characters, space and non-ASCII bytes are refused first. That also keeps NUL away from
// strchr, which would find it at the end of the list. "*" and "%" are token characters, so
// extended names and values pass as plain tokens.
bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

void SkipSpace(std::string_view& s) {
  while (!s.empty() && ascii::IsBlank(s.front())) s.remove_prefix(1);
}

// Returns an empty view and consumes nothing when the first character is no token character;
// callers treat that as an error.
std::string_view ConsumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(static_cast<unsigned char>(s[n]))) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted string (backslash escapes any character). False when malformed.
bool ConsumeValue(std::string_view& s, std::string* value) {
  value->clear();
  if (s.empty()) return false;
  if (s.front() != '"') {
    std::string_view token = ConsumeToken(s);
    if (token.empty()) return false;
    value->assign(token);
    return true;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    // A raw line break is refused, but one after a backslash is taken by the escape branch below.
    if (c == '\r' || c == '\n') return false;
    if (c == '\\') {
      if (++i == s.size()) return false;
      c = s[i];
    }
    value->push_back(c);
  }
  return false;  // unterminated
}

bool PercentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // Both hex digits must be present: "%4" at the end fails, while "%41" gives 4 * 16 + 1 = 65,
    // "A".
    if (i + 2 >= in.size()) return false;
    int hi = ascii::HexValue(in[i + 1]), lo = ascii::HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Decodes charset'language'pct-encoded. Only UTF-8 and US-ASCII are understood.
bool DecodeExtended(std::string_view v, std::string* out) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = ascii::ToLower(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return false;
  return PercentDecode(v.substr(q2 + 1), out);
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view text) {
  const Status malformed = Status::Error("malformed media type");
  MediaType mt;
  size_t semi = text.find(';');
  std::string_view base = text.substr(0, semi);
  while (!base.empty() && ascii::IsBlank(base.front())) base.remove_prefix(1);
  while (!base.empty() && ascii::IsBlank(base.back())) base.remove_suffix(1);
  {
    // Works on a copy, so that base stays whole for the lower-casing below. Anything left after
    // the subtype, as in "text/plain/x" or "text/plain junk", is an error.
    std::string_view s = base;
    std::string_view major = ConsumeToken(s);
    if (major.empty()) return malformed;
    if (!s.empty()) {
      if (s.front() != '/') return malformed;
      s.remove_prefix(1);
      std::string_view minor = ConsumeToken(s);
      if (minor.empty() || !s.empty()) return malformed;
    }
  }
  mt.type = ascii::ToLower(base);

  std::map<std::string, std::string> simple;
  // Extended (name*) and continued (name*0, name*1*, ...) parameters, by lower-case name.
  std::map<std::string, std::string> pieces;
  // The semicolon stays in rest, so that each round of the loop, the first included, starts at
  // one.
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi);
  while (true) {
    SkipSpace(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return malformed;
    rest.remove_prefix(1);
    SkipSpace(rest);
    if (rest.empty()) break;  // a trailing semicolon
    std::string name = ascii::ToLower(ConsumeToken(rest));
    if (name.empty()) return malformed;
    SkipSpace(rest);
    if (rest.empty() || rest.front() != '=') return malformed;
    rest.remove_prefix(1);
    SkipSpace(rest);
    std::string value;
    if (!ConsumeValue(rest, &value)) return malformed;
    auto& target = name.find('*') != std::string::npos ? pieces : simple;
    // Names are already lower-case, so "a=1; A=2" is a repeat. "filename" and "filename*" land in
    // different maps and may both appear.
    if (!target.emplace(name, std::move(value)).second) return malformed;
  }

  mt.params = std::move(simple);
  // Assemble extended parameters; they take the place of a plain parameter of the same name.
  for (const auto& [key, value] : pieces) {
    size_t star = key.find('*');
    std::string name = key.substr(0, star);
    std::string_view suffix = std::string_view(key).substr(star);
    if (suffix == "*") {
      std::string decoded;
      if (DecodeExtended(value, &decoded)) mt.params[name] = decoded;
      continue;
    }
    // The piece numbered 0 starts the assembly and later ones are looked up by number. Without a
    // piece 0 the others are ignored.
    if (suffix != "*0" && suffix != "*0*") continue;  // handled from the first piece
    std::string whole;
    bool ok = true;
    // Stops at the first missing number: with pieces 0, 1 and 3, only 0 and 1 are joined.
    for (int n = 0;; ++n) {
      std::string plain_key = name + "*" + std::to_string(n);
      auto plain = pieces.find(plain_key);
      auto encoded = pieces.find(plain_key + "*");
      if (plain == pieces.end() && encoded == pieces.end()) break;
      if (encoded != pieces.end()) {
        std::string decoded;
        // Only piece 0 carries the charset and language prefix; later encoded pieces are bare
        // percent-encoding.
        bool good = n == 0 ? DecodeExtended(encoded->second, &decoded)
                           : PercentDecode(encoded->second, &decoded);
        if (!good) {
          ok = false;
          break;
        }
        whole += decoded;
      } else {
        whole += plain->second;
      }
    }
    // After a failed piece, a plain parameter of the same name keeps its value.
    if (ok) mt.params[name] = whole;
  }
  return mt;
}

}  // namespace crv::mime
