// Repository store: the data directory, its single-writer lock, the verified published
// corpus, publication sessions, staged uploads, checks and publishing.
//
// The store owns one data directory laid out as
//
//   <root>/                      0700  everything below
//   <root>/crv/                  0700  published papers and attachments, flat, written once
//   <root>/receipts/             0700  one receipt per publication, <prefix>.json
//   <root>/.server/              0700  the server's own state
//   <root>/.server/writer.lock   0600  carries the exclusive advisory lock (flock)
//   <root>/.server/sequences.json      the daily sequence counters
//   <root>/.server/parsed.json         the papers the last opening found to parse (parsed.h)
//   <root>/.server/sessions/<id>/0700  session.json and the session's staged attachments
//
// Nothing in it is ever deleted by the store. The published corpus is what the receipts
// name: every read of it (Records, Raw, Read, Check, Publish) verifies it first. How, is the
// store's verification mode (Options::verification):
//   * kEveryRead (the default): every receipted file is re-read and re-hashed on every read;
//     an answer always reflects the bytes on disk at that moment, and a single byte changed
//     by any means fails the very next read.
//   * kOnChange: a file is re-hashed only when its identity on disk (device, inode, size,
//     modification and status-change times in nanoseconds) changed since it was last
//     verified, or when its times lie within Options::racy_window of that verification;
//     any change made through the file system is seen by the next read. Opening the store
//     verifies everything, and a background pass re-hashes the whole corpus every
//     Options::full_pass_interval; a mismatch it finds (silent media corruption) fails
//     every later read as kEveryRead would.
// New refuses to open a directory whose corpus fails verification.
//
// What is kept between reads only saves work and never changes an answer: parsed papers
// are kept keyed by the SHA-256 of their bytes (looked up only under a hash just verified
// against the receipt), within Options::memo_bytes; each receipt's decoding with the bytes
// it was decoded from (used again only for the same bytes); in kOnChange mode, the
// identity and hash of each file last verified. A verification reads and hashes files on every
// hardware thread; its result is assembled in receipt order, so the first failure reported is the
// one a file-by-file verification in that order would meet first.
//
// Errors. The store's client-facing error ("Error") is a crv::Status with a code
// (kInvalidArgument, kNotFound or kConflict) and one English sentence meant for the
// client, sent as it is. Every other failure (file-system errors, JSON reading errors,
// plain errors such as "not a regular file") is of code kUnknown and has no meaning for a
// client; the HTTP layer answers those as storage failures.
//
// Thread-safety: a Store may be used from any number of threads. Records, Raw, Read and
// VerifyAll run concurrently with each other and with Prepare, Upload, Status and Check; a
// read that arrives while a verification is under way waits for the next one to start and
// shares its result, so under load one verification serves every waiting read, and each
// read still reflects the disk at or after its arrival. Publish excludes every read for its
// whole run, so a read sees the corpus before or after a publication, never between.
// Prepare, Upload, Status, Check and Publish run one at a time among themselves (the
// store's mutex). Readers share immutable results: a Corpus and the documents of its
// records are never changed after they are handed out. One background thread per Store
// runs the full pass (kOnChange) and returns freed memory to the system after reads.
// Close must not race with other operations: call it once, after the last use. Replace Now
// before sharing the store. Across processes, the advisory lock allows one open Store per
// data directory; a second Store on the same directory in the same process is refused too.
// Hash and ValidUpload are pure functions.
//
// Cost of a read in kEveryRead mode: reading and hashing every receipted file (about what
// `sha256sum` of the corpus on all cores costs), plus parsing each paper not in the memo.
// In kOnChange mode: one stat per receipt and published file, spread over the workers; when
// none of them changed since the last successful verification, that verification's Corpus
// (the same object) is the answer, and nothing else is done. Otherwise the receipts and
// records are assembled again, hashing the files that changed or are racily clean.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"
#include "internal/platform/timefmt/timefmt.h"
#include "internal/store/memo.h"
#include "internal/store/states/states.h"

