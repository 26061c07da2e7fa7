// Reading a small file that must be private to the current user (configuration files that
// hold secrets or decide where data goes).
//
// The file is read only when it is a regular file of the process's real user with no
// permission bit for group or others. The entry is inspected without following a symbolic
// link, opened without following one, and inspected again through the open descriptor, so
// a file swapped between the two steps is not read. Each caller names its own messages.
//
// Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <string>

#include "internal/platform/status/status.h"

namespace crv::privatefile {

// The message returned for each way the read can fail.
struct Messages {
  std::string missing;      // the entry does not exist or cannot be inspected
  std::string not_private;  // not a regular file, or readable by group or others
  std::string open;         // opening failed
  std::string inspect;      // the open file cannot be inspected
  std::string not_owned;    // the open file is not private, or belongs to another user
  std::string read;         // reading failed
  std::string too_large;    // more than `limit` bytes
};

// Returns the whole file, at most `limit` bytes.
Result<std::string> Read(const std::string& path, size_t limit, const Messages& messages);

}  // namespace crv::privatefile
