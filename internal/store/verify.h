// The machinery of verified reads: the workers that read and hash files, the readers'
// lock, the coalescing of concurrent reads into one verification, the parse memo, what the
// on-change mode remembers of each file, and its background pass.
//
// Thread-safety: every member may be called from any thread, under the rules stated at
// each. The verification itself (snapshot.h) runs one at a time on the workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/platform/status/status.h"
#include "internal/platform/timefmt/timefmt.h"
#include "internal/store/files.h"
#include "internal/store/memo.h"
#include "internal/store/receipt.h"
#include "internal/store/store.h"

namespace crv::store {

// Threads that run the indices of one job at a time; the calling thread works too.
class WorkerPool {
 public:
  // `threads` workers in all, the caller of run included (at least one).
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Calls fn(i, buffer) for every i in [0, count), in roughly ascending order, spread over
  // the workers, and returns when all calls have returned. `buffer` belongs to the worker
  // making the call and keeps its capacity between calls (trimmed when it grew large). One
  // run at a time: concurrent callers wait their turn.
  void run(std::size_t count, const std::function<void(std::size_t, std::string&)>& fn);

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

 private:
  void work(std::string& buffer);
  void loop(std::size_t index);

  std::mutex runMu_;  // one run at a time
  std::mutex mu_;
  std::condition_variable start_, done_;
  const std::function<void(std::size_t, std::string&)>* fn_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;  // next index to hand out, under mu_
  unsigned busy_ = 0;     // workers still in the current run
  std::uint64_t generation_ = 0;
  bool stop_ = false;
  std::string callerBuffer_;
  std::vector<std::string> buffers_;
  std::vector<std::thread> workers_;
};

// A reader/writer lock that lets a waiting writer in before readers arriving after it, so
// a steady stream of reads cannot keep a publication out.
class ReadersLock {
 public:
  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writersWaiting_ = 0;
  bool writer_ = false;
};

// A receipt as read and checked, before its files are, with the bytes it was decoded from.
struct ReadReceipt {
  Receipt receipt;
  timefmt::Instant at;
  std::string bytes;
};
// Receipts by entry name in receipts/.
using ReceiptsRead = std::map<std::string, std::shared_ptr<const ReadReceipt>, std::less<>>;

struct Basis;

class Verifier {
 public:
  Verifier(std::string root, const Options& options);
  // Stops the background pass.
  ~Verifier();
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  const std::string& root() const { return root_; }
  bool onChange() const { return options_.verification == Verification::kOnChange; }

  ReadersLock& readers() { return readers_; }

  // A verification that started after this call, shared with every other caller waiting
  // for it. The caller holds readers() shared.
  Result<std::shared_ptr<const Corpus>> current();
  // A verification of the caller's own, for writers holding readers() exclusively and for
  // opening; with `full`, every file is hashed whatever the mode.
  //
  // kOnChange, not `full`: when the last verification succeeded with every receipt and
  // file settled (below), and the receipts directory and each of them still has the
  // identity it was verified with, nothing on disk changed since, and its Corpus (the same
  // object) is the result. Cost then: one fstatat per receipt and published file, spread
  // over the workers, and no allocation per file. Anything else, including any failure
  // since, verifies as described in snapshot.h.
  Result<std::shared_ptr<const Corpus>> verify(bool full);
  // Opening: verify(true), except that a paper whose bytes verify to a hash in `parsed`
  // (what the last opening by this build found to parse, parsed.h) is taken as parsing
  // without being parsed again. The hashes of the corpus's papers, or the verification's
  // failure. Called before the store is shared.
  Result<std::set<std::string>> open(const std::set<std::string>& parsed);

  // The bytes of the published file `name` if it still holds the bytes hashing to
  // `sha256`; otherwise kConflict "Published file integrity check failed".
  Result<std::string> verifiedBytes(const std::string& name, const std::string& sha256);

  // Starts the background thread: the full pass (kOnChange only) and the return of freed
  // memory to the system; stop() ends it and waits for it.
  void startBackground();
  void stop();

  // --- for the verification (snapshot.cpp) ---
  ParseMemo& memo() { return memo_; }
  // Whether the opening may take the paper hashing to `sha256` as parsing (see open); its
  // record then has no document, and the corpus is not served.
  bool knownToParse(const std::string& sha256) const {
    return knownToParse_ != nullptr && knownToParse_->count(sha256) > 0;
  }
  WorkerPool& pool() { return pool_; }

  // The racy-clean rule, its one home: a file whose identity `id` was taken by a
  // verification that began at `at` (ns since the epoch, real time) may be trusted while it
  // keeps that identity only when both its times lie more than Options::racy_window before
  // `at`; a later change within the same tick of the file system's clock could otherwise
  // keep every time stamp. A directory listing is held to at least 100 ms, whatever the
  // window, so that a new receipt is seen by the next read even with no window at all.
  bool settled(const FileIdentity& id, std::int64_t at) const;
  bool listingSettled(const FileIdentity& dir, std::int64_t at) const;

