// Durable file primitives of the store. Every write the store makes follows one of two
// patterns built here:
//   * replace-whole-file (atomicJSON): a .pending- temporary in the target's directory,
//     written and flushed, renamed over the target, then the directory flushed; a reader
//     sees the old whole file or the new one, never a mixture;
//   * create-once (exclusive): exclusive creation, write, flush; an existing entry is never
//     touched.
// Reads go through safeRead, which refuses anything but a regular file and is bounded.
//
// These run under the caller's hold of Store::mu and take no lock themselves.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/paper/paper/paper.h"
#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"

namespace crv::store {

// The most safeRead returns: 32 MiB and one byte, so that an oversized file is cut and its
// hash can never match.
inline constexpr std::size_t kMaxRead = paper::kMaxUploadBytes + 1;

// Prefix of the temporary files of atomicJSON; readers skip names that start with it.
inline constexpr std::string_view kPendingPrefix = ".pending-";

// The bytes of the regular file at `path`, at most kMaxRead of them. The last component
// must not be a symbolic link. A missing file gives the OS not-found error (IsNotFound);
// a directory, link, socket or pipe gives the plain error "not a regular file".
//
// The file is opened (O_NOFOLLOW, O_NONBLOCK, O_NOCTTY) before its type is known: a pipe
// cannot block that open and a link cannot be followed. Only a device node, which takes
// privilege to create in the store's private directories, sees an open.
Result<std::string> safeRead(const std::string& path);

// What identifies a file's contents on disk without reading them: any change of its bytes
// through the file system moves at least one of these (the status-change time moves on every
// write, rename over, link or chmod, and no process can set it back).
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime = 0;  // nanoseconds since the epoch
  int64_t ctime = 0;  // nanoseconds since the epoch
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity identityOf(const struct stat& st);

// A directory held open (O_PATH) so that the names in it are looked up without walking
// its path again; its path is kept for messages. A directory that could not be opened
// makes every lookup below it fail with the error of that open.
class DirFd {
 public:
  explicit DirFd(std::string path);
  ~DirFd();
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }
  const std::string& path() const { return path_; }
  // The error of the open, or OK.
  const Status& status() const { return status_; }

 private:
  std::string path_;
  int fd_;
  Status status_;
};

// safeRead of the entry `name` of `dir` into `out` (its capacity is kept, so one buffer
// serves many calls), with the identity of the file read (taken from the open file before
// reading) in `id`. With `directory` given, an entry that is a directory is not an error:
// *directory is set and nothing is read.
Status safeReadAt(const DirFd& dir, const std::string& name, std::string* out, FileIdentity* id,
                  bool* directory = nullptr);
// The same for a path.
Status safeReadInto(const std::string& path, std::string* out, FileIdentity* id);

// The SHA-256 (lower-case hex) of exactly the bytes safeReadAt would return, read in chunks
// of at most 1 MiB through `buf`, so a large file is never held whole; `id` as above.
Result<std::string> safeHashAt(const DirFd& dir, const std::string& name, std::string* buf,
                               FileIdentity* id);

// Replaces the file at `path` with `bytes` durably through file::Replace: a .pending-
// temporary created with O_EXCL and mode 0600, write, fsync, close, rename, SyncDir of the
// directory. The temporary never outlives the call.
Status atomicWrite(const std::string& path, std::string_view bytes);

// Replaces the file at `path` with a JSON record in the indented file form (two spaces per
// level, no final newline), through atomicWrite. `write` emits exactly one value into the
// writer; a serialisation failure is returned and nothing is created.
Status atomicJSON(const std::string& path, const std::function<void(json::Writer&)>& write);
// The same for a whole Value.
Status atomicJSON(const std::string& path, const json::Value& value);

// Flushes the regular file at `path` (not following a link at its last component) to
// stable storage: a file found in place, left by an earlier attempt, is made as durable as
// one written now.
Status syncFile(const std::string& path);

// file::CreateExclusive with mode 0600: creates `path` (O_CREAT|O_EXCL|O_NOFOLLOW) and
// writes `bytes`, then fsync and close; returns the first failure. An existing entry gives the OS
// already-exists error (IsAlreadyExists) and is left unchanged. A write that fails part-way leaves
// the partial file in place. The directory is not flushed: the caller does that.
Status exclusive(const std::string& path, std::string_view bytes);

}  // namespace crv::store
