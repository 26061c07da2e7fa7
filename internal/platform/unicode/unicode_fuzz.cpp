// Checks the invariants of the UTF-8 helpers on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/platform/unicode/unicode.h"

using namespace crv::unicode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  const std::string repaired = ToValidUtf8(s);
  if (!ValidUtf8(repaired)) std::abort();
  // A U+FFFD already in the input is copied as it is, so the repaired text equals the input
  // exactly when nothing was malformed.
  if (ValidUtf8(s) != (repaired == s)) std::abort();
  // One bad byte becomes one U+FFFD, so E6 95 counts two before and after.
  if (CountCodePoints(repaired) != CountCodePoints(s)) std::abort();

  const std::string lower = ToLower(s);
  if (!ValidUtf8(lower) || CountCodePoints(lower) != CountCodePoints(s)) std::abort();

  const std::string_view trimmed = TrimSpace(s);
  if (TrimSpace(trimmed) != trimmed) std::abort();
  // An all-space input trims to an empty view, which find reports at 0.
  if (s.find(trimmed) == std::string_view::npos) std::abort();

  for (std::string_view field : Fields(s)) {
    if (field.empty() || TrimSpace(field) != field) std::abort();
  }
  return 0;
}
