// Durable writes of whole files. Replacement: a temporary in the target's directory is written,
// flushed, closed and renamed over the target, then (when asked) the directory is flushed
// so the rename itself survives a crash. A reader sees the old whole file or the new one,
// never a mixture; a failed replacement leaves the target as it was and removes the
// temporary.
//
// Each caller names its temporary, its file mode and its messages.
//
// Thread-safe: no shared state. Cost: one write of the bytes and two or three fsyncs.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::file {

// What a failed step says: each is the context of Status::FromErrno, so the errno is
// kept (IsNotFound, os_errno) and its text follows.
struct ReplaceMessages {
  std::string create;  // creating (or opening) the temporary
  std::string write;   // writing it
  std::string sync;    // flushing it
  std::string close;   // closing it
  std::string rename;  // renaming it over the target
};

struct ReplaceOptions {
  std::string temp;       // the temporary's path, in the target's directory
  mode_t mode = 0600;     // of the temporary when created (the umask applies)
  bool exclusive = true;  // O_EXCL | O_NOFOLLOW: fail when `temp` exists; else truncate it
  bool sync_dir = true;   // SyncDir of the target's directory after the rename
  ReplaceMessages messages;
};

// Replaces the file at `path` with `bytes` as described above. The first failing step's
// error is returned; the descriptor is closed and, before the rename, the temporary
// removed, whatever happened. A SyncDir failure is returned as SyncDir gives it (the new
// file is in place by then).
Status Replace(const std::string& path, std::string_view bytes, const ReplaceOptions& options);

// Creates `path` (O_CREAT | O_EXCL | O_NOFOLLOW, `mode`; the umask applies), writes `bytes`,
// flushes and closes it: a file written once and never replaced. The first failing step's
// error is returned (FromErrno with "create <path>", "write <path>", "fsync <path>" or
// "close <path>"); an existing entry gives the OS already-exists error (IsAlreadyExists)
// and is left unchanged. A write that fails part-way leaves the partial file in place, and
// the directory is not flushed: the caller decides about both.
Status CreateExclusive(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Writes all of `bytes` to `fd`, retrying on EINTR and short writes. Returns 0, or the
// errno of the failing write.
int WriteAll(int fd, std::string_view bytes);

// Flushes the directory at `path` to stable storage, making new entries, renames and
// links in it durable. Errors: FromErrno with "open <path>" or "fsync <path>".
Status SyncDir(const std::string& path);

}  // namespace crv::file
