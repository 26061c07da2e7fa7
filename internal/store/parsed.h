// The papers known to parse: what the last successful opening of the data directory found,
// kept in .server/parsed.json so that the next opening by the same program checks their
// bytes but need not parse them again.
//
// Whether a paper parses depends only on its bytes and on the program's code, so an entry
// is the SHA-256 of a paper's bytes and the record as a whole belongs to one build of the
// program (buildid::Current()). A record of another build, a damaged record, a missing one,
// or a program without a build id give an empty set: everything is parsed. A hash in the
// set is trusted only after the file's bytes have been verified to hash to it.
//
// The file is the server's own state, like the sessions beside it. Should it be edited to
// name a paper that does not parse, the opening succeeds and the first read fails with the
// error the opening would have given.
//
// Not thread-safe by itself: called while the store opens, before it is shared.
#pragma once

#include <set>
#include <string>

#include "internal/platform/status/status.h"

namespace crv::store {

// The set recorded for this build, or empty (see above). Never fails.
std::set<std::string> readParsed(const std::string& root);

// Records `hashes` for this build, replacing the file durably (atomicJSON). Does nothing
// when the program has no build id.
Status writeParsed(const std::string& root, const std::set<std::string>& hashes);

}  // namespace crv::store
