#include "internal/store/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "internal/paper/names/names.h"
#include "internal/platform/crypto/crypto.h"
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

// One receipted file to verify, and what verifying it found.
struct FileJob {
  const std::string* name = nullptr;  // in its receipt's files
  const std::string* hash = nullptr;  // recorded there
  bool paper = false;  // the receipt's paper: parsed (or found in the memo) when it verifies
  // Results.
  bool verified = false;  // read, and hashing to `hash`
  bool parsed = false;    // paper only: `doc` is its document
  bool fromMemo = false;  // paper only: `doc` was found in the memo
  DocumentPtr doc;
  FileIdentity id;       // as verified
  bool settled = false;  // verified well clear of its last change
};

// What reading one receipt entry and verifying its files found.
struct ReceiptSlot {
  bool skip = false;  // a directory
  Status error;       // the receipt's own failure
  std::shared_ptr<const ReadReceipt> decoded;
  FileIdentity id;       // as verified
  bool settled = false;  // verified well clear of its last change
  // Its files in the receipt's order, up to a name that is not a published name
  // (`badName`) and as far as they were verified: the first that fails ends them.
  std::vector<FileJob> files;
  bool badName = false;
};

// What one verification reads through: the two directories, and the receipts decoded
// before.
struct Walk {
  Verifier& v;
  bool full;
  const DirFd& receipts;
  const DirFd& crv;
  const ReceiptsRead& before;
};

