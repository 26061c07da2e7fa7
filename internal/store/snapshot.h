// The verified published corpus: every receipt read, every file it names re-read and
// re-hashed, every published paper re-parsed. Taken afresh by each read of the corpus and
// discarded after it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/platform/status/status.h"
#include "internal/store/store.h"

namespace crv::store {

struct Snapshot {
  std::map<std::string, std::string> published;  // published name -> SHA-256, all files
  std::vector<Record> records;                   // newest first
};

// Verifies the corpus of the data directory `root`. The first failure ends it: plain
// errors for malformed receipts, 409 "Published file integrity check failed", "Receipt
// conflict" or "Published paper structure is invalid" for a corpus that no longer holds.
Result<Snapshot> snapshot(const std::string& root);

// Lists the names of the entries of `dir` in ascending byte order ("." and ".." left out).
Result<std::vector<std::string>> listDir(const std::string& dir);

}  // namespace crv::store
