#include "internal/store/snapshot.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "internal/paper/names/names.h"
#include "internal/platform/timefmt/timefmt.h"
#include "internal/store/files.h"
#include "internal/store/layout.h"
#include "internal/store/receipt.h"
#include "internal/store/verify.h"

namespace crv::store {
namespace {

// A record with the instant its published_at denotes, for ordering.
struct Dated {
  timefmt::Instant at;
  Record record;
};

// Newest first: later instant, then greater date part, then greater sequence number.
bool newerFirst(const Dated& a, const Dated& b) {
  if (a.at != b.at) return a.at > b.at;
  return names::CompareNewer(a.record.Name, b.record.Name) > 0;
}

}  // namespace

Result<std::vector<std::string>> listDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Status::FromErrno(errno, "open " + dir);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Status::FromErrno(err, "read " + dir);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// What reading one receipt entry found.
struct ReceiptSlot {
  bool skip = false;  // a directory, or not a .json name
  Status error;       // the receipt's own failure
  std::shared_ptr<const ReadReceipt> read;
  FileIdentity id;       // as verified
  bool settled = false;  // verified well clear of its last change
};

Result<std::shared_ptr<const ReadReceipt>> readReceipt(Verifier& v, const std::string& entry,
                                                       std::string& buf, bool full,
                                                       ReceiptSlot& slot) {
  const std::string path = layout::ReceiptFile(v.root(), entry);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status::FromErrno(errno, "lstat " + path);
  if (S_ISDIR(st.st_mode)) {
    slot.skip = true;
    return std::shared_ptr<const ReadReceipt>();
  }
  const std::string key = "receipts/" + entry;
  if (!full && S_ISREG(st.st_mode)) {
    if (auto known = v.trustedReceipt(key, identityOf(st))) {
      slot.id = identityOf(st);
      slot.settled = true;
      return known;
    }
  }

  const std::int64_t at = realNanos();
  FileIdentity& id = slot.id;
  CRV_RETURN_IF_ERROR(safeReadInto(path, &buf, &id));
  slot.settled = v.settled(id, at);
  CRV_ASSIGN_OR_RETURN(Receipt receipt, decodeReceipt(buf));
  if (!names::IsPaperName(receipt.paper) || receipt.published_at.empty()) {
    return Status::Error("invalid receipt");
  }
  Result<timefmt::Timestamp> when = timefmt::ParseRFC3339(receipt.published_at);
  if (!when.ok()) return Status::Error("invalid receipt publication time");
  auto read = std::make_shared<const ReadReceipt>(ReadReceipt{std::move(receipt), when->instant});
  v.rememberReceipt(key, id, at, read);
  return read;
}

// One receipted file to verify, and what verifying it found.
struct FileJob {
  const std::string* name = nullptr;  // in its receipt's files
  const std::string* hash = nullptr;  // recorded there
  bool paper = false;  // the receipt's paper: parsed (or found in the memo) when it verifies
  std::size_t lastOfReceipt = 0;
  // Results.
  bool verified = false;  // read, and hashing to `hash`
  bool parsed = false;    // paper only: `doc` is its document
  DocumentPtr doc;
  FileIdentity id;       // as verified
  bool settled = false;  // verified well clear of its last change
};

// Verifies one file: its bytes must hash to the receipt's hash; a paper also needs its
// document, from the memo or parsed from exactly the bytes just hashed.
void verifyFile(Verifier& v, FileJob& job, std::string& buf, bool full) {
  const std::string path = layout::PublishedFile(v.root(), *job.name);
  const std::string key = "crv/" + *job.name;
  std::optional<std::string> hash;
  if (!full && v.onChange()) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      hash = v.trustedHash(key, identityOf(st));
      if (hash) {
        job.id = identityOf(st);
        job.settled = true;
      }
    }
  }
  if (hash && *hash != *job.hash) return;
  if (hash && !job.paper) {
    job.verified = true;
    return;
  }
  if (hash) {
    if ((job.doc = v.memo().find(*hash))) {
      job.verified = job.parsed = true;
      return;
    }
    hash.reset();  // its bytes are needed after all
  }

  const std::int64_t at = realNanos();
  FileIdentity& id = job.id;
  job.settled = false;
  if (job.paper) {
    if (!safeReadInto(path, &buf, &id).ok()) return;
    hash = Hash(buf);
  } else {
    Result<std::string> hashed = safeHash(path, &buf, &id);
    if (!hashed.ok()) return;
    hash = std::move(*hashed);
  }
  v.remember(key, id, at, *hash);
  job.settled = v.settled(id, at);
  if (*hash != *job.hash) return;
  job.verified = true;
  if (!job.paper) return;

  if ((job.doc = v.memo().find(*hash)) || v.knownToParse(*hash)) {
    job.parsed = true;
    return;
  }
  Result<paper::Document> doc = paper::Parse(buf);
  if (!doc.ok()) return;
  job.doc = v.memo().put(*hash, std::move(*doc));
  job.parsed = true;
}

}  // namespace