namespace crv::store {

// A file handed to the store: the file name the client gave and its bytes.
struct Upload {
  std::string name;
  std::string data;
};

// SHA-256 of `data` as 64 lower-case hexadecimal digits: the identity of every file.
std::string Hash(std::string_view data);

// Checks an uploaded file's name: its full SHA-256 in lower-case hex plus an optional
// extension, matching its bytes, at most 32 MiB, otherwise kInvalidArgument "Upload name
// must match complete SHA-256". With `paper` set the extension must be exactly ".html",
// otherwise kInvalidArgument "Paper upload must end with .html".
Status ValidUpload(const Upload& upload, bool paper);

// The store's clock.
using Clock = std::function<timefmt::Instant()>;

// One published paper of the corpus.
struct Record {
  std::string Name;         // published file name of the paper, without "/crv/"
  std::string SHA256;       // the paper's hash as its receipt records it
  std::string PublishedAt;  // the receipt's published_at text, unchanged
  // What readers use of the paper as parsed (see CompactDocument), shared read-only with
  // every other reader of the same bytes.
  DocumentPtr Doc;
};

// One verified state of the published corpus, shared read-only by the reads it answered.
struct Corpus {
  std::vector<Record> records;                   // newest first
  std::map<std::string, std::string> published;  // published name -> SHA-256, every file
  // SHA-256 (hex) of the records' names, hashes and publication times in order and of
  // `published`: two corpora with the same digest give the same answers to every read.
  std::string digest;
};

// How reads verify the published corpus (see the top of this file).
enum class Verification { kEveryRead, kOnChange };

struct Options {
  Verification verification = Verification::kEveryRead;
  // kOnChange: how often the background pass re-hashes the whole corpus.
  std::chrono::seconds full_pass_interval = std::chrono::hours(24);
  // kOnChange: a file whose modification or status-change time lies within this much of
  // its last verification is hashed again on the next read.
  std::chrono::nanoseconds racy_window = std::chrono::seconds(3);
  // Byte budget of the parse memo (estimated heap bytes of the documents kept).
  std::size_t memo_bytes = std::size_t{256} << 20;
  // Threads reading and hashing files; 0 means one per hardware thread.
  unsigned workers = 0;
};

// One attachment staged in a publication session.
struct Attachment {
  std::string file;         // "/crv/" + the name it will be published under
  std::string sha256;       // of its bytes
  std::string upload_name;  // the name it was uploaded under: its SHA-256 and extension
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

// The outcome of a publication (the record the API answers with).
struct PublicationResult {
  std::string entry;         // "/crv/" + the paper's published name
  std::string sha256;        // the paper's hash
  std::string published_at;  // Beijing time, RFC 3339
  bool publication_committed = true;
  std::string index_status = "ready";
  std::vector<std::string> attachments;  // the attachments' "/crv/" paths in session order
  std::vector<std::string> created;      // "/crv/" + every published file, sorted
  friend bool operator==(const PublicationResult&, const PublicationResult&) = default;
};

// A publication session. state is kSessionReady or kSessionCommitted as stored, and
// kSessionExpired in answers once its expiry has passed without a commit.
struct Session {
  std::string id;          // 32 lower-case hex digits
  std::string prefix;      // YYMMDD-NNN reserved for the publication
  std::string expires_at;  // the Beijing midnight after preparation, RFC 3339
  std::string state;
  std::vector<Attachment> attachments;      // in order of first upload
  std::optional<PublicationResult> result;  // once committed
  friend bool operator==(const Session&, const Session&) = default;
};

// What a check of a paper found: the parsed document (absent when the paper does not
// parse) and the issues, empty when the paper may be published.
struct CheckResult {
  std::optional<paper::Document> doc;
  std::vector<paper::Issue> issues;
};

// JSON forms, members in the order of the fields above; Session's result is left out when
// absent, lists are never null.
void WriteJson(json::Writer& w, const Attachment& attachment);
void WriteJson(json::Writer& w, const PublicationResult& result);
void WriteJson(json::Writer& w, const Session& session);

// What a verification of a data directory found: the published papers and files the
// receipts name, and the total size of those files in bytes.
struct VerifySummary {
  std::size_t papers = 0;
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

// Verifies the data directory at `dir` the way New does before it opens a store (every
// receipt read, every published file re-read and re-hashed, every paper re-parsed), without
// creating, writing or locking anything: it needs only read access, works while a server
// holds the writer lock, and works on a copy holding just crv/ and receipts/. Fails with
// the operating system's error when the root, crv/ or receipts/ is missing, with "store
// directory must not be symlink" when one of them is a symbolic link or not a directory,
// and otherwise with the first verification failure, exactly as New reports it.
// Cost: reads every published file once. Safe from any thread.
Result<VerifySummary> Verify(std::string_view dir);

class Store {
 public:
  // Opens (creating when missing) the data directory at `dir`, relative paths being taken
  // from the working directory. Fails with the plain error "store directory must not be
  // symlink" when the root or one of its four directories is a symbolic link or not a
  // directory, and with "data directory already has a writer" when another open Store, in
  // this process or another, holds the writer lock.
  static Result<std::unique_ptr<Store>> New(std::string_view dir, const Options& options = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Releases the writer lock if Close was not called.
  ~Store();

  // Stops the background pass, releases the writer lock and closes the lock file; returns
  // the close's result. A second call does nothing and succeeds.
  crv::Status Close();

  // The absolute path of the data directory.
  const std::string& Root() const { return root; }

  // The published papers, newest first (by publication instant, then date part, then
  // sequence number), after verifying every receipt, published file and paper.
  Result<std::vector<Record>> Records();

  // The bytes of the published file `name` (no "/crv/" prefix), paper or attachment.
  // kNotFound "File not found" for a name no receipt lists (the disk is not touched when
  // the name is not a well-formed published name).
  Result<std::string> Raw(std::string_view name);

  // One verification of the corpus, for a request that needs both the records and a
  // file's bytes: Records is Read's records, Raw(name) is Raw(*Read(), name).
  Result<std::shared_ptr<const Corpus>> Read();
  // The bytes of `name` as `corpus` verified them: kNotFound "File not found" as Raw, and
  // kConflict "Published file integrity check failed" when the file no longer holds those
  // bytes.
  Result<std::string> Raw(const Corpus& corpus, std::string_view name);

  // Re-reads and re-hashes every published file now, whatever the mode, and returns the
  // outcome a read would have. In kOnChange mode this is the background pass, and what it
  // finds is what later reads trust.
  crv::Status VerifyAll();

#ifdef CRV_STORE_FAULTS
  // Test builds: takes every file's current identity as verified now, keeping the hash
  // found before, as if its bytes had changed without a trace in its metadata.
  void AdoptIdentities();
#endif

  // The session `id` as it stands now: "committed" whenever its receipt exists, "expired"
  // once its expiry has passed. kNotFound "Publication not found" for a malformed or
  // unknown id.
  Result<Session> Status(std::string_view id);

  // Reserves the next prefix of today's Beijing date and opens a session for it, expiring
  // at the next Beijing midnight.
  Result<Session> Prepare();

  // Stages attachments in the ready session `id`, each once by its upload name; answers one
  // Attachment per upload, in order. Each new upload's name (prefix, "-", its position of
  // two or more digits, "-", six hex digits, its extension) must fit the file system's 255
  // bytes (names::kMaxNameBytes): with a three-digit sequence and a two-digit position the
  // extension may have 235 bytes, one less for each further digit. Otherwise kInvalidArgument
  // "Upload name extension is too long; the published file name would exceed 255 bytes", and
  // nothing is written.
  Result<std::vector<Attachment>> Upload(std::string_view id,
                                         const std::vector<store::Upload>& uploads);

  // Parses and validates a paper against the corpus and, with an id, the session's staged
  // attachments. A paper that does not parse gives the single issue "html".
  Result<CheckResult> Check(std::string_view data, std::string_view id);

  // Publishes the paper (and, with an id, the session's staged attachments): files written
  // once into crv/, then the receipt linked into receipts/ as the commit point. Publishing
  // the same paper again in a committed session returns the stored result.
  Result<PublicationResult> Publish(const store::Upload& paper, std::string_view id);

  // The clock every decision on dates, expiry and publication times reads. New sets it to
  // the system clock; tests replace it before using the store.
  Clock Now;

 private:
  Store(std::string root, int lock_fd, const Options& options);

  std::mutex mu;     // held by Prepare, Upload, Status, Check and Publish for their whole run
  std::string root;  // absolute path of the data directory
  int lock = -1;     // open .server/writer.lock holding the flock; -1 after Close
  std::unique_ptr<class Verifier> reads;  // verification, its memo and the readers' lock
};

}  // namespace crv::store
