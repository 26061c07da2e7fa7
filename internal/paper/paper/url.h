// A URL reference (RFC 3986: an absolute URL or a relative reference) taken apart into the
// pieces the reference rules look at. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::paper {

struct UrlReference {
  std::string scheme;           // lower-cased; empty for a relative reference
  bool has_authority = false;   // "//" followed the scheme (or began the reference)
  bool has_userinfo = false;    // an "@" appeared in the authority
  std::string userinfo;         // as written
  std::string host;             // as written, brackets of an IP literal included
  std::string port;             // digits as written, empty when absent
  std::string path;             // percent-decoded
  bool has_query = false;       // a "?" was present, even with nothing after it
  std::string query;            // as written, without the "?"
  bool has_fragment = false;    // a "#" was present
  std::string fragment;         // percent-decoded, without the "#"
};

// Splits `text` into its components. Fails with "invalid URL" for a malformed percent
// escape anywhere, a scheme that is empty (":x"), a colon in the first segment of a
// relative path, an unclosed IP literal or a port that is not all digits.
Result<UrlReference> ParseUrlReference(std::string_view text);

}  // namespace crv::paper
