// Text escaping for HTML and URLs, and URL-encoded query/form parsing.
//
//   EscapeHTML           & ' < > " become &amp; &#39; &lt; &gt; &#34;; every other byte stays.
//   EscapePathSegment    every byte except ASCII letters, digits and - _ . ~ $ & + : = @
//                        becomes %XX (upper-case hex), so the result is one URL path segment.
//   UnescapePath         resolves %XX escapes of a URL path ("+" stays "+").
//   ParseQuery           application/x-www-form-urlencoded pairs, in order, decoded.
//
// Thread-safety: every function is pure and may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/status/status.h"

namespace crv::text {

std::string EscapeHTML(std::string_view s);

std::string EscapePathSegment(std::string_view s);

// Decodes every "%XX" (two hex digits of either case) of a URL path. A "%" not followed
// by two hex digits is an error (Status::Error "invalid URL escape"). Decoded bytes are
// not checked for UTF-8.
Result<std::string> UnescapePath(std::string_view path);

// One name=value pair of a query string or form body, both decoded.
struct QueryPair {
  std::string name;
  std::string value;
  friend bool operator==(const QueryPair&, const QueryPair&) = default;
};

// Parses a URL-encoded query string or form body. Pairs are separated by "&"; an empty
// pair is skipped; a pair without "=" is a name with an empty value; the first "=" splits
// name from value; "+" is a space; "%XX" is decoded (hex of either case). A ";" anywhere
// in a pair, or a "%" not followed by two hex digits, fails the whole parse
// (Status::Error "invalid semicolon separator in query" / "invalid URL escape").
// The empty string gives no pairs.
Result<std::vector<QueryPair>> ParseQuery(std::string_view raw);

}  // namespace crv::text

// text::KeyedHash, KeyedStringHash: hashes of outside text that an attacker cannot steer.
#include "internal/platform/text/keyed_hash.h"  // IWYU pragma: export

// text::NameSet<FoldCase>: a flat set of string views for finding repeated names.
#include "internal/platform/text/name_set.h"  // IWYU pragma: export
