// The record of what this client published, kept beside the papers.
//
// `.crv-state.json` in a paper's directory maps each paper file name (the base name) to
// the publication it went into: the publication id and prefix while it is being
// prepared, then its published name and digest. It lets a later run resume an interrupted
// publication in the same session, report an unchanged paper as already published, and
// resolve citations of other local papers to their published names.
#pragma once

#include <map>
#include <string>

#include "internal/platform/status/status.h"

namespace crv::client {

inline constexpr const char* kStateFileName = ".crv-state.json";

struct PaperRecord {
  std::string publication_id;
  std::string prefix;
  std::string prepared_on;  // Beijing date of the prefix, YYYY-MM-DD
  // SHA-256 over the paper's bytes and everything its links resolve to: equal inputs give
  // an equal fingerprint, so an unchanged paper is recognised without publishing again.
  std::string fingerprint;
  std::string entry;         // "/crv/<name>" once published
  std::string sha256;        // digest of the published paper
  std::string published_at;  // as the server reported it
};

struct StateFile {
  std::map<std::string, PaperRecord> papers;  // by file base name
};

// Reads the state file of `dir`; a missing file is an empty state.
Result<StateFile> LoadState(const std::string& dir);

// Sets the record of one paper: under an exclusive lock on the directory (so runs for
// other papers of the directory do not lose each other's records) it reads the file
// afresh, replaces that record and writes the whole file to a temporary file that is
// flushed and renamed over the old one, so the file is always either the old or the new
// version.
Status SaveRecord(const std::string& dir, const std::string& paper, const PaperRecord& record);

}  // namespace crv::client
