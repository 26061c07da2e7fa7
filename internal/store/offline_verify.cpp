// Read-only verification of a data directory, for checks and backups.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "internal/store/layout.h"
#include "internal/store/snapshot.h"
#include "internal/store/store.h"
#include "internal/store/verify.h"

namespace crv::store {

Result<VerifySummary> Verify(std::string_view dir) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(dir), ec);
  if (ec) return Status::FromErrno(ec.value(), "absolute path of " + std::string(dir));
  std::string root = abs.lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  // The same layout rule as opening, without creating what is missing. The server's own
  // state (.server/) is not part of the corpus and need not be present in a copy.
  for (const std::string& path : {root, layout::PublishedDir(root), layout::ReceiptsDir(root)}) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Status::FromErrno(errno, "lstat " + path);
    if (!S_ISDIR(st.st_mode)) return Status::Error("store directory must not be symlink");
  }

  // The same parallel verification as opening, every file hashed; nothing is kept.
  Verifier verifier(root, Options{});
  CRV_ASSIGN_OR_RETURN(std::shared_ptr<const Corpus> verified, snapshot(verifier, /*full=*/true));
  const Corpus& corpus = *verified;

  VerifySummary summary;
  summary.papers = corpus.records.size();
  summary.files = corpus.published.size();
  for (const auto& [name, hash] : corpus.published) {
    struct stat st;
    const std::string path = layout::PublishedFile(root, name);
    if (::lstat(path.c_str(), &st) != 0) return Status::FromErrno(errno, "lstat " + path);
    summary.bytes += static_cast<std::uint64_t>(st.st_size);
  }
  return summary;
}

}  // namespace crv::store
