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

Status readRecord(const json::Value& v, PaperRecord* r) {
  return json::Fields()
      .String("publication_id", &r->publication_id)
      .String("prefix", &r->prefix)
      .String("prepared_on", &r->prepared_on)
      .String("fingerprint", &r->fingerprint)
      .String("entry", &r->entry)
      .String("sha256", &r->sha256)
      .String("published_at", &r->published_at)
      .Read(v);
}


Status saveLocked(const std::string& dir, const std::string& paper, const PaperRecord& record);

}  // namespace

Result<StateFile> LoadState(const std::string& dir) {
  StateFile state;
  std::ifstream in(statePath(dir), std::ios::binary);
  if (!in) {
    if (::access(statePath(dir).c_str(), F_OK) != 0 && errno == ENOENT) return state;
    return Status::FromErrno(errno, "reading " + statePath(dir));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  Status read = json::Fields()
                    .Custom("papers",
                            [&state](const json::Value& v) -> Status {
                              if (!v.is_object()) return Status::Error("papers is not an object");
                              for (const auto& [name, rec] : v.as_object()) {
                                PaperRecord r;
                                CRV_RETURN_IF_ERROR(readRecord(rec, &r));
                                state.papers[name] = r;
                              }
                              return Status::OK();
                            })
                    .Decode(ss.str());
  if (!read.ok()) {
    return Status::Http(0, statePath(dir) + " is damaged (" + read.message() +
                               "); move it away to start afresh");
  }
  return state;
}

Status SaveRecord(const std::string& dir, const std::string& paper, const PaperRecord& record) {
  // Runs publishing other papers of the same directory may save at the same time: an
  // exclusive lock on the directory makes each read-modify-write whole.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Status::FromErrno(errno, "opening " + dir);
  while (::flock(dfd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int e = errno;
      ::close(dfd);
      return Status::FromErrno(e, "locking " + dir);
    }
  }
  Status s = saveLocked(dir, paper, record);
  if (s.ok()) ::fsync(dfd);  // the rename
  ::close(dfd);              // releases the lock
  return s;
}

namespace {

Status saveLocked(const std::string& dir, const std::string& paper, const PaperRecord& record) {
  Result<StateFile> loaded = LoadState(dir);
  if (!loaded.ok()) return loaded.status();
  StateFile state = std::move(loaded).value();
  state.papers[paper] = record;

  json::Writer w(json::Style::kIndented);
  w.BeginObject();
  w.Key("papers").BeginObject();
  for (const auto& [name, r] : state.papers) {
    w.Key(name).BeginObject();
    w.Key("publication_id").String(r.publication_id);
    w.Key("prefix").String(r.prefix);
    w.Key("prepared_on").String(r.prepared_on);
    w.Key("fingerprint").String(r.fingerprint);
    w.OptionalString("entry", r.entry);
    w.OptionalString("sha256", r.sha256);
    w.OptionalString("published_at", r.published_at);
    w.EndObject();
  }
  w.EndObject();
  w.Key("version").Int(1);
  w.EndObject();
  Result<std::string> text = std::move(w).Finish();
  if (!text.ok()) return text.status();
  std::string data = *text + "\n";

  return WriteFileAtomic(statePath(dir), data);
}

}  // namespace

}  // namespace crv::client
