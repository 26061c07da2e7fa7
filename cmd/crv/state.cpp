/*
 * Keeps the publication records of one directory in a JSON file. Reading accepts two file versions
 * and turns both into the same StateFile; writing produces version 2 only. Every change goes
 * through UpdateRecord, which locks the directory, loads the file again, lets the caller change
 * one record and replaces the whole file. A file that cannot be understood makes the load fail,
 * and with it the save, so its content stays in place.
 */
#include "cmd/crv/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "cmd/crv/local_files.h"
#include "internal/platform/json/json.h"

namespace crv::client {
namespace {

std::string statePath(const std::string& dir) { return dir + "/" + kStateFileName; }

// Strings that are absent from the JSON keep their empty defaults, which matches writeRecord
// leaving empty ones out.
Status readPublished(const json::Value& v, PublishedVersion* p) {
  return json::Fields()
      .String("entry", &p->entry)
      .String("sha256", &p->sha256)
      .String("published_at", &p->published_at)
      .String("fingerprint", &p->fingerprint)
      .String("publication_id", &p->publication_id)
      .Custom("attachments",
              [p](const json::Value& a) -> Status {
                if (!a.is_object()) return Status::Error("attachments is not an object");
                // The keys are digests and the values published names; only the type of the value
                // is checked.
                for (const auto& [sha, name] : a.as_object()) {
                  if (!name.is_string()) return Status::Error("an attachment name is not text");
                  p->attachments[sha] = name.as_string();
                }
                return Status::OK();
              })
      .Read(v);
}

Status readOpen(const json::Value& v, OpenPublication* o) {
  return json::Fields()
      .String("publication_id", &o->publication_id)
      .String("prefix", &o->prefix)
      .String("prepared_on", &o->prepared_on)
      .String("fingerprint", &o->fingerprint)
      .Read(v);
}

// A record of the first version: one publication, published when `entry` is set. The
// fingerprint belongs to the published version when it is published, otherwise to the
// open one.
Status readFlatRecord(const json::Value& v, PaperRecord* r) {
  // All members are read into two temporaries first, since only the value of `entry` tells which
  // of them becomes part of the record.
  OpenPublication open;
  PublishedVersion published;
  Status read = json::Fields()
                    .String("publication_id", &open.publication_id)
                    .String("prefix", &open.prefix)
                    .String("prepared_on", &open.prepared_on)
                    .String("fingerprint", &open.fingerprint)
                    .String("entry", &published.entry)
                    .String("sha256", &published.sha256)
                    .String("published_at", &published.published_at)
                    .Read(v);
  if (!read.ok()) return read;
  // With `entry` set, the fingerprint and publication id move to the published version, while
  // prefix and prepared_on are dropped because that struct has no place for them. With neither
  // `entry` nor a publication id the record stays empty.
  if (!published.entry.empty()) {
    published.fingerprint = open.fingerprint;
    published.publication_id = open.publication_id;
    r->published.push_back(std::move(published));
  } else if (!open.publication_id.empty()) {
    r->open = std::move(open);
  }
  return Status::OK();
}

// The caller decides `flat` from the version of the file, not from the shape of the record.
Status readRecord(const json::Value& v, bool flat, PaperRecord* r) {
  if (flat) return readFlatRecord(v, r);
  return json::Fields()
      .Custom("published",
              [r](const json::Value& list) -> Status {
                if (!list.is_array()) return Status::Error("published is not a list");
                for (const json::Value& item : list.as_array()) {
                  // A fresh value for each item, appended only after it was read in full, so no
                  // member leaks from one version into the next. The order of the list is kept,
                  // because Latest() takes the last item as the newest.
                  PublishedVersion p;
                  CRV_RETURN_IF_ERROR(readPublished(item, &p));
                  r->published.push_back(std::move(p));
                }
                return Status::OK();
              })
      .Custom("open",
              [r](const json::Value& o) -> Status {
                OpenPublication open;
                CRV_RETURN_IF_ERROR(readOpen(o, &open));
                r->open = std::move(open);
                return Status::OK();
              })
      .Read(v);
}

// The members written here must match the names in readPublished and readOpen. "published" is
// written even when it is empty, "open" only when there is one.
void writeRecord(json::Writer& w, const PaperRecord& r) {
  w.BeginObject();
  if (r.open) {
    w.Key("open").BeginObject();
    w.Key("publication_id").String(r.open->publication_id);
    w.Key("prefix").String(r.open->prefix);
    w.Key("prepared_on").String(r.open->prepared_on);
    w.Key("fingerprint").String(r.open->fingerprint);
    w.EndObject();
  }
  w.Key("published").BeginArray();
  for (const PublishedVersion& p : r.published) {
    w.BeginObject();
    w.Key("entry").String(p.entry);
    w.Key("sha256").String(p.sha256);
    w.OptionalString("published_at", p.published_at);
    w.OptionalString("fingerprint", p.fingerprint);
    w.OptionalString("publication_id", p.publication_id);
    if (!p.attachments.empty()) {
      w.Key("attachments").BeginObject();
      for (const auto& [sha, name] : p.attachments) w.Key(sha).String(name);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// The caller must hold the lock on the directory. Because the file is loaded here, the records of
// other papers are written back as they are now on disk, and a load that fails returns before
// anything is written.
Status saveLocked(const std::string& dir, const std::string& paper,
                  const std::function<void(PaperRecord&)>& change) {
  CRV_ASSIGN_OR_RETURN(StateFile state, LoadState(dir));
  // Indexing the map creates an empty record for a paper seen for the first time.
  change(state.papers[paper]);

  json::Writer w(json::Style::kIndented);
  w.BeginObject();
  w.Key("papers").BeginObject();
  for (const auto& [name, r] : state.papers) {
    w.Key(name);
    writeRecord(w, r);
  }
  w.EndObject();
  // The number is fixed whatever version was read, since the records above are already in the
  // current form.
  w.Key("version").Int(2);
  w.EndObject();
  CRV_ASSIGN_OR_RETURN(std::string text, std::move(w).Finish());
  return WriteFileAtomic(statePath(dir), text + "\n");
}

}  // namespace

// Searches from the back so that the newest match wins. The pointer leads into `published` and is
// no longer valid once that vector grows or is replaced.
const PublishedVersion* PaperRecord::WithSha256(const std::string& sha256) const {
  if (sha256.empty()) return nullptr;
  for (auto it = published.rbegin(); it != published.rend(); ++it) {
    if (it->sha256 == sha256) return &*it;
  }
  return nullptr;
}

// Several versions can share a fingerprint, as AddPublished only compares paper digests; the
// newest is returned. The empty check matters because converted or incomplete versions may have no
// fingerprint and would otherwise match.
const PublishedVersion* PaperRecord::WithFingerprint(const std::string& fingerprint) const {
  if (fingerprint.empty()) return nullptr;
  for (auto it = published.rbegin(); it != published.rend(); ++it) {
    if (it->fingerprint == fingerprint) return &*it;
  }
  return nullptr;
}

void PaperRecord::AddPublished(PublishedVersion version) {
  for (PublishedVersion& p : published) {
    if (p.sha256 == version.sha256) {
      // The same bytes: keep the first record, completing what it lacks.
      if (p.fingerprint.empty()) p.fingerprint = version.fingerprint;
      // Attachments are taken over as a whole or not at all, never merged. The entry, the time and
      // the position stay those of the first record, so after adding A, B and A again Latest() is
      // still B.
      if (p.attachments.empty()) p.attachments = version.attachments;
      return;
    }
  }
  published.push_back(std::move(version));
}

Result<StateFile> LoadState(const std::string& dir) {
  StateFile state;
  std::ifstream in(statePath(dir), std::ios::binary);
  if (!in) {
    // Only a file that does not exist counts as an empty state. If another failure did too, the
    // next save would replace records that merely could not be read.
    if (::access(statePath(dir).c_str(), F_OK) != 0 && errno == ENOENT) return state;
    return Status::FromErrno(errno, "reading " + statePath(dir));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // A file without a version member is read as version 1, the flat form.
  int64_t version = 1;
  json::Value papers;
  Status read = json::Fields().Int("version", &version).Any("papers", &papers).Decode(ss.str());
  if (read.ok() && !papers.is_null() && !papers.is_object()) {
    read = Status::Error("papers is not an object");
  }
  // A higher version is refused instead of being read in part, because a later save would drop the
  // members this program does not know.
  if (read.ok() && (version < 1 || version > 2)) {
    read = Status::Error("version " + std::to_string(version) + " is not known to this crv");
  }
  if (read.ok() && papers.is_object()) {
    for (const auto& [name, rec] : papers.as_object()) {
      PaperRecord r;
      read = readRecord(rec, version == 1, &r);
      // The records read so far are not returned; the check after the loop turns the failure into
      // a refusal of the whole file.
      if (!read.ok()) break;
      state.papers[name] = std::move(r);
    }
  }
  if (!read.ok()) {
    return Status::Refused(statePath(dir) + " is damaged (" + read.message() +
                           "); move it away to start afresh");
  }
  return state;
}

Status UpdateRecord(const std::string& dir, const std::string& paper,
                    const std::function<void(PaperRecord&)>& change) {
  // Runs publishing other papers of the same directory may save at the same time: an
  // exclusive lock on the directory makes each read-modify-write whole.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Status::FromErrno(errno, "opening " + dir);
  // The lock is on the directory because the state file itself is replaced by a rename, and a lock
  // on the old file would not stop a run that opens the new one. flock belongs to the open
  // descriptor, so threads of one process exclude each other too. A signal can interrupt the wait,
  // which then starts again.
  while (::flock(dfd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      // Saved first, as close may change errno.
      int e = errno;
      ::close(dfd);
      return Status::FromErrno(e, "locking " + dir);
    }
  }
  Status s = saveLocked(dir, paper, change);
  // The new name of the file lives in the directory, so the directory has to be flushed for the
  // rename to survive a power loss.
  if (s.ok()) ::fsync(dfd);  // the rename
  ::close(dfd);              // releases the lock
  return s;
}

Status SaveRecord(const std::string& dir, const std::string& paper, const PaperRecord& record) {
  // Replaces the published versions as well, so the caller must pass the full record; use
  // UpdateRecord to change a part of it.
  return UpdateRecord(dir, paper, [&record](PaperRecord& r) { r = record; });
}

}  // namespace crv::client
