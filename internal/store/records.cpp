// The public reads of the published corpus.
#include <mutex>

#include "internal/store/fail.h"
#include "internal/store/files.h"
#include "internal/store/names.h"
#include "internal/store/snapshot.h"
#include "internal/store/store.h"

namespace crv::store {

Result<std::vector<Record>> Store::Records() {
  std::lock_guard<std::mutex> hold(mu);
  Result<Snapshot> snap = snapshot(root);
  if (!snap.ok()) return snap.status();
  return std::move(snap->records);
}

Result<std::string> Store::Raw(std::string_view name) {
  std::lock_guard<std::mutex> hold(mu);
  if (!safeName(name) || !isPublishedName(name)) return fail(404, "File not found");
  Result<Snapshot> snap = snapshot(root);
  if (!snap.ok()) return snap.status();
  if (!snap->published.contains(std::string(name))) return fail(404, "File not found");
  return safeRead(root + "/crv/" + std::string(name));
}

}  // namespace crv::store
