// Browser pages and file delivery: the home page, subject pages, the reading view of a
// published paper, attachments by name and raw downloads.
#include "internal/server/pages.h"

#include <string>
#include <string_view>
#include <vector>

#include "internal/paper/names/names.h"
#include "internal/platform/mime/mime.h"
#include "internal/platform/text/text.h"
#include "internal/platform/timefmt/timefmt.h"

namespace crv::server {
namespace {

// Limits the "recent" view only; "new" lists every paper of the day, however many there are.
constexpr size_t kRecentPapers = 20;

// The extended filename* form carries the name as percent-encoded UTF-8, so names outside ASCII
// need no quoted variant.
std::string attachmentDisposition(std::string_view name) {
  return "attachment; filename*=UTF-8''" + text::EscapePathSegment(name);
}

// Writes a file answer: the bytes for GET, only their length for HEAD.
void writeFile(http::ResponseWriter& w, const http::Request& r, std::string_view bytes) {
  // No body is written for HEAD, so the length has to be stated by hand. Callers set their own
  // headers before calling, because the status is written here.
  if (r.method == "HEAD") {
    w.headers().Set("Content-Length", std::to_string(bytes.size()));
    w.WriteHeader(200);
    return;
  }
  w.WriteHeader(200);
  w.Write(bytes);
}

// Answers a page built around `body`. A failing random source abandons the request: no
// page goes out without a nonce of its own.
void page(const Services& s, http::ResponseWriter& w, const http::Request& r,
          std::string_view title, std::string_view body) {
  Result<std::string> nonce = randomNonce();
  if (!nonce.ok()) return w.Abandon();
  // The same nonce goes into the markup and to htmlResponse, so the two agree.
  s.server.htmlResponse(w, r, s.ui.Page(title, body, *nonce), *nonce);
}

// Keeps empty parts: "a/" gives "a" and "", and an empty input gives one empty part, so the result
// has at least one element. The parts point into the text behind `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

// Each subject is escaped twice, in different ways: as a path segment inside the link and as HTML
// for the visible text.
std::string homeBody(const std::map<std::string, int64_t>& counts) {
  std::string out = "<h1>Corvanth</h1><h2>分类</h2><ul>";
  for (const auto& entry : counts) {
    out.append("<li><a href=\"/subjects/");
    out.append(text::EscapePathSegment(entry.first));
    out.append("\">");
    out.append(text::EscapeHTML(entry.first));
    out.append("</a></li>");
  }
  out.append("</ul>");
  return out;
}

std::string subjectBody(std::string_view subject, const std::vector<const store::Record*>& listed) {
  const std::string u = "/subjects/" + text::EscapePathSegment(subject);
  std::string out = "<h1>" + text::EscapeHTML(subject) + "</h1><nav><a href=\"" + u +
                    "/recent\">recent</a> · <a href=\"" + u +
                    "/new\">new</a> · <span aria-disabled=\"true\">search（暂不支持）</span></nav>"
                    "<ul class=\"crv-title-list\">";
  // Keeps the order of `listed`; nothing is sorted here. Each link is a root-level "/<name>",
  // which serveGet hands to publishedFile as its last case.
  for (const store::Record* record : listed) {
    out.append("<li><a href=\"/");
    out.append(text::EscapePathSegment(record->Name));
    out.append("\">");
    out.append(text::EscapeHTML(titleOf(*record)));
    out.append("</a></li>");
  }
  out.append("</ul>");
  return out;
}

void homePage(const Services& s, const std::map<std::string, int64_t>& counts,
              http::ResponseWriter& w, const http::Request& r) {
  page(s, w, r, "Corvanth", homeBody(counts));
}

void subjectPage(const Services& s, const std::vector<store::Record>& records,
                 http::ResponseWriter& w, const http::Request& r) {
  Result<QueryParams> params = query(r);
  if (!params.ok()) return responseError(w, params.status());
  // serveGet sends only paths that begin with "/subjects/", which keeps substr in range.
  // "/subjects/math/new" gives "math" and "new".
  std::vector<std::string_view> parts =
      split(std::string_view(r.path).substr(std::string_view("/subjects/").size()), '/');
  if (parts.size() > 2) return bad(w, 404, "Category not found");
  const std::string_view subject = parts[0];
  // A missing view means "recent", but a trailing slash does not: "/subjects/math/" has an empty
  // second part and is answered with 404.
  const std::string_view view = parts.size() == 2 ? parts[1] : "recent";
  if (view != "recent" && view != "new") return bad(w, 404, "Page not found");

  std::vector<const store::Record*> of_subject;
  for (const store::Record& record : records) {
    if (subjectOf(record) == subject) of_subject.push_back(&record);
  }
  // A subject without papers is unknown and gets 404, while a known one with nothing published
  // today still gets a page, with an empty list.
  if (of_subject.empty()) return bad(w, 404, "Category not found");

  const std::string today = timefmt::IsoDate(timefmt::BeijingDate(s.store.Now()));
  std::vector<const store::Record*> listed;
  for (const store::Record* record : of_subject) {
    // "new" matches today's Beijing date as a prefix of PublishedAt, ignoring whatever follows the
    // date. "recent" takes the first 20 in the order of `records`, so it shows the newest only if
    // the records arrive newest first.
    if (view == "new" ? record->PublishedAt.starts_with(today) : listed.size() < kRecentPapers) {
      listed.push_back(record);
    }
  }
  page(s, w, r, subject, subjectBody(subject, listed));
}

void download(const Services& s, http::ResponseWriter& w, const http::Request& r) {
  Result<QueryParams> params = query(r);
  if (!params.ok()) return responseError(w, params.status());
  // Everything after "/raw/", slashes included, goes to the store, whose error becomes the answer.
  const std::string_view name = std::string_view(r.path).substr(std::string_view("/raw/").size());
  Result<std::string> bytes = s.store.Raw(name);
  if (!bytes.ok()) return responseError(w, bytes.status());
  w.headers().Set("Content-Type", mime::ContentTypeForName(name));
  w.headers().Set("Content-Disposition", attachmentDisposition(name));
  // frame-ancestors does not fall back to default-src, so it has to be named separately.
  w.headers().Set("Content-Security-Policy", "sandbox; default-src 'none'; frame-ancestors 'none'");
  writeFile(w, r, *bytes);
}

void publishedFile(const Services& s, const store::Corpus& corpus, http::ResponseWriter& w,
                   const http::Request& r) {
  std::string_view name = r.path;
  name = name.starts_with(names::kPublishedPath) ? names::StripPublishedPath(name) : name.substr(1);
  // As the last case of serveGet, this also receives unmatched paths: "/api/unknown" becomes
  // "api/unknown" and ends here with 404.
  if (name.find('/') != std::string_view::npos) return bad(w, 404, "Endpoint not found");
  Result<QueryParams> params = query(r);
  if (!params.ok()) return responseError(w, params.status());
  Result<std::string> bytes = s.store.Raw(corpus, name);
  if (!bytes.ok()) return responseError(w, bytes.status());

  bool is_paper = false;
  // Only papers have records, so a name that Raw finds without a matching record is delivered as
  // an attachment.
  for (const store::Record& record : corpus.records) is_paper = is_paper || record.Name == name;
  if (is_paper) {
    Result<std::string> nonce = randomNonce();
    if (!nonce.ok()) return w.Abandon();
    w.headers().Set("X-Corvanth-Representation", "reading-view");
    // The digest is of the stored bytes, not of the reading view that is sent, and must be taken
    // before they are released below.
    w.headers().Set("X-Corvanth-Raw-SHA256", store::Hash(*bytes));
    w.headers().Set("Link", "</raw/" + text::EscapePathSegment(name) + ">; rel=alternate");
    const std::string view = s.ui.Reading(*bytes, name, *nonce);
    // The view is a string of its own, so the raw bytes can go before the answer is sent. clear
    // alone would keep the capacity.
    bytes->clear();
    bytes->shrink_to_fit();
    return s.server.htmlResponse(w, r, view, *nonce);
  }

  w.headers().Set("Content-Type", mime::ContentTypeForName(name));
  if (name.ends_with(".css")) {
    // Papers load their stylesheets from here; the base policy already forbids everything
    // a stylesheet could need beyond itself.
    w.headers().Set("Content-Disposition", "inline");
  } else {
    w.headers().Set("Content-Disposition", attachmentDisposition(name));
    w.headers().Set("Content-Security-Policy", "sandbox; default-src 'none'");
  }
  writeFile(w, r, *bytes);
}

}  // namespace crv::server
