// The publication and check API: authenticated POST requests that passed the Origin rules.
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/mime/mime.h"
#include "internal/server/handlers.h"

namespace crv::server {
namespace {

constexpr size_t kMaxPrepareBody = 1024;

// The prepare body must be exactly an empty JSON object.
void prepare(const Services& s, http::ResponseWriter& w, http::Request& r) {
  Result<QueryParams> params = query(r);
  if (!params.ok()) return responseError(w, params.status());
  Result<mime::MediaType> media = mime::ParseMediaType(r.headers.Get("Content-Type"));
  // Tested before the body is read, so a wrong type is answered with 415 whatever the body holds.
  if (!media.ok() || media->type != "application/json") {
    return bad(w, 415, "Expected JSON object");
  }
  Result<std::string> body = r.body.ReadAll(kMaxPrepareBody);
  // A failed read or an oversized body is turned into an error value, so that both share the 400
  // answer below with malformed JSON.
  Result<json::Value> value = body.ok() && body->size() <= kMaxPrepareBody
                                  ? json::Parse(*body)
                                  : Result<json::Value>(Status::Error("unreadable"));
  // "{}" passes, while "[]", "null" and an object with a member do not. is_object has to come
  // before as_object.
  if (!value.ok() || !value->is_object() || !value->as_object().empty()) {
    return bad(w, 400, "Expected empty JSON object");
  }
  Result<store::Session> session = s.store.Prepare();
  if (!session.ok()) return responseError(w, session.status());
  json::Writer out;
  store::WriteJson(out, *session);
  jsonResponse(w, 201, std::move(out));
}

// Issues found in the paper are part of a 200 answer; an error status is sent only when the
// request is unacceptable or the store's check itself fails.
void check(const Services& s, http::ResponseWriter& w, http::Request& r) {
  Result<QueryParams> params = query(r, {"publication_id"});
  if (!params.ok()) return responseError(w, params.status());
  Result<std::vector<store::Upload>> files = uploads(r, "paper", false);
  if (!files.ok()) return responseError(w, files.status());
  auto id = params->find("publication_id");
  // An absent publication_id and an empty one both reach the store as an empty view. Otherwise the
  // view points into `params`, which must live until Check returns.
  const std::string_view publication = id == params->end() ? std::string_view() : id->second;
  const store::Upload& upload = files->front();
  Result<store::CheckResult> result = s.store.Check(upload.data, publication);
  if (!result.ok()) return responseError(w, result.status());

  json::Writer out;
  // The keys are written in ascending order by hand, as in the list answers of the read API; a new
  // key belongs in its sorted place.
  out.BeginObject();
  out.Key("citations").BeginArray();
  // Without a parsed document the citations stay an empty array, so the key is present either way.
  if (result->doc.has_value()) {
    for (const paper::Reference& ref : result->doc->References) {
      if (ref.Kind != "navigation") paper::WriteJson(out, ref);
    }
  }
  out.EndArray();
  out.Key("errors").BeginArray();
  for (const paper::Issue& issue : result->issues) paper::WriteJson(out, issue);
  out.EndArray();
  out.Key("sha256").String(store::Hash(upload.data));
  // Derived from the same issues as "errors", so the answer is valid exactly when that array is
  // empty.
  out.Key("valid").Bool(result->issues.empty());
  out.EndObject();
  jsonResponse(w, 200, std::move(out));
}

// Publishes the one paper of the request, in the session `id` or directly when it is empty.
void publish(const Services& s, http::ResponseWriter& w, http::Request& r, std::string_view id) {
  Result<QueryParams> params = query(r);
  if (!params.ok()) return responseError(w, params.status());
  Result<std::vector<store::Upload>> files = uploads(r, "paper", false);
  if (!files.ok()) return responseError(w, files.status());
  Result<store::PublicationResult> result = s.store.Publish(files->front(), id);
  if (!result.ok()) return responseError(w, result.status());
  json::Writer out;
  store::WriteJson(out, *result);
  jsonResponse(w, 201, std::move(out));
}

void attach(const Services& s, http::ResponseWriter& w, http::Request& r, std::string_view id) {
  Result<QueryParams> params = query(r);
  if (!params.ok()) return responseError(w, params.status());
  Result<std::vector<store::Upload>> files = uploads(r, "files", true);
  if (!files.ok()) return responseError(w, files.status());
  // All files of the request go to the store in one call, so a failure gives one error answer and
  // no list of attachments.
  Result<std::vector<store::Attachment>> staged = s.store.Upload(id, *files);
  if (!staged.ok()) return responseError(w, staged.status());
  // Releases the uploaded bytes before the answer is built; only `staged` is needed from here on.
  files->clear();
  json::Writer out;
  out.BeginObject();
  out.Key("attachments").BeginArray();
  for (const store::Attachment& a : *staged) store::WriteJson(out, a);
  out.EndArray();
  out.EndObject();
  jsonResponse(w, 200, std::move(out));
}

}  // namespace

void servePost(const Services& s, http::ResponseWriter& w, http::Request& r) {
  const std::string_view path = r.path;
  if (path == "/api/publications") return prepare(s, w, r);
  if (path == "/api/papers/check") return check(s, w, r);
  if (path == "/api/papers") return publish(s, w, r, "");
  constexpr std::string_view kSessions = "/api/publications/";
  if (path.starts_with(kSessions)) {
    // Exactly "<id>/paper" or "<id>/attachments"; the id goes to the store unexamined.
    std::string_view rest = path.substr(kSessions.size());
    size_t slash = rest.find('/');
    // A second slash rules the path out: "abc/paper" gives id "abc" and action "paper", while
    // "abc/paper/" falls through to the 404.
    if (slash != std::string_view::npos && rest.find('/', slash + 1) == std::string_view::npos) {
      std::string_view id = rest.substr(0, slash);
      std::string_view action = rest.substr(slash + 1);
      if (action == "attachments") return attach(s, w, r, id);
      if (action == "paper") return publish(s, w, r, id);
    }
  }
  // Also reached by session paths with an unknown action, since neither comparison above returns
  // for them.
  bad(w, 404, "Endpoint not found");
}

}  // namespace crv::server
