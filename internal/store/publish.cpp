// Publishing: the only operation that adds to the published corpus.
//
// Every published file is created once (exclusive) and flushed, then crv/ is flushed, and
// only then is the receipt, itself written and flushed under a temporary name, hard-linked
// into receipts/: the link is the commit point. A crash or failure before it leaves files
// that no receipt names (invisible to readers); after it the publication is complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/paper/names/names.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/file/file.h"
#include "internal/store/check.h"
#include "internal/store/fault.h"
#include "internal/store/files.h"
#include "internal/store/layout.h"
#include "internal/store/receipt.h"
#include "internal/store/session.h"
#include "internal/store/verify.h"

namespace crv::store {
namespace {

struct PendingFile {
  std::string name;
  std::string_view bytes;
};

// True when the prefix carries the Beijing date of `t`.
bool sameBeijingDate(const std::string& prefix, timefmt::Instant t) {
  return prefix.starts_with(timefmt::DatePart(timefmt::BeijingDate(t)) + "-");
}

Status crossedMidnight() {
  return Status::Conflict("Publication crossed Beijing midnight; prepare a new publication");
}

// Removes the temporary receipt name on every way out; the linked name stays.
class TempName {
 public:
  explicit TempName(std::string path) : path_(std::move(path)) {}
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  ~TempName() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Status writeAndFlush(int fd, std::string_view bytes, const std::string& path) {
  CRV_STORE_FAULT("receipt.write");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno(errno, "write " + path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  CRV_STORE_FAULT("receipt.fsync");
  if (::fsync(fd) != 0) return Status::FromErrno(errno, "fsync " + path);
  return Status::OK();
}

// Writes the receipt bytes to a new temporary file, flushed and closed.
Status writeTemporaryReceipt(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::FromErrno(errno, "create " + path);
  Status st = writeAndFlush(fd, bytes, path);
  if (::close(fd) != 0 && st.ok()) st = Status::FromErrno(errno, "close " + path);
  return st;
}

}  // namespace

Result<PublicationResult> Store::Publish(const store::Upload& paper, std::string_view id) {
  std::lock_guard<std::mutex> hold(mu);
  // No read runs beside a publication: each sees the corpus before it or after it.
  std::lock_guard<ReadersLock> noReaders(reads->readers());
  CRV_RETURN_IF_ERROR(ValidUpload(paper, true));
  const std::string paperHash = Hash(paper.data);

  std::optional<Session> session;
  if (!id.empty()) {
    CRV_ASSIGN_OR_RETURN(Session loaded, loadSession(root, id, Now));
    if (loaded.state == kSessionCommitted) {
      if (loaded.result && loaded.result->sha256 == paperHash) return *loaded.result;
      return Status::Conflict("Publication already committed with different content");
    }
    if (loaded.state != kSessionReady) return Status::Conflict("Publication expired");
    session = std::move(loaded);
  }

  CRV_ASSIGN_OR_RETURN(CheckResult checked,
                       check(root, Now, paper.data, id, [this] { return reads->verify(false); }));
  if (!checked.issues.empty()) {
    return Status::InvalidArgument("Paper validation failed; use the paper check API for details");
  }

  std::string prefix;
  std::vector<Attachment> attachments;
  if (session) {
    prefix = session->prefix;
    attachments = session->attachments;
  } else {
    CRV_ASSIGN_OR_RETURN(std::string allocated, allocate(root, Now()));
    prefix = std::move(allocated);
  }

  const timefmt::Instant publishedAt = Now();
  if (!sameBeijingDate(prefix, publishedAt)) return crossedMidnight();

  Receipt receipt;
  // Always within the name bound, whatever number allocate handed out (kMaxPrefixBytes); the
  // attachments were bounded when staged.
  receipt.paper = names::PaperName(prefix, paperHash);
  receipt.published_at = timefmt::FormatBeijing(publishedAt);
  receipt.files[receipt.paper] = paperHash;
  receipt.session_id = std::string(id);
  std::vector<PendingFile> pending{{receipt.paper, paper.data}};

  // The staged copies are read whole and checked against what Upload recorded.
  std::vector<std::string> stagedBytes;
  stagedBytes.reserve(attachments.size());
  for (const Attachment& a : attachments) {
    const std::string_view name = names::StripPublishedPath(a.file);
    CRV_ASSIGN_OR_RETURN(std::string dir, sessionPath(root, id));
    Result<std::string> bytes = safeRead(dir + "/" + std::string(name));
    if (!bytes.ok() || Hash(*bytes) != a.sha256)
      return Status::Conflict("Staged attachment changed");
    stagedBytes.push_back(std::move(*bytes));
    pending.push_back({std::string(name), stagedBytes.back()});
    receipt.files[std::string(name)] = a.sha256;
  }

  const std::string crv = layout::PublishedDir(root);
  for (const PendingFile& file : pending) {
    const std::string path = layout::PublishedFile(root, file.name);
    crv::Status written = exclusive(path, file.bytes);
    if (written.ok()) continue;
    // A write or flush that failed now is reported as it is: its file must not count as
    // written (its bytes may look whole without being on stable storage). The next attempt
    // finds the name occupied and applies the rule below.
    if (!written.IsAlreadyExists()) return written;
    // Only a retry within the session may take over a file an interrupted attempt left,
    // and only when it holds exactly these bytes; it is flushed again, since the attempt
    // that wrote it may have stopped before its flush.
    Result<std::string> existing = safeRead(path);
    if (!session || !existing.ok() || Hash(*existing) != Hash(file.bytes)) {
      return Status::Conflict("Publication requires recovery; existing file cannot be overwritten");
    }
    CRV_RETURN_IF_ERROR(syncFile(path));
  }
  CRV_STORE_FAULT("publish.crv.sync");
  CRV_RETURN_IF_ERROR(file::SyncDir(crv));

  if (!sameBeijingDate(prefix, Now())) return crossedMidnight();

  CRV_ASSIGN_OR_RETURN(std::string text, encodeReceipt(receipt));
  CRV_ASSIGN_OR_RETURN(std::string suffix, crypto::RandomBytes(16));
  const std::string receipts = layout::ReceiptsDir(root);
  TempName temp(layout::ReceiptFile(root, std::string(kPendingPrefix) + crypto::HexEncode(suffix)));
  CRV_RETURN_IF_ERROR(writeTemporaryReceipt(temp.path(), text));

  // The commit point. A link never replaces an existing name.
  const std::string linked = layout::ReceiptFile(root, names::ReceiptName(prefix));
  if (CRV_STORE_FAULT_HIT("receipt.link") || ::link(temp.path().c_str(), linked.c_str()) != 0) {
    return Status::Conflict("Receipt already exists; inspect publication status");
  }
  CRV_STORE_FAULT("receipts.sync");
  CRV_RETURN_IF_ERROR(file::SyncDir(receipts));

  PublicationResult result = resultFor(receipt, attachments);
  if (session) {
    session->state = kSessionCommitted;
    session->result = result;
    // Best effort: the receipt already records the commit and every load derives it.
    if (!CRV_STORE_FAULT_HIT("session.rewrite")) (void)writeSession(root, *session);
  }
  return result;
}

}  // namespace crv::store
