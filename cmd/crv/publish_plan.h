// The decisions of a publish run that depend only on what it knows, kept apart from the
// requests so they can be tested by table: the paper's fingerprint, whether its bytes are
// already published, whether the recorded open publication is resumed, and the names
// that stand in for staged files when the server checks a paper without a publication.
// Internal to the package.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "cmd/crv/answers.h"
#include "cmd/crv/links.h"
#include "cmd/crv/state.h"

namespace crv::client {

// SHA-256 over the source's bytes and everything its links resolve to (each link's site,
// local file digest or published name and digest, fragment): equal inputs give an equal
// fingerprint, so an unchanged paper is recognised before anything is staged.
std::string Fingerprint(std::string_view source, const LinkPlan& plan);

// The published version of the paper that these inputs would publish again, if any: one
// recorded under the same fingerprint, or one whose recorded attachments hold every file
// the paper links (by digest) and whose paper digest equals that of the source rewritten
// to those names. Cost: one rewrite and hash of the source per recorded version that
// holds every linked file.
const PublishedVersion* AlreadyPublished(std::string_view source, const LinkPlan& plan,
                                         const std::string& fingerprint, const PaperRecord& record);

// What the server said of the open publication recorded for the paper.
struct SessionLookup {
  enum class Kind { kNotAsked, kUnknown, kFound };
  Kind kind = Kind::kNotAsked;
  SessionInfo session;  // kFound
};

struct ResumeDecision {
  enum class Action {
    kPrepare,         // prepare a new publication
    kResume,          // continue in the recorded one
    kAdoptCommitted,  // it was published: record that (then see `current`)
  };
  Action action = Action::kPrepare;
  // kAdoptCommitted: the publication was of these very inputs, so the run is done;
  // otherwise a new publication is prepared after recording it.
  bool current = false;
  std::string note;  // what the author is told, or empty
};

// Decides from the recorded open publication (if any), the fingerprint of the paper now,
// the upload names of the files it links now and what the server says of that
// publication. A publication holding a staged file the paper no longer links is never
// resumed: publishing it would publish that file too.
ResumeDecision DecideResume(const std::optional<OpenPublication>& open,
                            const std::string& fingerprint,
                            const std::set<std::string>& linked_uploads,
                            const SessionLookup& server);

// Names under which the paper's local files are written when the server checks the paper
// without a publication: by upload name, a published-looking name of the date 000000
// (which no publication ever has) keeping the file's digest digits and extension.
std::map<std::string, std::string> PlaceholderNames(const LinkPlan& plan);

// Whether an issue of the server's check only says that a placeholder name is not
// published (which staging would settle).
bool IsPlaceholderIssue(const CheckIssue& issue,
                        const std::map<std::string, std::string>& placeholders);

}  // namespace crv::client
