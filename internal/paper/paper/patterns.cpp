#include "internal/paper/paper/patterns.h"

#include <re2/re2.h>

namespace crv::paper {
namespace {

// The patterns are pure ASCII, so they are compiled for bytes (Latin-1): for valid UTF-8
// this matches exactly what a UTF-8 matcher would, and a stray non-UTF-8 byte counts as one
// ordinary character instead of silently matching nothing. `$` matches only at the very
// end of the text, so a trailing line feed fails.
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

const re2::RE2& templateVersionPattern() {
  static const re2::RE2& re = compile(R"(^[0-9]+\.[0-9]+$)");
  return re;
}

bool Matches(const re2::RE2& pattern, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

}  // namespace crv::paper
