// Checks that every accepted RFC 3339 text formats back to text that parses to the same
// instant and offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/timefmt/timefmt.h"

using namespace crv::timefmt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseRFC3339(s);
  if (!parsed.ok()) return 0;
  auto again = ParseRFC3339(FormatRFC3339(parsed->instant, parsed->offset_seconds));
  if (!again.ok() || !(*again == *parsed)) std::abort();
  return 0;
}
