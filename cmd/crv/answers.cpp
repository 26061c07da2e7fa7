/*
 * Converts the server's JSON replies into the records declared in the header. Each decoder fills
 * local variables, checks the values and returns a refusal at the first one that does not fit, so
 * a caller gets a complete record or an error and never a half-filled one. Session and upload
 * answers share one reader for staged files, and a session's result goes through the same decoder
 * as a direct publication result. File names lose their path prefix in BareName before they are
 * tested or returned.
 */
#include "cmd/crv/answers.h"

#include "internal/paper/names/names.h"

#include "internal/store/states/states.h"

namespace crv::client {
namespace {

// Keeps the reader's own message in parentheses, so the refusal names both the answer and the
// cause.
Status malformed(std::string_view what, const Status& why) {
  return Status::Refused("the server's " + std::string(what) + " is malformed (" + why.message() +
                         ")");
}

Status missing(std::string_view what, std::string_view member) {
  return Status::Refused("the server's " + std::string(what) + " lacks " + std::string(member));
}

// The name is tested after its prefix is stripped, so "/crv/NAME" and "NAME" are judged alike. An
// empty upload_name is refused as if it were missing.
Result<StagedFile> decodeStagedFile(const json::Value& v) {
  StagedFile f;
  std::string file;
  Status read = json::Fields()
                    .String("file", &file)
                    .String("sha256", &f.sha256)
                    .String("upload_name", &f.upload_name)
                    .Read(v);
  if (!read.ok()) return malformed("staged file", read);
  f.name = BareName(file);
  if (!names::IsPublishedName(f.name)) return missing("staged file", "a published name");
  if (f.upload_name.empty()) return missing("staged file", "upload_name");
  return f;
}

// Appends in the server's order and stops at the first bad element. Entries read before it stay in
// `out`, so callers must drop the list on failure, as both do by returning the error.
Status readStagedList(const json::Value& list, std::vector<StagedFile>* out) {
  if (!list.is_array()) return Status::Error("attachments is not a list");
  for (const json::Value& a : list.as_array()) {
    Result<StagedFile> f = decodeStagedFile(a);
    if (!f.ok()) return f.status();
    out->push_back(std::move(f).value());
  }
  return Status::OK();
}

}  // namespace

std::string Str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m == nullptr ? "" : std::string(m->StringOr(""));
}

// The reference points into `v`, which must outlive its use, or to the static empty array, which
// is static so that the reference stays valid after the return.
const json::Array& Arr(const json::Value& v, std::string_view key) {
  static const json::Array empty;
  const json::Value* m = v.Find(key);
  return (m != nullptr && m->is_array()) ? m->as_array() : empty;
}

std::string BareName(std::string name) {
  // The longer prefix has to be tried first: "/crv/a" becomes "a", while the bare slash rule alone
  // would leave "crv/a". A name with neither prefix comes back unchanged.
  if (name.starts_with(names::kPublishedPath)) return std::string(names::StripPublishedPath(name));
  if (name.starts_with('/')) return name.substr(1);
  return name;
}

Result<PublishResult> DecodePublishResult(const json::Value& v) {
  PublishResult r;
  std::string entry;
  Status read = json::Fields()
                    .String("entry", &entry)
                    .String("sha256", &r.sha256)
                    .String("published_at", &r.published_at)
                    .Strings("attachments", &r.attachments)
                    .Strings("created", &r.created)
                    .Read(v);
  if (!read.ok()) return malformed("publication result", read);
  r.entry = BareName(entry);
  if (!names::IsPaperName(r.entry))
    return missing("publication result", "the published paper's name");
  // A SHA-256 written in hex has 64 characters, so an empty or shortened digest is refused here.
  if (r.sha256.size() != 64) return missing("publication result", "the paper's sha256");
  // Only `attachments` is stripped; `created` keeps the paths as the server wrote them.
  for (std::string& a : r.attachments) a = BareName(a);
  return r;
}

