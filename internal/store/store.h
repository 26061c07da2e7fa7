// Repository store: the data directory, its single-writer lock and the file identity hash.
//
// The store owns one data directory laid out as
//
//   <root>/                      0700  everything below
//   <root>/crv/                  0700  published papers and attachments, flat, written once
//   <root>/receipts/             0700  one receipt per publication
//   <root>/.server/              0700  the server's own state
//   <root>/.server/writer.lock   0600  carries the exclusive advisory lock (flock)
//   <root>/.server/sessions/     0700  one directory per publication session
//
// Nothing in it is ever deleted by the store; nothing is cached in memory between calls.
//
// Errors. The store's client-facing error ("Error") is a crv::Status of the HTTP kind
// (Status::Http(status, message), is_http() true) carrying the status to answer with
// (400, 404 or 409 from the store itself) and one English sentence. Every other failure
// (file-system errors, JSON reading errors, plain errors such as "not a regular file") has
// no HTTP status of its own; the HTTP layer answers those as storage failures.
//
// Thread-safety: a Store may be used from any number of threads. Every public operation
// other than New and Close takes the store's mutex for its whole run, so operations run one
// at a time. Close must not race with other operations: call it once, after the last use.
// Across processes, the advisory lock allows one open Store per data directory; a second
// Store on the same directory in the same process is refused too. Hash is a pure function.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/platform/status/status.h"
#include "internal/platform/timefmt/timefmt.h"

namespace crv::store {

// A file handed to the store: the file name the client gave and its bytes.
struct Upload {
  std::string name;
  std::string data;
};

// SHA-256 of `data` as 64 lower-case hexadecimal digits: the identity of every file.
std::string Hash(std::string_view data);

class Store {
 public:
  // Opens (creating when missing) the data directory at `dir`, relative paths being taken
  // from the working directory. Fails with the plain error "store directory must not be
  // symlink" when the root or one of its four directories is a symbolic link or not a
  // directory, and with "data directory already has a writer" when another open Store, in
  // this process or another, holds the writer lock.
  static Result<std::unique_ptr<Store>> New(std::string_view dir);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Releases the writer lock if Close was not called.
  ~Store();

  // Releases the writer lock and closes the lock file; returns the close's result. A second
  // call does nothing and succeeds.
  Status Close();

  // The absolute path of the data directory.
  const std::string& Root() const { return root; }

  // The clock every decision on dates, expiry and publication times reads. New sets it to
  // the system clock; tests replace it before using the store.
  std::function<timefmt::Instant()> Now;

 private:
  Store(std::string root, int lock_fd);

  // Verifies the published corpus when the store opens; the store refuses to open when it
  // fails. The corpus is not verified yet: this always succeeds.
  Status verifyCorpusOnOpen();

  std::mutex mu;     // held by every public operation for its whole run
  std::string root;  // absolute path of the data directory
  int lock = -1;     // open .server/writer.lock holding the flock; -1 after Close
};

}  // namespace crv::store