// The receipt `entry`, from the on-change mode's memory, from the decoding of the same
// bytes before, or read and decoded now.
Result<std::shared_ptr<const ReadReceipt>> readReceipt(const Walk& w, const std::string& entry,
                                                       std::string& buf, ReceiptSlot& slot) {
  if (!w.full && w.v.onChange()) {
    struct stat st;
    if (::fstatat(w.receipts.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Status::FromErrno(errno, "lstat " + w.receipts.path() + "/" + entry);
    }
    if (S_ISDIR(st.st_mode)) {
      slot.skip = true;
      return std::shared_ptr<const ReadReceipt>();
    }
    if (S_ISREG(st.st_mode)) {
      if (auto known = w.v.trustedReceipt(layout::kReceiptsDir, entry, identityOf(st))) {
        slot.id = identityOf(st);
        slot.settled = true;
        return known;
      }
    }
  }

  const std::int64_t at = realNanos();
  FileIdentity& id = slot.id;
  bool directory = false;
  CRV_RETURN_IF_ERROR(safeReadAt(w.receipts, entry, &buf, &id, &directory));
  if (directory) {
    slot.skip = true;
    return std::shared_ptr<const ReadReceipt>();
  }
  slot.settled = w.v.settled(id, at);
  std::shared_ptr<const ReadReceipt> decoded;
  if (const auto earlier = w.before.find(entry);
      earlier != w.before.end() && earlier->second->bytes == buf) {
    decoded = earlier->second;
  } else {
    CRV_ASSIGN_OR_RETURN(Receipt receipt, decodeReceipt(buf));
    if (!names::IsPaperName(receipt.paper) || receipt.published_at.empty()) {
      return Status::Error("invalid receipt");
    }
    Result<timefmt::Timestamp> when = timefmt::ParseRFC3339(receipt.published_at);
    if (!when.ok()) return Status::Error("invalid receipt publication time");
    decoded =
        std::make_shared<const ReadReceipt>(ReadReceipt{std::move(receipt), when->instant, buf});
  }
  w.v.rememberReceipt(layout::kReceiptsDir, entry, id, at, decoded);
  return decoded;
}

// Verifies one file: its bytes must hash to the receipt's hash; a paper also needs its
// document, from the memo or parsed from exactly the bytes just hashed.
void verifyFile(const Walk& w, FileJob& job, std::string& buf) {
  Verifier& v = w.v;
  std::optional<std::string> hash;
  if (!w.full && v.onChange()) {
    struct stat st;
    if (::fstatat(w.crv.get(), job.name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      hash = v.trustedHash(layout::kPublishedDir, *job.name, identityOf(st));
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
      job.verified = job.parsed = job.fromMemo = true;
      return;
    }
    hash.reset();  // its bytes are needed after all
  }

  const std::int64_t at = realNanos();
  FileIdentity& id = job.id;
  job.settled = false;
  if (job.paper) {
    if (!safeReadAt(w.crv, *job.name, &buf, &id).ok()) return;
    hash = Hash(buf);
  } else {
    Result<std::string> hashed = safeHashAt(w.crv, *job.name, &buf, &id);
    if (!hashed.ok()) return;
    hash = std::move(*hashed);
  }
  v.remember(layout::kPublishedDir, *job.name, id, at, *hash);
  job.settled = v.settled(id, at);
  if (*hash != *job.hash) return;
  job.verified = true;
  if (!job.paper) return;

  if ((job.doc = v.memo().find(*hash))) {
    job.parsed = job.fromMemo = true;
    return;
  }
  if (v.knownToParse(*hash)) {
    job.parsed = true;
    return;
  }
  Result<paper::Document> doc = paper::Parse(buf);
  if (!doc.ok()) return;
  job.doc = v.memo().put(*hash, std::move(*doc));
  job.parsed = true;
}

// Reads receipt `entry` into `slot` and verifies its files in order, up to the first that
// fails. False when the receipt fails, by itself or through a file: nothing after it counts.
bool verifyReceipt(const Walk& w, const std::string& entry, std::string& buf, ReceiptSlot& slot) {
  Result<std::shared_ptr<const ReadReceipt>> decoded = readReceipt(w, entry, buf, slot);
  if (!decoded.ok()) {
    slot.error = decoded.status();
    return false;
  }
  if (slot.skip) return true;
  slot.decoded = std::move(*decoded);
  const Receipt& r = slot.decoded->receipt;
  slot.files.reserve(r.files.size());
  for (const auto& [name, hash] : r.files) {
    if (!names::IsPublishedName(name)) {
      slot.badName = true;
      break;
    }
    FileJob& job = slot.files.emplace_back();
    job.name = &name;
    job.hash = &hash;
    job.paper = name == r.paper;
  }
  for (FileJob& job : slot.files) {
    verifyFile(w, job, buf);
    if (!job.verified) return false;
    // A paper that does not parse fails its receipt after all of the receipt's files.
  }
  if (slot.badName) return false;
  for (const FileJob& job : slot.files) {
    if (job.paper && !job.parsed) return false;
  }
  return true;
}

// The digest of what a corpus's answers depend on: every record's name, hash and
// publication time in order (a paper's document is a function of its hash), and every
// published file with its hash.
std::string digestOf(const Corpus& corpus) {
  crypto::Sha256Hasher h;
  const auto field = [&h](const std::string& s) {
    h.Update(s);
    h.Update(std::string_view("\0", 1));
  };
  for (const Record& r : corpus.records) {
    field(r.Name);
    field(r.SHA256);
    field(r.PublishedAt);
  }
  h.Update(std::string_view("\n", 1));
  for (const auto& [name, hash] : corpus.published) {
    field(name);
    field(hash);
  }
  return h.FinishHex();
}

// The paper's job of a receipt that was read and whose files all verified, or null.
const FileJob* paperOf(const ReceiptSlot& slot) {
  if (!slot.error.ok() || slot.decoded == nullptr || slot.badName ||
      slot.files.size() != slot.decoded->receipt.files.size()) {
    return nullptr;
  }
  const FileJob* paper = nullptr;
  for (const FileJob& job : slot.files) {
    if (!job.verified) return nullptr;
    if (job.paper) paper = &job;
  }
  return paper;
}

// Whether this verification read exactly what `last` rests on, every file verified and
// every paper found in the memo: then it found the same corpus.
bool sameAsLast(const Verifier::LastCorpus& last, const std::vector<std::string>& entries,
                const std::vector<ReceiptSlot>& slots) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ReceiptSlot& slot = slots[i];
    if (slot.skip) continue;
    if (k == last.receipts.size()) return false;
    const FileJob* paper = paperOf(slot);
    if (paper == nullptr || !paper->fromMemo || entries[i] != last.receipts[k].first ||
        slot.decoded != last.receipts[k].second || paper->doc.get() != last.documents[k]) {
      return false;
    }
    ++k;
  }
  return k == last.receipts.size();
}

// What the on-change mode's reuse rests on, from what this verification met.
void fillBasis(Verifier& v, const FileIdentity* receiptsDir, std::int64_t listedAt,
               const std::vector<std::string>& entries, const std::vector<ReceiptSlot>& slots,
               Basis* basis) {
  basis->receiptsDir = receiptsDir != nullptr ? *receiptsDir : FileIdentity{};
  basis->settled = receiptsDir != nullptr && v.listingSettled(basis->receiptsDir, listedAt);
  basis->receipts.clear();
  basis->files.clear();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].skip) continue;
    basis->receipts.emplace_back(entries[i], slots[i].id);
    basis->settled = basis->settled && slots[i].settled;
    for (const FileJob& job : slots[i].files) {
      basis->files.emplace_back(*job.name, job.id);
      basis->settled = basis->settled && job.settled;
    }
  }
}

}  // namespace

