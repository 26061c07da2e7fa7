#include "internal/paper/paper/patterns.h"

#include <re2/re2.h>

#include <initializer_list>

namespace crv::paper {
namespace {

// The patterns are pure ASCII, so they are compiled for bytes (Latin-1): for valid UTF-8
// this matches exactly what a UTF-8 matcher would, and a stray non-UTF-8 byte in a
// percent-decoded path counts as one ordinary character instead of silently matching
// nothing. `$` matches only at the very end of the text, so a trailing line feed fails.
const re2::RE2& compile(const char* pattern) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  // Deliberately leaked: the patterns live for the whole process and are never destroyed
  // while another thread might still match.
  auto* re = new re2::RE2(pattern, options);
  return *re;
}

}  // namespace

const re2::RE2& paperNamePattern() {
  static const re2::RE2& re = compile(R"(^[0-9]{6}-[0-9]{3,}-[a-f0-9]{6}\.html$)");
  return re;
}

const re2::RE2& attachmentNamePattern() {
  static const re2::RE2& re =
      compile(R"(^[0-9]{6}-[0-9]{3,}-[0-9]{2,}-[a-f0-9]{6}(\.[^/\\\x00-\x1f\x7f]+)?$)");
  return re;
}

const re2::RE2& sha256Pattern() {
  static const re2::RE2& re = compile(R"(^[a-f0-9]{64}$)");
  return re;
}

const re2::RE2& templateVersionPattern() {
  static const re2::RE2& re = compile(R"(^[0-9]+\.[0-9]+$)");
  return re;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// Reads the name parts shared by papers and attachments from the front of `s`: runs of
// digits of the given least lengths (the first exactly six long), each followed by "-",
// then exactly six lower-case hexadecimal digits.
bool namePrefix(std::string_view& s, std::initializer_list<size_t> digit_runs) {
  size_t i = 0;
  bool first = true;
  for (size_t least : digit_runs) {
    const size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    const size_t run = i - start;
    if (first ? run != least : run < least) return false;
    if (i >= s.size() || s[i] != '-') return false;
    ++i;
    first = false;
  }
  const size_t start = i;
  while (i < s.size() && isLowerHex(s[i])) ++i;
  if (i - start != 6) return false;
  s.remove_prefix(i);
  return true;
}

}  // namespace

bool isPaperName(std::string_view text) {
  return namePrefix(text, {6, 3}) && text == ".html";
}

bool isAttachmentName(std::string_view text) {
  if (!namePrefix(text, {6, 3, 2})) return false;
  if (text.empty()) return true;
  if (text.size() < 2 || text[0] != '.') return false;
  for (char c : text.substr(1)) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

bool isSha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!isLowerHex(c)) return false;
  }
  return true;
}

bool Matches(const re2::RE2& pattern, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

}  // namespace crv::paper
