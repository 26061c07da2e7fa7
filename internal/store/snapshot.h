// The verified published corpus: every receipt read, every file it names re-read and
// re-hashed (or, in the on-change mode, found unchanged since it was), every published
// paper parsed or found in the memo under its verified hash.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/status/status.h"
#include "internal/store/files.h"
#include "internal/store/store.h"

namespace crv::store {

class Verifier;

// What a successful verification rests on: the identity of the receipts directory when it
// was listed, and of every receipt and published file as verified. While each of them is
// still found with that identity, the disk holds what the verification found (the
// on-change mode's rule, verify.h). `settled` is false when any of them was verified
// within the racy window of its last change: the result must not be reused then.
struct Basis {
  FileIdentity receiptsDir;
  std::vector<std::pair<std::string, FileIdentity>> receipts;  // names in receipts/
  std::vector<std::pair<std::string, FileIdentity>> files;     // names in crv/
  bool settled = true;
};

// Verifies the corpus of v.root() on v's workers; with `full`, every file is hashed
// whatever the mode. The first failure in receipt order (receipts by name, each one's files
// by name, then its paper's parse) is the result: plain errors for malformed receipts,
// kConflict "Published file integrity check failed", "Receipt conflict" or "Published paper
// structure is invalid" for a corpus that no longer holds. Work past a failure already
// found is skipped. On success, fills `basis` when given.
//
// When every receipt read is the very one the last successful verification read (the same
// decoding, see Verifier::receiptsRead) and every paper's document is the one it found in
// the memo, the corpus is the same: that verification's Corpus object is the result, not
// assembled again. A verification that parsed any paper is not kept for this, so a kept
// Corpus holds only documents the memo holds too.
Result<std::shared_ptr<const Corpus>> snapshot(Verifier& v, bool full, Basis* basis = nullptr);

// Lists the names of the entries of `dir` in ascending byte order ("." and ".." left out).
Result<std::vector<std::string>> listDir(const std::string& dir);

}  // namespace crv::store
