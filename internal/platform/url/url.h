// Taking URLs apart (RFC 3986): a URL reference into its components, an authority into
// user information, host and port, and the host forms. Only the grammar lives here; what a
// caller accepts (which schemes, whether a path or a port may be there) and what it says
// when it refuses stay with the caller.
//
// Pure functions; thread-safe. Cost: linear in the input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::url {

// An authority split at its delimiters, pointing into the text given.
struct Authority {
  bool has_userinfo = false;  // an "@" appeared
  std::string_view userinfo;  // before the last "@", as written
  std::string_view host;      // as written, brackets of an IP literal included
  bool has_port = false;      // a ":" followed the host, even with nothing after it
  std::string_view port;      // as written (not checked)
};

// Splits an authority: user information before the last "@", then either an IP literal in
// brackets (up to the first "]", followed by nothing or by ":" and the port) or a host up to
// the last ":". Nothing when a "[" is not closed or something other than ":" follows "]".
std::optional<Authority> SplitAuthority(std::string_view authority);

// A registered name (reg-name): unreserved characters, sub-delimiters and %XX escapes. The
// empty name passes.
bool IsRegName(std::string_view host);

// The inside of a bracketed IPv6 literal, loosely: hex digits, colons and dots (for an
// embedded IPv4 tail), with at least one colon.
bool IsIPLiteral(std::string_view inner);

// A URL reference (an absolute URL or a relative reference) taken apart.
struct UrlReference {
  std::string scheme;          // lower-cased; empty for a relative reference
  bool has_authority = false;  // "//" followed the scheme (or began the reference)
  bool has_userinfo = false;   // an "@" appeared in the authority
  std::string userinfo;        // as written
  std::string host;            // as written, brackets of an IP literal included
  bool has_port = false;       // a ":" followed the host, even with nothing after it
  std::string port;            // digits as written, empty when absent
  std::string path;            // percent-decoded
  bool has_query = false;      // a "?" was present, even with nothing after it
  std::string query;           // as written, without the "?"
  bool has_fragment = false;   // a "#" was present
  std::string fragment;        // percent-decoded, without the "#"
};

// Splits `text` into its components. Fails with "invalid URL" for a malformed percent
// escape anywhere, a scheme that is empty (":x"), a colon in the first segment of a
// relative path, an unclosed IP literal or a port that is not all digits.
Result<UrlReference> ParseUrlReference(std::string_view text);

}  // namespace crv::url