  // What the on-change mode remembers of a file is kept under its key: its path below the
  // root, the directory `dir` (layout::kPublishedDir or layout::kReceiptsDir) and `name`.
  // The calls below form it only in that mode and do nothing in the other.
  static std::string keyOf(std::string_view dir, std::string_view name);
  // kOnChange: the hash last found for the file `name` in `dir` if its identity is still
  // `id` and it was verified well clear of its last change; otherwise nothing, and the file
  // must be read.
  std::optional<std::string> trustedHash(std::string_view dir, const std::string& name,
                                         const FileIdentity& id) const;
  // Records what reading the file found: its identity before the read, the time the read
  // began (ns since the epoch, real time) and the hash of the bytes read.
  void remember(std::string_view dir, const std::string& name, const FileIdentity& id,
                std::int64_t at, std::string hash);
  // The same for receipts, whose decoded form is kept instead of a hash.
  std::shared_ptr<const ReadReceipt> trustedReceipt(std::string_view dir, const std::string& name,
                                                    const FileIdentity& id) const;
  void rememberReceipt(std::string_view dir, const std::string& name, const FileIdentity& id,
                       std::int64_t at, std::shared_ptr<const ReadReceipt> receipt);
  // The receipts the last successful verification read. Decoding is a function of the
  // bytes alone: a receipt found with the same bytes under the same name again is taken
  // from here instead of being decoded again.
  std::shared_ptr<const ReceiptsRead> receiptsRead() const;
  void keepReceiptsRead(std::shared_ptr<const ReceiptsRead> read);
  // The last verification that found every paper's document in the memo: its Corpus, and
  // per receipt entry read, in order, the receipt and the paper's document it rests on.
  struct LastCorpus {
    std::shared_ptr<const Corpus> corpus;
    std::vector<std::pair<std::string, std::shared_ptr<const ReadReceipt>>> receipts;
    std::vector<const CompactDocument*> documents;
  };
  std::shared_ptr<const LastCorpus> lastCorpus() const;
  void keepLastCorpus(std::shared_ptr<const LastCorpus> last);
  // After a successful verification: forgets files (by key) and documents it no longer met.
  void prune(const std::set<std::string>& keys, const std::set<std::string>& paperHashes);

#ifdef CRV_STORE_FAULTS
  // Test builds: takes every remembered file's current identity as verified now, keeping
  // the hash found before, as if its bytes had changed without any trace in its metadata.
  void adoptIdentities();
#endif

 private:
  struct Known {
    FileIdentity id;
    std::int64_t at = 0;
    std::string hash;
    std::shared_ptr<const ReadReceipt> receipt;
  };
  bool trustworthy(const Known& k, const FileIdentity& id) const;

  // kOnChange: the last successful verification's result and what it rests on.
  struct Reuse;
  // The last result if nothing it rests on changed, otherwise null.
  std::shared_ptr<const Corpus> reusable();
  // Whatever was found since makes the last result unusable.
  void invalidate();

  // One pending or running shared verification.
  struct Pass {
    bool done = false;
    Result<std::shared_ptr<const Corpus>> result = Status::Error("not run");
  };

  void background();
  // Has the background thread hand freed heap back to the system a second from now,
  // unless that is already due: at most once a second under load, and once after it.
  void trim();

  const std::string root_;
  const Options options_;
  ParseMemo memo_;
  WorkerPool pool_;
  ReadersLock readers_;
  const std::set<std::string>* knownToParse_ = nullptr;  // during open() only

  std::mutex passMu_;
  std::condition_variable passCv_;
  std::shared_ptr<Pass> running_, next_;

  std::mutex reuseMu_;
  std::shared_ptr<const Reuse> reuse_;
  std::uint64_t started_ = 0;        // verifications begun (kOnChange)
  std::uint64_t finished_ = 0;       // the latest of them that ended successfully
  std::uint64_t invalidations_ = 0;  // failures and mismatches found

  mutable std::mutex readMu_;
  std::shared_ptr<const ReceiptsRead> receiptsRead_ = std::make_shared<const ReceiptsRead>();
  std::shared_ptr<const LastCorpus> lastCorpus_;

  mutable std::mutex knownMu_;
  std::unordered_map<std::string, Known> known_;

  std::mutex bgMu_;
  std::condition_variable bgCv_;
  bool bgStop_ = false;
  std::optional<std::chrono::steady_clock::time_point> trimDue_;
  std::thread bg_;
};

// The current real time in nanoseconds since the epoch.
std::int64_t realNanos();

}  // namespace crv::store
