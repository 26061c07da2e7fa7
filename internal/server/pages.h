// Browser pages and file delivery, the HTML side of Server::get. Internal to the server
// package; called from serveGet with the snapshot it took.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/handlers.h"

namespace crv::server {

// The home page: one link per subject, in byte order (`counts` is keyed by subject).
void homePage(const Services& s, const std::map<std::string, int64_t>& counts,
              http::ResponseWriter& w, const http::Request& r);

// /subjects/<subject>[/recent|/new]: the 20 newest papers of a subject, or today's.
void subjectPage(const Services& s, const std::vector<store::Record>& records,
                 http::ResponseWriter& w, const http::Request& r);

// /raw/<name>: a published file's stored bytes as a download.
void download(const Services& s, http::ResponseWriter& w, const http::Request& r);

// /<name> or /crv/<name>: the reading view of a published paper, or an attachment, from
// the verification the request's routing took.
void publishedFile(const Services& s, const store::Corpus& corpus, http::ResponseWriter& w,
                   const http::Request& r);

// The home page and subject page bodies (HTML inside the page shell).
std::string homeBody(const std::map<std::string, int64_t>& counts);
std::string subjectBody(std::string_view subject, const std::vector<const store::Record*>& listed);

}  // namespace crv::server
