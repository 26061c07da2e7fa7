// The read, page and publication handlers that Server::get and Server::post dispatch to,
// and the pieces of them that are worth testing alone. Internal to the server package.
//
// Thread-safety: every function here runs concurrently in any number of request tasks; the
// store serialises its own operations, everything else is per request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http/http.h"
#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"
#include "internal/server/server.h"
#include "internal/store/store.h"
#include "internal/web/web.h"

namespace crv::server {

// What the handlers work with: the open store, the web presentation, and the server for
// its HTML answer.
struct Services {
  store::Store& store;
  const web::UI& ui;
  const Server& server;
};

// Authenticated GET and HEAD: publication status, downloads, the JSON read API, the home
// and subject pages and published files by name, tried in that order.
void serveGet(const Services& s, http::ResponseWriter& w, http::Request& r);

// Authenticated POST (origin already checked): prepare, attachments, check and publish.
void servePost(const Services& s, http::ResponseWriter& w, http::Request& r);

// Reads a multipart/form-data upload of files under the form field `field`: one file in
// paper mode, 1 to 256 with `attachments` set. Every rule (media type, declared length,
// size, framing, field and file names, the SHA-256 naming rule) is checked over the whole
// body before anything is returned; each failure is a kInvalidArgument, kTooLarge or
// kUnsupportedMediaType error. The body is held once: the returned files own their bytes,
// the body buffer is released.
Result<std::vector<store::Upload>> uploads(http::Request& r, std::string_view field,
                                           bool attachments);

// True for a subject filter value: after trimming white space, 1 to 80 code points, not
// "." or "..", no "/" or "\", no character of general category C.
bool validSubject(std::string_view text);

// The JSON entry of one published paper: its metadata, then file, sha256, published_at and
// abstract, and the default subject when it has none.
json::Object summary(const store::Record& record);

// The title of a paper: its metadata "title" when that is a string, else empty.
std::string titleOf(const store::Record& record);

// The subject of a paper, as its summary gives it ("未分类" when the metadata has none).
// Cost: one metadata lookup, no copy of the metadata.
std::string subjectOf(const store::Record& record);

}  // namespace crv::server
