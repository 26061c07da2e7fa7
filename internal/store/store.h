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
//   <root>/.server/sessions/<id>/0700  session.json and the session's staged attachments
//
// Nothing in it is ever deleted by the store; nothing is cached in memory between calls.
// The published corpus is what the receipts name: every read (Records, Raw, Check, Publish)
// re-reads and re-hashes every published file and re-parses every published paper, and
// New refuses to open a directory whose corpus fails that verification.
//
// Errors. The store's client-facing error ("Error") is a crv::Status of the HTTP kind
// (Status::Http(status, message), is_http() true) carrying the status to answer with
// (400, 404 or 409 from the store itself) and one English sentence. Every other failure
// (file-system errors, JSON reading errors, plain errors such as "not a regular file") has
// no HTTP status of its own; the HTTP layer answers those as storage failures.
//
// Thread-safety: a Store may be used from any number of threads. Every public operation
// other than New and Close takes the store's mutex for its whole run (disk work, hashing
// and paper validation included), so operations run one at a time. Close must not race
// with other operations: call it once, after the last use. Replace Now before sharing the
// store. Across processes, the advisory lock allows one open Store per data directory; a
// second Store on the same directory in the same process is refused too. Hash and
// ValidUpload are pure functions.
#pragma once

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

namespace crv::store {

// A file handed to the store: the file name the client gave and its bytes.
struct Upload {
  std::string name;
  std::string data;
};

// SHA-256 of `data` as 64 lower-case hexadecimal digits: the identity of every file.
std::string Hash(std::string_view data);

// Checks an uploaded file's name: its full SHA-256 in lower-case hex plus an optional
// extension, matching its bytes, at most 32 MiB, otherwise 400 "Upload name must match
// complete SHA-256". With `paper` set the extension must be exactly ".html", otherwise
// 400 "Paper upload must end with .html".
Status ValidUpload(const Upload& upload, bool paper);

// The store's clock.
using Clock = std::function<timefmt::Instant()>;

// One published paper of the corpus.
struct Record {
  std::string Name;         // published file name of the paper, without "/crv/"
  std::string SHA256;       // the paper's hash as its receipt records it
  std::string PublishedAt;  // the receipt's published_at text, unchanged
  paper::Document Doc;      // the paper as parsed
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

// A publication session. state is "ready" or "committed" as stored, and "expired" in
// answers once its expiry has passed without a commit.
struct Session {
  std::string id;          // 32 lower-case hex digits
  std::string prefix;      // YYMMDD-NNN reserved for the publication
  std::string expires_at;  // the Beijing midnight after preparation, RFC 3339
  std::string state;
  std::vector<Attachment> attachments;     // in order of first upload
  std::optional<PublicationResult> result; // once committed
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
  static Result<std::unique_ptr<Store>> New(std::string_view dir);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Releases the writer lock if Close was not called.
  ~Store();

  // Releases the writer lock and closes the lock file; returns the close's result. A second
  // call does nothing and succeeds.
  crv::Status Close();

  // The absolute path of the data directory.
  const std::string& Root() const { return root; }

  // The published papers, newest first (by publication instant, then date part, then
  // sequence number), after verifying every receipt, published file and paper.
  Result<std::vector<Record>> Records();

  // The bytes of the published file `name` (no "/crv/" prefix), paper or attachment.
  // 404 "File not found" for a name no receipt lists (the disk is not touched when the
  // name is not a well-formed published name).
  Result<std::string> Raw(std::string_view name);

  // The session `id` as it stands now: "committed" whenever its receipt exists, "expired"
  // once its expiry has passed. 404 "Publication not found" for a malformed or unknown id.
  Result<Session> Status(std::string_view id);

  // Reserves the next prefix of today's Beijing date and opens a session for it, expiring
  // at the next Beijing midnight.
  Result<Session> Prepare();

  // Stages attachments in the ready session `id`, each once by its upload name; answers one
  // Attachment per upload, in order. Each new upload's name (prefix, "-", its position of
  // two or more digits, "-", six hex digits, its extension) must fit the file system's 255
  // bytes (names.h): with a three-digit sequence and a two-digit position the extension may
  // have 235 bytes, one less for each further digit. Otherwise 400 "Upload name extension
  // is too long; the published file name would exceed 255 bytes", and nothing is written.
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
  Store(std::string root, int lock_fd);

  std::mutex mu;     // held by every public operation for its whole run
  std::string root;  // absolute path of the data directory
  int lock = -1;     // open .server/writer.lock holding the flock; -1 after Close
};

}  // namespace crv::store
