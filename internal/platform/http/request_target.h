// Internal: splitting a request target into its decoded path and raw query.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::http {

struct ParsedTarget {
  std::string path;       // percent-decoded once
  std::string raw_query;  // after the first "?", undecoded
};

enum class TargetError { kNone, kMalformed, kBadEscape };

// Accepts origin form ("/p?q"), absolute form ("http://host/p?q", path defaults to "/") and
// "*". Any other shape is kMalformed; a "%" in the path not followed by two hexadecimal
// digits is kBadEscape.
TargetError ParseTarget(std::string_view target, ParsedTarget* out);

}  // namespace crv::http
