// Internal: reading one request head from the bytes a connection received, without the
// connection. The server's connections use it, and so can code that feeds requests to a
// handler from memory (the request-path fuzz target).
//
// Thread-safety: pure functions over their arguments.
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "internal/platform/http/http.h"

namespace crv::http {

// The parser a request is read with: the head by ParseRequestHead, the body afterwards
// through its buffer_body.
using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Position just past the blank line that ends the header block, or npos. Lines may end in
// CRLF or a bare LF (the parser then decides whether it accepts them). The search starts at
// `from` (a resumed search passes the end of what it scanned before, less two bytes).
size_t FindHeaderEnd(std::string_view data, size_t from);

// A head the server refuses by itself: the status and message for the protocol-error
// callback. status 0 means the head was accepted.
struct HeadRefusal {
  int status = 0;
  std::string_view message;
};

// Parses `block`, a whole header block as FindHeaderEnd delimits it (request line, header
// fields, blank line), with `parser`, which must be fresh. On success fills req's method,
// target, path, raw_query, headers (in wire order), content_length and
// has_transfer_encoding, sets *used to the bytes the parser took, and leaves the parser
// ready for the body. Refusals, as documented for ProtocolErrorHandler: 400 kBadRequest for
// a malformed head, a version other than 1.x, a transfer coding other than chunked, or a
// Content-Length with a Transfer-Encoding; 400 kBadHost for an HTTP/1.1 head without a Host
// field or any head with two; 400 kInvalidPath for a bad escape in the path.
// Cost: linear in the block.
HeadRefusal ParseRequestHead(std::string_view block, RequestParser& parser, Request* req,
                             size_t* used);

}  // namespace crv::http
