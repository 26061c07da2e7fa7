/*
 * Validates a paper and resolves its references against two sources, the files staged in an open
 * session and the published corpus. check parses first, then takes a corpus snapshot, then loads
 * the session if one is named, and gives the validator a Resolver over both. A fault in the paper
 * becomes an entry in issues, while a failing corpus or session makes the whole call fail.
 */
#include "internal/store/check.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "internal/paper/names/names.h"
#include "internal/paper/validate/validate.h"
#include "internal/store/files.h"
#include "internal/store/session.h"
#include "internal/store/snapshot.h"
#include "internal/store/verify.h"

namespace crv::store {
namespace {

// Resolves a reference target to its bytes: a staged file (which must still hash as
// recorded) shadows a published one of the same name.
class Resolver {
 public:
  Resolver(std::string root, std::string sessionDir, std::map<std::string, std::string> staged,
           const std::map<std::string, std::string>& published)
      : root_(std::move(root)),
        sessionDir_(std::move(sessionDir)),
        staged_(std::move(staged)),
        published_(published) {}

  Result<std::string> operator()(const std::string& target) const {
    const std::string_view name = names::StripPublishedPath(target);
    // The name is checked before it becomes part of a path, so a target that is not a published
    // name never reaches the file system.
    if (!names::IsPublishedName(name)) {
      return Status::Error("invalid reference filename");
    }
    const std::string file(name);
    if (auto it = staged_.find(file); it != staged_.end()) {
      Result<std::string> bytes = safeRead(sessionDir_ + "/" + file);
      // An unreadable staged file gets the same error as a changed one, and neither falls back to
      // a published copy.
      if (!bytes.ok() || Hash(*bytes) != it->second) {
        return Status::Error("staged attachment hash mismatch");
      }
      return bytes;
    }
    // A file that lies in crv but is absent from the snapshot counts as not published.
    if (published_.contains(file)) return safeRead(root_ + "/crv/" + file);
    return Status::Error("target not published");
  }

 private:
  std::string root_;
  std::string sessionDir_;
  std::map<std::string, std::string> staged_;  // staged name -> recorded SHA-256
  // Borrowed, so the map must outlive the resolver; in check, snap keeps it alive until validation
  // is over.
  const std::map<std::string, std::string>& published_;
};

}  // namespace

Result<CheckResult> check(const std::string& root, const Clock& now, std::string_view data,
                          std::string_view id, const CorpusSource& corpus) {
  CheckResult out;
  Result<paper::Document> doc = paper::Parse(data);
  if (!doc.ok()) {
    out.issues.push_back(paper::Issue{"html", doc.message(), ""});
    return out;
  }
  CRV_ASSIGN_OR_RETURN(std::shared_ptr<const Corpus> snap, corpus());

  std::map<std::string, std::string> staged;
  std::string sessionDir;
  if (!id.empty()) {
    CRV_ASSIGN_OR_RETURN(Session session, loadSession(root, id, now));
    if (session.state != kSessionReady) return Status::Conflict("Publication is not open");
    for (const Attachment& a : session.attachments) {
      staged[std::string(names::StripPublishedPath(a.file))] = a.sha256;
    }
    CRV_ASSIGN_OR_RETURN(std::string dir, sessionPath(root, id));
    sessionDir = std::move(dir);
  }

  Resolver resolver(root, sessionDir, std::move(staged), snap->published);
  out.issues = validate::Validate(&*doc, resolver);
  out.doc = std::move(*doc);
  return out;
}

Result<CheckResult> Store::Check(std::string_view data, std::string_view id) {
  std::lock_guard<std::mutex> hold(mu);
  return check(root, Now, data, id, [this] {
    // The shared lock ends with this callback, while mu stays held through validation; the
    // returned shared_ptr keeps the snapshot alive after that.
    std::shared_lock<ReadersLock> reading(reads->readers());
    return reads->current();
  });
}

}  // namespace crv::store
