/*
 * Loads whole files into memory as raw bytes and replaces files through a temporary sibling,
 * handing a failed open or write back as a Status.
 */
#include "cmd/crv/local_files.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/crv/api.h"
#include "internal/platform/file/file.h"

namespace crv::client {

Result<std::string> ReadLocalFile(const std::string& path) {
  std::error_code ec;
  // With `ec` the test yields false instead of throwing, so a missing path and a directory both
  // end in this refusal; a symlink is judged by its target.
  if (!std::filesystem::is_regular_file(path, ec)) {
    return Status::Refused(path + " is not a readable file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::FromErrno(errno, "cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Status WriteFileAtomic(const std::string& path, std::string_view data) {
  // The process id keeps two crv processes writing one path apart: process 4242 writes p.html
  // through p.html.crv-tmp-4242.
  const std::string tmp = path + ".crv-tmp-" + std::to_string(::getpid());
  return file::Replace(path, data,
                       {.temp = tmp,
                        .mode = 0644,
                        .exclusive = false,
                        .sync_dir = false,
                        .messages = {.create = "cannot create " + tmp,
                                     .write = "cannot write " + tmp,
                                     .sync = "cannot write " + path,
                                     .close = "cannot write " + path,
                                     .rename = "cannot write " + path}});
}

}  // namespace crv::client
