// Checks that escaping round-trips and that query parsing never misbehaves on arbitrary
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/platform/text/text.h"

using namespace crv::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  const std::string segment = EscapePathSegment(s);
  if (segment.find_first_of("/?# ") != std::string::npos) std::abort();
  auto back = UnescapePath(segment);
  if (!back.ok() || *back != s) std::abort();

  const std::string html = EscapeHTML(s);
  if (html.find_first_of("<>\"'") != std::string::npos) std::abort();

  (void)ParseQuery(s);
  (void)UnescapePath(s);
  return 0;
}
