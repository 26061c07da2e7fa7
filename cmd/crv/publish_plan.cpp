/*
 * Turns a paper's source and link plan into the choices of a publish run. The fingerprint is
 * computed first, because both the search for a published version and the resume decision compare
 * it with a recorded one. Upload names are the keys that tie planned files to the names written
 * into the source, whether those come from a recorded version or from placeholders.
 */
#include "cmd/crv/publish_plan.h"

#include "internal/paper/names/names.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/store/states/states.h"

namespace crv::client {

std::string Fingerprint(std::string_view source, const LinkPlan& plan) {
  // The leading line is hashed too, so changing its text changes every fingerprint and recorded
  // ones stop matching. Action order also counts: the same links listed in another order give
  // another digest.
  std::string inputs = "crv publish 1\n" + crypto::Sha256Hex(source) + "\n";
  for (const LinkAction& a : plan.actions) {
    inputs += std::to_string(a.site) + " " + a.upload_name + " " + a.name + " " + a.sha256 + " " +
              a.fragment + "\n";
  }
  return crypto::Sha256Hex(inputs);
}

const PublishedVersion* AlreadyPublished(std::string_view source, const LinkPlan& plan,
                                         const std::string& fingerprint,
                                         const PaperRecord& record) {
  if (const PublishedVersion* same = record.WithFingerprint(fingerprint)) return same;
  // Searched from the back, so the last recorded match wins. The pointer returned refers into the
  // record and is valid only while its list of versions is left unchanged.
  for (auto it = record.published.rbegin(); it != record.published.rend(); ++it) {
    std::map<std::string, std::string> staged;
    bool complete = true;
    // With no local files the loop leaves complete true, and the rewritten bytes alone decide.
    for (const LocalFile& f : plan.files) {
      auto name = it->attachments.find(f.sha256);
      if (name == it->attachments.end()) {
        complete = false;
        break;
      }
      staged[f.upload_name] = BareName(name->second);
    }
    if (!complete) continue;
    // A failed rewrite counts as no match, and the search goes on to the next version.
    Result<std::string> rewritten = RewriteLinks(source, plan, staged);
    if (rewritten.ok() && crypto::Sha256Hex(*rewritten) == it->sha256) return &*it;
  }
  return nullptr;
}

ResumeDecision DecideResume(const std::optional<OpenPublication>& open,
                            const std::string& fingerprint,
                            const std::set<std::string>& linked_uploads,
                            const SessionLookup& server) {
  using Action = ResumeDecision::Action;
  if (!open || server.kind == SessionLookup::Kind::kNotAsked) return {Action::kPrepare, false, ""};
  const std::string& id = open->publication_id;
  if (server.kind == SessionLookup::Kind::kUnknown) {
    return {Action::kPrepare, false,
            "publication " + id + " is unknown to the server; preparing a new one"};
  }
  const SessionInfo& s = server.session;
  if (s.state == store::kSessionExpired) {
    return {Action::kPrepare, false,
            "publication " + id + " expired at Beijing midnight; preparing a new one"};
  }
  // Tested before the staged files are counted, since a finished publication can no longer be
  // resumed whatever it holds.
  if (s.state == store::kSessionCommitted) {
    const std::string name = s.result ? s.result->entry : std::string("?");
    if (open->fingerprint == fingerprint) {
      return {Action::kAdoptCommitted, true,
              "publication " + id + " was published as " + name + " by an earlier run"};
    }
    return {Action::kAdoptCommitted, false,
            "publication " + id + " was published as " + name +
                " from another version of the paper; preparing a new one"};
  }
  size_t unlinked = 0;
  // Each comparison adds 0 or 1. Linked files not staged yet are not counted, so a partly filled
  // publication can still be resumed.
  for (const StagedFile& f : s.attachments) unlinked += linked_uploads.count(f.upload_name) == 0;
  if (unlinked > 0) {
    return {Action::kPrepare, false,
            "publication " + id + " holds " + std::to_string(unlinked) +
                " staged file(s) the paper no longer links; preparing a new one so that they "
                "are not published with it"};
  }
  return {Action::kResume, false, "resuming publication " + id + " (prefix " + s.prefix + ")"};
}

std::map<std::string, std::string> PlaceholderNames(const LinkPlan& plan) {
  std::map<std::string, std::string> placeholders;
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const LocalFile& f = plan.files[i];
    placeholders[f.upload_name] =
        names::AttachmentName(kStandInPrefix, i + 1, f.sha256, UploadExtension(f.path));
  }
  return placeholders;
}

bool IsPlaceholderIssue(const CheckIssue& issue,
                        const std::map<std::string, std::string>& placeholders) {
  if (issue.code != "missing_target") return false;
  // Without a '#', find gives npos and substr keeps the whole target.
  std::string name = BareName(issue.target.substr(0, issue.target.find('#')));
  for (const auto& [upload, placeholder] : placeholders) {
    if (placeholder == name) return true;
  }
  return false;
}

}  // namespace crv::client
