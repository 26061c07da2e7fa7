// The record of what this client published, kept beside the papers.
//
// `.crv-state.json` in a paper's directory maps each paper file name (the base name) to
// what became of it: every version that was published (its published name, the SHA-256 of
// the published paper, the fingerprint of the source it came from and the published name
// of each attachment by the SHA-256 of its bytes), and the publication that is being
// prepared, if any. Published versions are only ever added: a dry run or a failed run
// changes the open publication, never the published ones. The record lets a later run
// resume an interrupted publication in the same session, recognise bytes that are already
// published, and resolve citations of other local papers to their latest published name.
//
// The first version of the file (one flat record per paper whose published members were
// overwritten by the next preparation) is read and converted; it is written in the current
// form the next time a record is saved.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/status/status.h"

namespace crv::client {

inline constexpr const char* kStateFileName = ".crv-state.json";

// One published version of a paper.
struct PublishedVersion {
  std::string entry;         // "/crv/<name>"
  std::string sha256;        // digest of the published (rewritten) paper
  std::string published_at;  // as the server reported it
  // SHA-256 over the source's bytes and everything its links resolved to (see
  // publish_steps.h); empty when not known (converted from the first file version).
  std::string fingerprint;
  std::string publication_id;
  std::map<std::string, std::string> attachments;  // SHA-256 of the bytes -> "/crv/<name>"
};

// The publication being prepared for a paper.
struct OpenPublication {
  std::string publication_id;
  std::string prefix;
  std::string prepared_on;  // Beijing date of the prefix, YYYY-MM-DD
  std::string fingerprint;  // of the source the run that prepared it was publishing
};

struct PaperRecord {
  std::vector<PublishedVersion> published;  // oldest first
  std::optional<OpenPublication> open;

  // The newest published version, or nullptr.
  const PublishedVersion* Latest() const { return published.empty() ? nullptr : &published.back(); }
  // The newest published version with this paper digest or source fingerprint; nullptr
  // when there is none (an empty argument matches nothing).
  const PublishedVersion* WithSha256(const std::string& sha256) const;
  const PublishedVersion* WithFingerprint(const std::string& fingerprint) const;
  // Adds a published version unless one with the same paper digest is recorded already.
  void AddPublished(PublishedVersion version);
};

struct StateFile {
  std::map<std::string, PaperRecord> papers;  // by file base name
};

// Reads the state file of `dir`; a missing file is an empty state. A damaged file is a
// refusal (status 0) that names it.
Result<StateFile> LoadState(const std::string& dir);

// Changes the record of one paper: under an exclusive lock on the directory (so runs for
// other papers of the directory do not lose each other's records) it reads the file
// afresh, applies `change` to that paper's record (an empty record when there is none) and
// writes the whole file to a temporary file that is flushed and renamed over the old one,
// so the file is always either the old or the new version.
Status UpdateRecord(const std::string& dir, const std::string& paper,
                    const std::function<void(PaperRecord&)>& change);

// UpdateRecord replacing the whole record.
Status SaveRecord(const std::string& dir, const std::string& paper, const PaperRecord& record);

}  // namespace crv::client
