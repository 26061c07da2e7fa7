// Checks that escaping round-trips and that query and form parsing holds to its rules on
// arbitrary bytes: a parse fails exactly when a pair holds ";" or a bad escape, and the
// pairs it gives, encoded again, parse back to the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/text/text.h"

using namespace crv::text;

namespace {

// Form encoding of one name or value: letters and digits stay, a space becomes "+", every
// other byte "%XX".
std::string FormEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 0x0F]};
    }
  }
  return out;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Whether every "%" of s starts a two-digit escape.
bool EscapesValid(std::string_view s) {
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  const std::string segment = EscapePathSegment(s);
  if (segment.find_first_of("/?# ") != std::string::npos) std::abort();
  auto back = UnescapePath(segment);
  if (!back.ok() || *back != s) std::abort();

  const std::string html = EscapeHTML(s);
  if (html.find_first_of("<>\"'") != std::string::npos) std::abort();

  (void)UnescapePath(s);

  auto pairs = ParseQuery(s);
  if (pairs.ok() != (s.find(';') == std::string_view::npos && EscapesValid(s))) std::abort();
  if (pairs.ok()) {
    std::string encoded;
    for (const QueryPair& p : *pairs) {
      if (!encoded.empty()) encoded.push_back('&');
      encoded += FormEscape(p.name) + "=" + FormEscape(p.value);
    }
    auto again = ParseQuery(encoded);
    if (!again.ok() || *again != *pairs) std::abort();
  }
  return 0;
}
