#include "internal/platform/http/request_head.h"

#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/http/request_target.h"

namespace crv::http {
namespace {

namespace bhttp = boost::beast::http;

// Adds the fields of a header block the parser has accepted, in wire order. Values lose
// surrounding spaces and tabs; an obsolete continuation line joins the previous value.
void AddHeaderFields(std::string_view block, Headers* out) {
  std::vector<Headers::Field> fields;
  size_t pos = block.find('\n');  // skip the request line
  while (pos != std::string_view::npos && pos + 1 < block.size()) {
    size_t start = pos + 1;
    size_t eol = block.find('\n', start);
    if (eol == std::string_view::npos) break;
    std::string_view line = block.substr(start, eol - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = eol;
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
      std::string_view more = ascii::Trim(line, ascii::IsBlank);
      if (!more.empty()) {
        if (!fields.back().value.empty()) fields.back().value += ' ';
        fields.back().value += more;
      }
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.push_back(
        Headers::Field{std::string(line.substr(0, colon)),
                       std::string(ascii::Trim(line.substr(colon + 1), ascii::IsBlank))});
  }
  for (const Headers::Field& f : fields) out->Add(f.name, f.value);
}

}  // namespace

size_t FindHeaderEnd(std::string_view data, size_t from) {
  for (size_t i = data.find('\n', from); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

HeadRefusal ParseRequestHead(std::string_view block, RequestParser& parser, Request* req,
                             size_t* used) {
  parser.header_limit(static_cast<std::uint32_t>(block.size() + 1));
  parser.body_limit(boost::none);
  boost::beast::error_code ec;
  *used = parser.put(boost::asio::buffer(block.data(), block.size()), ec);
  if (!ec && !parser.is_header_done()) ec = bhttp::error::partial_message;
  auto& msg = parser.get();
  if (!ec && (msg.version() / 10 != 1)) ec = bhttp::error::bad_version;
  const bool has_te = msg.count(bhttp::field::transfer_encoding) > 0;
  if (!ec && has_te && !parser.chunked()) ec = bhttp::error::bad_transfer_encoding;
  // A length and a transfer coding together make the framing ambiguous (a classic way to
  // smuggle a second request past a proxy): refuse rather than pick one.
  if (!ec && has_te && msg.count(bhttp::field::content_length) > 0)
    ec = bhttp::error::bad_transfer_encoding;
  if (ec) return HeadRefusal{400, kBadRequest};

  req->method = std::string(msg.method_string());
  // HTTP/1.1 requires exactly one Host field; HTTP/1.0 may leave it out, never repeat it.
  const size_t hosts = msg.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && msg.version() == 11)) return HeadRefusal{400, kBadHost};
  req->target = std::string(msg.target());
  ParsedTarget target;
  TargetError te = ParseTarget(req->target, &target);
  if (te != TargetError::kNone)
    return HeadRefusal{400, te == TargetError::kBadEscape ? kInvalidPath : kBadRequest};
  req->path = std::move(target.path);
  req->raw_query = std::move(target.raw_query);
  // The parser groups repeated fields together; the fields are taken from the raw block
  // instead, so that their order is exactly the order on the wire.
  AddHeaderFields(block, &req->headers);
  if (auto cl = parser.content_length()) req->content_length = *cl;
  req->has_transfer_encoding = has_te;
  return HeadRefusal{};
}

}  // namespace crv::http
