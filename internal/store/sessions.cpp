// The public session operations: status and preparation.
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "internal/paper/names/names.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/file/file.h"
#include "internal/store/fault.h"
#include "internal/store/files.h"
#include "internal/store/layout.h"
#include "internal/store/session.h"
#include "internal/store/store.h"

namespace crv::store {

Result<Session> Store::Status(std::string_view id) {
  std::lock_guard<std::mutex> hold(mu);
  return loadSession(root, id, Now);
}

Result<Session> Store::Prepare() {
  std::lock_guard<std::mutex> hold(mu);
  // One reading of the clock for both the prefix and the expiry, so that the session can
  // never carry a prefix of one Beijing date and the expiry of the next.
  const timefmt::Instant now = Now();
  CRV_ASSIGN_OR_RETURN(std::string prefix, allocate(root, now));
  CRV_ASSIGN_OR_RETURN(std::string random, crypto::RandomBytes(names::kSessionIDBytes));

  Session session;
  session.id = names::SessionID(random);
  session.prefix = std::move(prefix);
  session.expires_at = timefmt::FormatBeijing(timefmt::NextBeijingMidnight(now));
  session.state = kSessionReady;

  CRV_ASSIGN_OR_RETURN(std::string dir, sessionPath(root, session.id));
  if (::mkdir(dir.c_str(), 0700) != 0) return crv::Status::FromErrno(errno, "mkdir " + dir);
  // The new directory's entry is made durable too: session.json's own flush covers only
  // the directory it is in, and a session the client was told of must survive a crash.
  CRV_STORE_FAULT("sessions.sync");
  CRV_RETURN_IF_ERROR(file::SyncDir(layout::SessionsDir(root)));
  CRV_RETURN_IF_ERROR(writeSession(root, session));
  return session;
}

}  // namespace crv::store