Result<Snapshot> snapshot(Verifier& v, bool full, Basis* basis) {
  const std::string receipts = layout::ReceiptsDir(v.root());
  // The directory's identity before its listing: an entry added, removed or renamed later
  // changes it.
  const std::int64_t listedAt = realNanos();
  struct stat dirSt;
  const bool dirKnown = ::stat(receipts.c_str(), &dirSt) == 0;
  CRV_ASSIGN_OR_RETURN(std::vector<std::string> listed, listDir(receipts));
  std::vector<std::string> entries;
  for (std::string& entry : listed) {
    if (names::IsReceiptEntry(entry)) entries.push_back(std::move(entry));
  }

  // The receipts, all at once.
  std::vector<ReceiptSlot> slots(entries.size());
  v.pool().run(entries.size(), [&](std::size_t i, std::string& buf) {
    Result<std::shared_ptr<const ReadReceipt>> read =
        readReceipt(v, entries[i], buf, full, slots[i]);
    if (read.ok()) {
      slots[i].read = std::move(*read);
    } else {
      slots[i].error = read.status();
    }
  });

  // Their files, up to the first receipt that fails by itself: nothing after it counts.
  std::vector<FileJob> jobs;
  for (const ReceiptSlot& slot : slots) {
    if (slot.skip) continue;
    if (!slot.error.ok()) break;
    const Receipt& r = slot.read->receipt;
    const std::size_t first = jobs.size();
    bool badName = false;
    for (const auto& [name, hash] : r.files) {
      if (!names::IsPublishedName(name)) {
        badName = true;
        break;
      }
      FileJob job;
      job.name = &name;
      job.hash = &hash;
      job.paper = name == r.paper;
      jobs.push_back(job);
    }
    for (std::size_t j = first; j < jobs.size(); ++j) jobs[j].lastOfReceipt = jobs.size() - 1;
    if (badName) break;
  }

  // The walk below stops at the first failure; a job beyond the earliest one known to stop
  // it is skipped.
  std::atomic<std::size_t> stopAt{jobs.size()};
  auto stopBy = [&stopAt](std::size_t j) {
    std::size_t cur = stopAt.load();
    while (j < cur && !stopAt.compare_exchange_weak(cur, j)) {
    }
  };
  v.pool().run(jobs.size(), [&](std::size_t j, std::string& buf) {
    if (j > stopAt.load(std::memory_order_relaxed)) return;
    FileJob& job = jobs[j];
    verifyFile(v, job, buf, full);
    if (!job.verified) stopBy(j);
    // A paper that does not parse fails its receipt after all of the receipt's files.
    if (job.verified && job.paper && !job.parsed) stopBy(job.lastOfReceipt);
  });

  // Assembled in receipt order, as a file-by-file verification would meet them.
  Snapshot snap;
  std::vector<Dated> dated;
  std::set<std::string> keys, paperHashes;
  std::size_t j = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ReceiptSlot& slot = slots[i];
    if (slot.skip) continue;
    if (!slot.error.ok()) return slot.error;
    const Receipt& r = slot.read->receipt;
    keys.insert("receipts/" + entries[i]);
    const FileJob* paperJob = nullptr;
    for (const auto& [name, hash] : r.files) {
      if (!names::IsPublishedName(name)) {
        return Status::Error("invalid receipt filename");
      }
      const FileJob& job = jobs[j++];
      if (!job.verified) return Status::Conflict("Published file integrity check failed");
      auto [it, inserted] = snap.published.emplace(name, hash);
      if (!inserted && it->second != hash) return Status::Conflict("Receipt conflict");
      keys.insert("crv/" + name);
      if (job.paper) paperJob = &job;
    }
    if (paperJob == nullptr) return Status::Error("receipt missing paper hash");
    if (!paperJob->parsed) return Status::Conflict("Published paper structure is invalid");
    paperHashes.insert(*paperJob->hash);
    dated.push_back(
        Dated{slot.read->at, Record{r.paper, *paperJob->hash, r.published_at, paperJob->doc}});
  }
  v.prune(keys, paperHashes);

  if (basis != nullptr) {
    basis->receiptsDir = dirKnown ? identityOf(dirSt) : FileIdentity{};
    basis->settled = dirKnown && v.listingSettled(basis->receiptsDir, listedAt);
    basis->receipts.clear();
    basis->files.clear();
    basis->files.reserve(jobs.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].skip) continue;
      basis->receipts.emplace_back(entries[i], slots[i].id);
      basis->settled = basis->settled && slots[i].settled;
    }
    for (const FileJob& job : jobs) {
      basis->files.emplace_back(*job.name, job.id);
      basis->settled = basis->settled && job.settled;
    }
  }

  std::sort(dated.begin(), dated.end(), newerFirst);
  snap.records.reserve(dated.size());
  for (Dated& d : dated) snap.records.push_back(std::move(d.record));
  return snap;
}

}  // namespace crv::store
