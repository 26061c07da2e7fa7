/*
 * Builds verified views of the store and decides when an earlier one may be returned again.
 * Readers enter through current(), which merges waiting callers into one pass and calls verify();
 * that first tries reusable() and otherwise runs snapshot() on the worker pool, keeping the result
 * with the file identities it rests on. Hashes and receipts remembered per file spare later work,
 * while a mismatch or failure drops the kept result through the invalidation counter. The
 * background thread repeats full passes and returns freed heap. The pass, reuse and background
 * mutexes are released before a verification starts.
 */
#include "internal/store/verify.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <shared_mutex>
#include <utility>

#include "internal/store/layout.h"
#include "internal/store/snapshot.h"

namespace crv::store {
namespace {

// A worker's buffer that grew past this is given back after the call that grew it.
constexpr std::size_t kKeptBuffer = 4 << 20;

// Starts a thread that takes no process signal: the signals the server handles itself (the
// stop on SIGTERM and SIGINT) must only ever reach the thread that waits for them, and a
// store may be opened before that thread has blocked them.
template <typename F>
std::thread signalFreeThread(F&& fn) {
  // A new thread inherits its creator's mask, so the signals are blocked before the thread exists
  // and the caller's mask is restored afterwards. Blocking them inside the thread would leave a
  // gap at its start.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread t(std::forward<F>(fn));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return t;
}

// Receipts and files checked by one worker call of the reuse check.
constexpr std::size_t kStatChunk = 256;

unsigned workerCount(unsigned wanted) {
  if (wanted != 0) return wanted;
  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

// Uses the wall clock because the value is compared with file times, which a steady clock could
// not be.
std::int64_t realNanos() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// --- WorkerPool ---

WorkerPool::WorkerPool(unsigned threads) : buffers_(threads > 1 ? threads - 1 : 0) {
  // The caller of run counts as a worker: 4 threads means 3 started here, each with its own entry
  // in buffers_. That vector has its full size before the first thread starts, so references into
  // it stay valid.
  for (std::size_t i = 0; i < buffers_.size(); ++i)
    workers_.push_back(signalFreeThread([this, i] { loop(i); }));
}

WorkerPool::~WorkerPool() {
  {
    // Set under the mutex so that a worker between testing the condition and going to sleep cannot
    // miss the wake-up.
    std::lock_guard<std::mutex> hold(mu_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// Hands out one index at a time, so a worker stuck on a large file does not hold up the rest. The
// lock covers only the counter, not the call.
void WorkerPool::work(std::string& buffer) {
  for (;;) {
    std::size_t i;
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (next_ >= count_) return;
      i = next_++;
    }
    (*fn_)(i, buffer);
    // Swapping with an empty string gives the memory back; clear() would usually keep the
    // capacity.
    if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
  }
}

void WorkerPool::loop(std::size_t index) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(mu_);
      // Comparing generations lets a worker that was not yet waiting notice the new run. None can
      // be skipped, since run does not return, and so no other starts, until busy_ is back to 0.
      start_.wait(hold, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    work(buffers_[index]);
    {
      std::lock_guard<std::mutex> hold(mu_);
      // Counted down even by a worker that got no index, because run waits for all of them.
      if (--busy_ == 0) done_.notify_all();
    }
  }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t, std::string&)>& fn) {
  if (count == 0) return;
  // Held for the whole run, so fn must not call run on the same pool: it would wait for itself.
  std::lock_guard<std::mutex> one(runMu_);
  // Few items: not worth waking anyone.
  const bool alone = workers_.empty() || count == 1;
  {
    std::lock_guard<std::mutex> hold(mu_);
    fn_ = &fn;
    count_ = count;
    next_ = 0;
    // When the caller works alone, busy_ stays 0 and the generation does not move, so the wait
    // below passes at once.
    if (!alone) {
      busy_ = static_cast<unsigned>(workers_.size());
      ++generation_;
    }
  }
  if (!alone) start_.notify_all();
  work(callerBuffer_);
  std::unique_lock<std::mutex> hold(mu_);
  // Having no index left is not enough: others may still be inside fn, which refers to the
  // caller's object and must outlive their calls.
  done_.wait(hold, [&] { return busy_ == 0; });
  fn_ = nullptr;
}

// --- ReadersLock ---

void ReadersLock::lock_shared() {
  std::unique_lock<std::mutex> hold(mu_);
  // Also waits while a writer is merely queued. A thread that already holds the lock shared must
  // therefore not take it again, or it and the writer would block each other.
  cv_.wait(hold, [&] { return !writer_ && writersWaiting_ == 0; });
  ++readers_;
}

void ReadersLock::unlock_shared() {
  std::lock_guard<std::mutex> hold(mu_);
  if (--readers_ == 0) cv_.notify_all();
}

void ReadersLock::lock() {
  std::unique_lock<std::mutex> hold(mu_);
  ++writersWaiting_;
  cv_.wait(hold, [&] { return !writer_ && readers_ == 0; });
  --writersWaiting_;
  writer_ = true;
}

void ReadersLock::unlock() {
  std::lock_guard<std::mutex> hold(mu_);
  writer_ = false;
  // Wakes readers and writers alike; if a writer is queued, the readers' condition stays false and
  // the writer goes in first.
  cv_.notify_all();
}

// --- Verifier ---

Verifier::Verifier(std::string root, const Options& options)
    : root_(std::move(root)),
      options_(options),
      memo_(options.memo_bytes),
      pool_(workerCount(options.workers)) {}

Verifier::~Verifier() { stop(); }

// Never modified once stored, so reusable() can examine it without holding reuseMu_.
struct Verifier::Reuse {
  std::shared_ptr<const Corpus> corpus;
  Basis basis;
};

Result<std::shared_ptr<const Corpus>> Verifier::verify(bool full) {
  if (!onChange()) {
    return snapshot(*this, full);
  }
  if (!full) {
    if (std::shared_ptr<const Corpus> corpus = reusable()) return corpus;
  }

  std::uint64_t ticket, invalidations;
  {
    std::lock_guard<std::mutex> hold(reuseMu_);
    // Tickets order overlapping verifications. If 1 and 2 overlap and 2 ends first, finished_
    // becomes 2 and the later end of 1 is not kept, as its view may be older. The invalidation
    // count read here shows later whether something went wrong in between.
    ticket = ++started_;
    invalidations = invalidations_;
  }
  Basis basis;
  Result<std::shared_ptr<const Corpus>> snap = snapshot(*this, full, &basis);
  std::shared_ptr<const Corpus> corpus;
  if (snap.ok()) corpus = *snap;
  {
    std::lock_guard<std::mutex> hold(reuseMu_);
    if (!snap.ok()) {
      reuse_.reset();
      // Raising the count also stops verifications still running from storing their result.
      ++invalidations_;
    } else if (ticket > finished_) {
      // Kept only when nothing was found wrong meanwhile: a verification or a Raw that
      // failed while this one ran may have met a change this one did not.
      finished_ = ticket;
      if (basis.settled && invalidations == invalidations_) {
        reuse_ = std::make_shared<const Reuse>(Reuse{corpus, std::move(basis)});
      } else {
        reuse_.reset();
      }
    }
  }
  // The caller gets the corpus even when it was not kept for reuse.
  if (!snap.ok()) return snap.status();
  return corpus;
}

Result<std::set<std::string>> Verifier::open(const std::set<std::string>& parsed) {
  // Its records may lack their documents: never a result to reuse.
  knownToParse_ = &parsed;
  // Calls snapshot directly, as verify would store the result. The pointer to the caller's set is
  // cleared right after, since the set need not outlive this call.
  Result<std::shared_ptr<const Corpus>> snap = snapshot(*this, /*full=*/true);
  knownToParse_ = nullptr;
  if (!snap.ok()) return snap.status();
  std::set<std::string> papers;
  for (const Record& r : (*snap)->records) papers.insert(r.SHA256);
  return papers;
}

std::shared_ptr<const Corpus> Verifier::reusable() {
  std::shared_ptr<const Reuse> reuse;
  {
    std::lock_guard<std::mutex> hold(reuseMu_);
    // Copying the pointer keeps the result alive if another thread drops it during the checks
    // below.
    reuse = reuse_;
  }
  if (!reuse) return nullptr;
  const Basis& basis = reuse->basis;
  // Looked up the way the verification's paths are, at this moment.
  const DirFd receipts(layout::ReceiptsDir(root_)), crv(layout::PublishedDir(root_));
  if (receipts.get() < 0 || crv.get() < 0) return nullptr;
  struct stat st;
  // A receipt added or removed changes the directory's identity. For the published directory only
  // the listed files are compared, so an extra file there does not end reuse.
  if (::fstat(receipts.get(), &st) != 0 || !(identityOf(st) == basis.receiptsDir)) {
    return nullptr;
  }
  const std::size_t nReceipts = basis.receipts.size();
  const std::size_t total = nReceipts + basis.files.size();
  std::atomic<bool> changed{false};
  // Receipts and files share one index range, receipts first. With 600 entries, (600 + 255) / 256
  // gives 3 chunks, the last covering 512 to 599.
  pool_.run((total + kStatChunk - 1) / kStatChunk, [&](std::size_t chunk, std::string&) {
    const std::size_t end = std::min(total, (chunk + 1) * kStatChunk);
    for (std::size_t i = chunk * kStatChunk; i < end; ++i) {
      // Only a hint to stop early, so relaxed order is enough; the pool's mutex makes the stores
      // visible before run returns.
      if (changed.load(std::memory_order_relaxed)) return;
      const bool receipt = i < nReceipts;
      const auto& [name, id] = receipt ? basis.receipts[i] : basis.files[i - nReceipts];
      struct stat entry;
      if (::fstatat(receipt ? receipts.get() : crv.get(), name.c_str(), &entry,
                    AT_SYMLINK_NOFOLLOW) != 0 ||
          !(identityOf(entry) == id)) {
        changed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (changed.load()) return nullptr;
  return reuse->corpus;
}

// Takes reuseMu_, so it must not be called with that held. The counter matters as much as the
// reset: it keeps a verification already under way from storing its result.
void Verifier::invalidate() {
  if (!onChange()) return;
  std::lock_guard<std::mutex> hold(reuseMu_);
  reuse_.reset();
  ++invalidations_;
}

Result<std::shared_ptr<const Corpus>> Verifier::current() {
  std::shared_ptr<Pass> pass;
  {
    std::unique_lock<std::mutex> hold(passMu_);
    // Join the verification that has not started yet, or be the first to wait for one.
    if (!next_) next_ = std::make_shared<Pass>();
    pass = next_;
    passCv_.wait(hold, [&] { return pass->done || (!running_ && next_ == pass); });
    if (pass->done) return pass->result;
    running_ = pass;
    // Clearing next_ makes later callers start a new pass, and makes those sharing this one wait
    // for done.
    next_.reset();
  }
  Result<std::shared_ptr<const Corpus>> result = verify(false);
  {
    std::lock_guard<std::mutex> hold(passMu_);
    pass->result = result;
    pass->done = true;
    running_.reset();
  }
  // Wakes both those waiting for this result and those waiting to start the next pass.
  passCv_.notify_all();
  trim();
  return result;
}

Result<std::string> Verifier::verifiedBytes(const std::string& name, const std::string& sha256) {
  const std::string path = layout::PublishedFile(root_, name);
  std::string bytes;
  FileIdentity id;
  // Taken before the read, so a write during the read is dated too close to it or after it, and
  // the remembered hash will not count as settled.
  const std::int64_t at = realNanos();
  if (!safeReadInto(path, &bytes, &id).ok()) {
    return Status::Conflict("Published file integrity check failed");
  }
  if (onChange()) {
    // A settled entry with the same identity spares the hashing, though the bytes were still read.
    if (std::optional<std::string> known = trustedHash(layout::kPublishedDir, name, id)) {
      if (*known == sha256) return bytes;
      invalidate();
      return Status::Conflict("Published file integrity check failed");
    }
  }
  std::string hash = Hash(bytes);
  // Recorded even on a mismatch, with the hash actually found. It is copied, not moved, because
  // the comparison below still needs it.
  remember(layout::kPublishedDir, name, id, at, hash);
  if (hash != sha256) {
    // Perhaps with no trace in its identity: the next read must not reuse a result that
    // rests on it.
    invalidate();
    return Status::Conflict("Published file integrity check failed");
  }
  return bytes;
}

namespace {

// Whether `at` lies more than `window` ns after both of the identity's times.
bool clearOfChange(const FileIdentity& id, std::int64_t at, std::int64_t window) {
  // Both times must be older, since a program can set mtime back but that moves ctime. With a
  // window of 100 ms and a change at 5.00 s, a check at 5.10 s is still too close, as the
  // comparison is strict.
  return id.mtime + window < at && id.ctime + window < at;
}

}  // namespace

bool Verifier::settled(const FileIdentity& id, std::int64_t at) const {
  return clearOfChange(id, at, options_.racy_window.count());
}

bool Verifier::listingSettled(const FileIdentity& dir, std::int64_t at) const {
  // Longer than a tick of any local file system's clock.
  constexpr std::int64_t kListingWindow = 100'000'000;
  return clearOfChange(dir, at,
                       std::max<std::int64_t>(options_.racy_window.count(), kListingWindow));
}

// Compares with the time of the recorded verification, not with now, so waiting alone never
// settles an entry; it takes a new read.
bool Verifier::trustworthy(const Known& k, const FileIdentity& id) const {
  // Changed so close to its verification that a later change could have kept every time
  // stamp: read again until a verification happens well after its last change.
  return k.id == id && settled(k.id, k.at);
}

std::string Verifier::keyOf(std::string_view dir, std::string_view name) {
  return layout::Join(dir, name);
}

std::optional<std::string> Verifier::trustedHash(std::string_view dir, const std::string& name,
                                                 const FileIdentity& id) const {
  if (!onChange()) return std::nullopt;
  const std::string key = keyOf(dir, name);
  std::lock_guard<std::mutex> hold(knownMu_);
  auto it = known_.find(key);
  if (it == known_.end() || !trustworthy(it->second, id)) return std::nullopt;
  return it->second.hash;
}

void Verifier::remember(std::string_view dir, const std::string& name, const FileIdentity& id,
                        std::int64_t at, std::string hash) {
  if (!onChange()) return;
  const std::string key = keyOf(dir, name);
  std::lock_guard<std::mutex> hold(knownMu_);
  Known& k = known_[key];
  k.id = id;
  k.at = at;
  k.hash = std::move(hash);
}

std::shared_ptr<const ReadReceipt> Verifier::trustedReceipt(std::string_view dir,
                                                            const std::string& name,
                                                            const FileIdentity& id) const {
  if (!onChange()) return nullptr;
  const std::string key = keyOf(dir, name);
  std::lock_guard<std::mutex> hold(knownMu_);
  auto it = known_.find(key);
  if (it == known_.end() || !trustworthy(it->second, id)) return nullptr;
  return it->second.receipt;
}

void Verifier::rememberReceipt(std::string_view dir, const std::string& name,
                               const FileIdentity& id, std::int64_t at,
                               std::shared_ptr<const ReadReceipt> receipt) {
  if (!onChange()) return;
  const std::string key = keyOf(dir, name);
  std::lock_guard<std::mutex> hold(knownMu_);
  Known& k = known_[key];
  k.id = id;
  k.at = at;
  k.receipt = std::move(receipt);
}

std::shared_ptr<const ReceiptsRead> Verifier::receiptsRead() const {
  // The lock covers only the pointer. The map behind it is const, so a caller can go on using it
  // after a newer one has taken its place.
  std::lock_guard<std::mutex> hold(readMu_);
  return receiptsRead_;
}

void Verifier::keepReceiptsRead(std::shared_ptr<const ReceiptsRead> read) {
  std::lock_guard<std::mutex> hold(readMu_);
  receiptsRead_ = std::move(read);
}

std::shared_ptr<const Verifier::LastCorpus> Verifier::lastCorpus() const {
  std::lock_guard<std::mutex> hold(readMu_);
  return lastCorpus_;
}

void Verifier::keepLastCorpus(std::shared_ptr<const LastCorpus> last) {
  std::lock_guard<std::mutex> hold(readMu_);
  lastCorpus_ = std::move(last);
}

void Verifier::prune(const std::set<std::string>& keys, const std::set<std::string>& paperHashes) {
  // The memo is trimmed in both modes; the file entries exist only in on-change mode.
  memo_.retain(paperHashes);
  if (!onChange()) return;
  std::lock_guard<std::mutex> hold(knownMu_);
  std::erase_if(known_, [&keys](const auto& entry) { return !keys.contains(entry.first); });
}

#ifdef CRV_STORE_FAULTS
void Verifier::adoptIdentities() {
  {
    std::lock_guard<std::mutex> hold(knownMu_);
    for (auto& [key, known] : known_) {
      struct stat st;
      if (::lstat((root_ + "/" + key).c_str(), &st) != 0) continue;
      known.id = identityOf(st);
      known.at = realNanos();
    }
  }
  // Called after knownMu_ is released. Dropping the kept result makes the next read go through the
  // adopted entries.
  invalidate();
}
#endif

void Verifier::trim() {
  {
    std::lock_guard<std::mutex> hold(bgMu_);
    // A trim already due stays as it is, so a burst of reads leads to one trim and cannot keep
    // pushing it back.
    if (trimDue_) return;
    trimDue_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  }
  bgCv_.notify_all();
}

void Verifier::startBackground() {
  // A second call while the thread exists does nothing. Once stop() has run, bgStop_ stays set, so
  // a thread started after it would end at once.
  if (bg_.joinable()) return;
  bg_ = signalFreeThread([this] { background(); });
}

void Verifier::stop() {
  {
    std::lock_guard<std::mutex> hold(bgMu_);
    bgStop_ = true;
  }
  bgCv_.notify_all();
  if (bg_.joinable()) bg_.join();
}

void Verifier::background() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> hold(bgMu_);
  Clock::time_point nextFull = Clock::now() + options_.full_pass_interval;
  while (!bgStop_) {
    // Without on-change mode no full pass is due, so the hour is just a long sleep that trim() or
    // stop() cuts short.
    Clock::time_point wake = onChange() ? nextFull : Clock::now() + std::chrono::hours(1);
    if (trimDue_) wake = std::min(wake, *trimDue_);
    bgCv_.wait_until(hold, wake);
    if (bgStop_) return;
    const Clock::time_point now = Clock::now();
    if (onChange() && now >= nextFull) {
      // bgMu_ is released for the pass, or each reader calling trim() would wait for all files to
      // be hashed.
      hold.unlock();
      {
        std::shared_lock<ReadersLock> reading(readers_);
        // What it finds is remembered; a mismatch fails the reads that follow.
        (void)verify(true);
      }
      hold.lock();
      // Counted from the end of the pass, so one that outlasts the interval is not followed
      // directly by another.
      nextFull = Clock::now() + options_.full_pass_interval;
      if (!trimDue_) trimDue_ = Clock::now();
    }
    if (trimDue_ && Clock::now() >= *trimDue_) {
      // Cleared before unlocking, so that a request arriving during malloc_trim schedules a new
      // trim instead of being lost.
      trimDue_.reset();
      hold.unlock();
      ::malloc_trim(0);
      hold.lock();
    }
  }
}

}  // namespace crv::store
