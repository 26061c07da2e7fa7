// The public reads of the published corpus.
#include <mutex>
#include <shared_mutex>

#include "internal/paper/names/names.h"
#include "internal/store/files.h"
#include "internal/store/snapshot.h"
#include "internal/store/store.h"
#include "internal/store/verify.h"

namespace crv::store {

// The lock covers only fetching the current corpus; the shared pointer keeps that corpus alive for
// the caller after the lock is released.
Result<std::shared_ptr<const Corpus>> Store::Read() {
  std::shared_lock<ReadersLock> hold(reads->readers());
  return reads->current();
}

Result<std::vector<Record>> Store::Records() {
  CRV_ASSIGN_OR_RETURN(std::shared_ptr<const Corpus> corpus, Read());
  return corpus->records;
}

// The name is looked up in the caller's corpus, so the bytes are checked against that view's entry
// even if a newer corpus is current by now. The lock is held only while reading them.
Result<std::string> Store::Raw(const Corpus& corpus, std::string_view name) {
  if (!names::IsPublishedName(name)) return Status::NotFound("File not found");
  auto it = corpus.published.find(std::string(name));
  if (it == corpus.published.end()) return Status::NotFound("File not found");
  std::shared_lock<ReadersLock> hold(reads->readers());
  return reads->verifiedBytes(it->first, it->second);
}

Result<std::string> Store::Raw(std::string_view name) {
  if (!names::IsPublishedName(name)) return Status::NotFound("File not found");
  CRV_ASSIGN_OR_RETURN(std::shared_ptr<const Corpus> corpus, Read());
  // Read has already released its shared lock, so the overload does not lock a second time on the
  // same thread.
  return Raw(*corpus, name);
}

crv::Status Store::VerifyAll() {
  std::shared_lock<ReadersLock> hold(reads->readers());
  return reads->verify(true).status();
}

#ifdef CRV_STORE_FAULTS
void Store::AdoptIdentities() { reads->adoptIdentities(); }
#endif

}  // namespace crv::store