Result<SessionInfo> DecodeSession(const json::Value& v) {
  SessionInfo s;
  std::vector<StagedFile> staged;
  json::Value result;
  Status read =
      json::Fields()
          .String("id", &s.id)
          .String("prefix", &s.prefix)
          .String("state", &s.state)
          .String("expires_at", &s.expires_at)
          .Custom("attachments",
                  [&staged](const json::Value& list) { return readStagedList(list, &staged); })
          .Any("result", &result)
          .Read(v);
  if (!read.ok()) return malformed("publication status", read);
  if (s.id.empty()) return missing("publication status", "id");
  if (s.prefix.empty()) return missing("publication status", "prefix");
  // An unknown state is refused here, so callers need to handle only these three values.
  if (s.state != store::kSessionReady && s.state != store::kSessionCommitted &&
      s.state != store::kSessionExpired) {
    return missing("publication status", "a known state");
  }
  s.attachments = std::move(staged);
  // A null result leaves s.result empty. Any other value must decode fully, and its refusal is
  // returned unchanged, so it speaks of the publication result and not of the status.
  if (!result.is_null()) {
    Result<PublishResult> r = DecodePublishResult(result);
    if (!r.ok()) return r.status();
    s.result = std::move(r).value();
  }
  // A committed session must carry its result, so callers may read it once they have seen that
  // state. In the other two states it is optional.
  if (s.state == store::kSessionCommitted && !s.result)
    return missing("publication status", "the result");
  return s;
}

Result<std::vector<StagedFile>> DecodeStaged(const json::Value& v) {
  std::vector<StagedFile> staged;
  // Set only when the callback runs, which tells an empty list, accepted as no files, from an
  // answer without the member, which is refused.
  bool seen = false;
  Status read = json::Fields()
                    .Custom("attachments",
                            [&](const json::Value& list) {
                              seen = true;
                              return readStagedList(list, &staged);
                            })
                    .Read(v);
  if (!read.ok()) return malformed("upload answer", read);
  if (!seen) return missing("upload answer", "attachments");
  return staged;
}

Result<CheckAnswer> DecodeCheck(const json::Value& v) {
  CheckAnswer c;
  // Both members are looked up by hand so that an absent or mistyped one is refused; otherwise
  // `valid` would keep its default of false and pass for a verdict.
  const json::Value* valid = v.Find("valid");
  const json::Value* errors = v.Find("errors");
  if (valid == nullptr || !valid->is_bool()) return missing("check answer", "valid");
  if (errors == nullptr || !errors->is_array()) return missing("check answer", "errors");
  c.valid = valid->as_bool();
  for (const json::Value& e : errors->as_array()) {
    CheckIssue issue;
    Status read = json::Fields()
                      .String("code", &issue.code)
                      .String("target", &issue.target)
                      .String("message", &issue.message)
                      .Read(e);
    if (!read.ok()) return malformed("check answer", read);
    if (issue.code.empty()) return missing("check answer", "an issue's code");
    c.errors.push_back(std::move(issue));
  }
  // A rejection must give at least one reason. The reverse is allowed: a valid paper may still
  // come with entries in `errors`.
  if (!c.valid && c.errors.empty())
    return missing("check answer", "the issues of an invalid paper");
  // These two are read leniently: without them the count is 0 and the digest is "", and the answer
  // still decodes. Only the number of citations is kept.
  c.citations = Arr(v, "citations").size();
  c.sha256 = Str(v, "sha256");
  return c;
}

// Pairs keep the server's order, and repeated names are not merged. One malformed entry fails the
// whole list, so a partial list is never taken for the full one.
Result<std::vector<std::pair<std::string, std::string>>> DecodePaperDigests(const json::Value& v) {
  const json::Value* papers = v.Find("papers");
  if (papers == nullptr || !papers->is_array()) return missing("paper list", "papers");
  std::vector<std::pair<std::string, std::string>> out;
  for (const json::Value& p : papers->as_array()) {
    std::string file, sha256;
    Status read = json::Fields().String("file", &file).String("sha256", &sha256).Read(p);
    if (!read.ok()) return malformed("paper list", read);
    out.emplace_back(BareName(file), sha256);
  }
  return out;
}

}  // namespace crv::client
