// Media types, content dispositions and multipart/form-data bodies.
//
//   * ParseMediaType reads a Content-Type or Content-Disposition value: a type (with or
//     without subtype, lower-cased) and its parameters (names lower-cased, values unquoted,
//     RFC 2231 extended and continued parameters decoded).
//   * ContentTypeForName maps a file name to its content type.
//   * MultipartReader walks a multipart body held in memory, part by part. Part data are
//     views into the caller's buffer: a body of any size is held once. A body that ends
//     early (the connection closed before the declared length) is read up to where it
//     stops; the reader tells a cut inside a part's data from broken framing, since
//     those are answered differently.
//
// Everything here is a pure function of its input; objects are not shared between threads
// while in use. Costs are linear in the input.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/status/status.h"

namespace crv::mime {

struct MediaType {
  std::string type;                           // "multipart/form-data", "form-data", ...
  std::map<std::string, std::string> params;  // lower-case names
};

// Parses "type/subtype; name=value; ..." (also a bare "form-data; ..."). Fails on a
// malformed type, parameter or quoted string, or a repeated parameter name. An RFC 2231
// value in a charset other than UTF-8 or US-ASCII is left out.
Result<MediaType> ParseMediaType(std::string_view text);

struct Part {
  // Header fields of the part in order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view data;  // a view into the body given to the reader

  // The first value of a header (name compared case-insensitively); empty when absent.
  std::string_view Header(std::string_view name) const;
};

class MultipartReader {
 public:
  // Largest header block of one part, blank line included. Real parts carry a few short
  // fields; the limit keeps millions of tiny fields from costing many times the body.
  static constexpr size_t kMaxPartHeaderBytes = 16 * 1024;

  enum class Outcome {
    kPart,       // a part was read
    kEnd,        // the closing boundary was reached
    kMalformed,  // the framing is broken (also: the body stops in a part's headers, or
                 // a part's header block exceeds kMaxPartHeaderBytes)
    kDataCut,    // the body stops inside a part's data, before its delimiter
  };

  // `body` is all of the body that arrived.
  MultipartReader(std::string_view body, std::string_view boundary);

  // Reads the next part into *part (valid only for kPart).
  Outcome Next(Part* part);

  // A boundary of 1 to 70 characters from the RFC 2046 set.
  static bool ValidBoundary(std::string_view boundary);

 private:
  std::string_view body_;
  std::string delimiter_;  // "--" + boundary
  size_t pos_ = 0;
  bool started_ = false;
  bool done_ = false;
};

// The content type of a file name by its extension (from the last "." on, unless a "/"
// follows): a built-in table of the common web types, extended by the host's
// /etc/mime.types where present (the built-in entries win; text types read from the host
// get "; charset=utf-8"). An extension not found as written is tried again in lower case.
// Nothing found, or no extension: "application/octet-stream". Thread-safe; the host file
// is read once.
std::string ContentTypeForName(std::string_view name);

// The last slash-separated element of a file name as a path base: trailing slashes are
// dropped first ("a/b" -> "b", "a/" -> "a", "/" -> "/", "" -> "").
std::string BaseName(std::string_view name);

}  // namespace crv::mime