Result<std::shared_ptr<const Corpus>> snapshot(Verifier& v, bool full, Basis* basis) {
  const std::string receiptsPath = layout::ReceiptsDir(v.root());
  // The directory's identity before its listing: an entry added, removed or renamed later
  // changes it.
  const std::int64_t listedAt = realNanos();
  struct stat dirSt;
  const bool dirKnown = ::stat(receiptsPath.c_str(), &dirSt) == 0;
  CRV_ASSIGN_OR_RETURN(std::vector<std::string> listed, listDir(receiptsPath));
  std::vector<std::string> entries;
  for (std::string& entry : listed) {
    if (names::IsReceiptEntry(entry)) entries.push_back(std::move(entry));
  }
  const DirFd receipts(receiptsPath), crv(layout::PublishedDir(v.root()));
  const std::shared_ptr<const ReceiptsRead> before = v.receiptsRead();
  const Walk walk{v, full, receipts, crv, *before};

  // Each receipt with its files, on the workers. A receipt after the earliest one known to
  // fail is skipped: the assembly below stops there.
  std::vector<ReceiptSlot> slots(entries.size());
  std::atomic<std::size_t> stopAt{entries.size()};
  v.pool().run(entries.size(), [&](std::size_t i, std::string& buf) {
    if (i > stopAt.load(std::memory_order_relaxed)) return;
    if (verifyReceipt(walk, entries[i], buf, slots[i])) return;
    std::size_t cur = stopAt.load();
    while (i < cur && !stopAt.compare_exchange_weak(cur, i)) {
    }
  });

  const FileIdentity receiptsDir = dirKnown ? identityOf(dirSt) : FileIdentity{};
  const auto done = [&](std::shared_ptr<const Corpus> corpus) {
    if (basis != nullptr) {
      fillBasis(v, dirKnown ? &receiptsDir : nullptr, listedAt, entries, slots, basis);
    }
    return corpus;
  };
  if (const std::shared_ptr<const Verifier::LastCorpus> last = v.lastCorpus();
      last != nullptr && sameAsLast(*last, entries, slots)) {
    return done(last->corpus);
  }

  // Assembled in receipt order, as a file-by-file verification would meet them.
  auto snap = std::make_shared<Corpus>();
  std::vector<Dated> dated;
  dated.reserve(slots.size());
  std::set<std::string> keys, paperHashes;
  const bool keyed = v.onChange();
  // Kept for the next verification only when the memo holds every document it uses.
  auto last = std::make_shared<Verifier::LastCorpus>();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ReceiptSlot& slot = slots[i];
    if (slot.skip) continue;
    if (!slot.error.ok()) return slot.error;
    const Receipt& r = slot.decoded->receipt;
    if (keyed) keys.insert(Verifier::keyOf(layout::kReceiptsDir, entries[i]));
    const FileJob* paperJob = nullptr;
    std::size_t j = 0;
    for (const auto& [name, hash] : r.files) {
      // Its files end early only at a name that is not a published name.
      if (j == slot.files.size()) return Status::Error("invalid receipt filename");
      const FileJob& job = slot.files[j++];
      if (!job.verified) return Status::Conflict("Published file integrity check failed");
      auto [it, inserted] = snap->published.emplace(name, hash);
      if (!inserted && it->second != hash) return Status::Conflict("Receipt conflict");
      if (keyed) keys.insert(Verifier::keyOf(layout::kPublishedDir, name));
      if (job.paper) paperJob = &job;
    }
    if (paperJob == nullptr) return Status::Error("receipt missing paper hash");
    if (!paperJob->parsed) return Status::Conflict("Published paper structure is invalid");
    paperHashes.insert(*paperJob->hash);
    if (!paperJob->fromMemo) last = nullptr;
    if (last != nullptr) {
      last->receipts.emplace_back(entries[i], slot.decoded);
      last->documents.push_back(paperJob->doc.get());
    }
    dated.push_back(
        Dated{slot.decoded->at, Record{r.paper, *paperJob->hash, r.published_at, paperJob->doc}});
  }
  v.prune(keys, paperHashes);

  // Every receipt read this time keeps its decoding for the next.
  auto decoded = std::make_shared<ReceiptsRead>();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].decoded) decoded->emplace(entries[i], slots[i].decoded);
  }
  v.keepReceiptsRead(std::move(decoded));

  std::sort(dated.begin(), dated.end(), newerFirst);
  snap->records.reserve(dated.size());
  for (Dated& d : dated) snap->records.push_back(std::move(d.record));
  snap->digest = digestOf(*snap);
  if (last != nullptr) last->corpus = snap;
  v.keepLastCorpus(std::move(last));
  return done(std::move(snap));
}

}  // namespace crv::store
