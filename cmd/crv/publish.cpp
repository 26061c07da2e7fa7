// crv publish: a run in phases. Each phase either moves the run on or ends it with an exit
// status, having said why:
//
//   read the paper and its record -> the local check (no network) ->
//   resolve its links (the server's list of papers, its attachments) -> already published? ->
//   the server's check without a publication (where a dry run without staging ends) ->
//   resume or prepare ->
//   upload what is missing (moving to a fresh publication when a resumed one cannot take
//   it) -> rewrite the links -> the server's check -> publish and record.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "cmd/crv/answers.h"
#include "cmd/crv/commands.h"
#include "cmd/crv/links.h"
#include "cmd/crv/local_check.h"
#include "cmd/crv/local_files.h"
#include "cmd/crv/publish_plan.h"
#include "cmd/crv/state.h"
#include "internal/paper/names/names.h"
#include "internal/paper/paper/paper.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/text/text.h"
#include "internal/platform/timefmt/timefmt.h"

namespace crv::client {
namespace {

namespace fs = std::filesystem;

// The server takes at most paper::kMaxUploadBytes per request (all files together) and
// 256 files.
constexpr size_t kPartOverhead = 512;  // multipart headers per file, generously
constexpr size_t kMaxFilesPerRequest = 256;

std::string mib(size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return buf;
}

std::string todayBeijing() { return timefmt::IsoDate(timefmt::BeijingDate(timefmt::Now())); }

void note(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// What an interrupted run has done, kept where a signal handler can write it.
char g_interrupt_note[1024] = "nothing was uploaded or published";

void setInterruptNote(const std::string& text) {
  std::snprintf(g_interrupt_note, sizeof g_interrupt_note, "%s", text.c_str());
}

void onInterrupt(int sig) {
  const char head[] = "\ncrv: interrupted; ";
  ssize_t ignored = ::write(2, head, sizeof head - 1);
  ignored = ::write(2, g_interrupt_note, std::strlen(g_interrupt_note));
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Upload progress: on a terminal a bar per file, redrawn in place as its bytes are written,
// with the rate and the time left; otherwise a plain line per file once the server took it.
class UploadProgress {
 public:
  explicit UploadProgress(bool terminal) : terminal_(terminal) {}
  ~UploadProgress() { finishLine(); }

  struct File {
    std::string label;
    size_t size = 0;
    size_t offset = 0;  // where its bytes begin in the request body
  };
  void BeginRequest(std::vector<File> files) {
    files_ = std::move(files);
    current_ = 0;
    start_ = std::chrono::steady_clock::now();
  }
  void Update(size_t body_done) {
    if (!terminal_) return;
    while (current_ < files_.size()) {
      const File& f = files_[current_];
      if (body_done < f.offset) return;
      size_t done = std::min(body_done - f.offset, f.size);
      draw(f, done);
      if (done < f.size) return;
      finishLine();
      ++current_;
    }
  }
  void EndRequest() {
    if (terminal_) return;
    for (const File& f : files_)
      std::fprintf(stderr, "uploaded %s (%s)\n", f.label.c_str(), mib(f.size).c_str());
  }

 private:
  void draw(const File& f, size_t done) {
    auto now = std::chrono::steady_clock::now();
    int percent = f.size == 0 ? 100 : static_cast<int>(done * 100 / f.size);
    if (drawn_ && percent == last_percent_ && done < f.size &&
        now - last_draw_ < std::chrono::milliseconds(200)) {
      return;
    }
    drawn_ = true;
    last_percent_ = percent;
    last_draw_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    size_t sent = f.offset + done;  // body bytes of this request so far
    double rate = seconds > 0.05 ? static_cast<double>(sent) / seconds : 0;
    constexpr int kWidth = 24;
    int filled = percent * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    char left[32] = "--:--";
    if (rate > 0) {
      long secs = static_cast<long>(static_cast<double>(f.size - done) / rate + 0.5);
      std::snprintf(left, sizeof left, "%ld:%02ld", secs / 60, secs % 60);
    }
    std::fprintf(stderr, "\r%s [%s] %3d%% %s of %s, %s/s, %s left\x1b[K", f.label.c_str(),
                 bar.c_str(), percent, mib(done).c_str(), mib(f.size).c_str(),
                 mib(static_cast<size_t>(rate)).c_str(), left);
    std::fflush(stderr);
  }
  void finishLine() {
    if (drawn_) std::fputs("\n", stderr);
    drawn_ = false;
  }

  bool terminal_;
  std::vector<File> files_;
  size_t current_ = 0;
  std::chrono::steady_clock::time_point start_, last_draw_;
  bool drawn_ = false;
  int last_percent_ = -1;
};

// The server's published papers, fetched once per run: file name to digest.
class PublishedIndex {
 public:
  explicit PublishedIndex(const Api& api) : api_(api) {}
  // The digest of a published paper, or nothing when the server does not list it; the
  // failure of the list request (a refusal, or the server out of reach) as it is.
  Result<std::optional<std::string>> Listed(const std::string& name) {
    if (!loaded_) {
      CRV_ASSIGN_OR_RETURN(json::Value list, api_.Json("GET", "/api/papers"));
      CRV_ASSIGN_OR_RETURN(auto papers, DecodePaperDigests(list));
      for (auto& [file, sha] : papers) digests_[file] = sha;
      loaded_ = true;
    }
    auto it = digests_.find(name);
    if (it == digests_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // The digest of a published paper; a refusal also when the server does not list it.
  Result<std::string> PaperDigest(const std::string& name) {
    CRV_ASSIGN_OR_RETURN(std::optional<std::string> listed, Listed(name));
    if (!listed) return Status::Refused("the server lists no published paper " + name);
    return *listed;
  }

 private:
  const Api& api_;
  bool loaded_ = false;
  std::map<std::string, std::string> digests_;
};

void printIssues(const std::vector<CheckIssue>& issues) {
  std::string out;
  for (const CheckIssue& e : issues) {
    out += e.code;
    if (!e.target.empty()) out += " " + e.target;
    out += ": " + e.message + "\n";
  }
  WriteOut(out);
}

// One run of crv publish.
class PublishRun {
 public:
  PublishRun(const Api& api, const Invocation& inv) : api_(api), inv_(inv), index_(api) {
    if (auto it = inv.values.find("output"); it != inv.values.end()) output_ = it->second;
  }

  int Run() {
    if (std::optional<int> end = readPaper()) return *end;
    if (std::optional<int> end = checkLocally()) return *end;
    if (std::optional<int> end = planLinks()) return *end;
    if (std::optional<int> end = reportAlreadyPublished()) return *end;
    if (std::optional<int> end = checkWithoutPublication()) return *end;
    if (std::optional<int> end = openPublication()) return *end;
    if (std::optional<int> end = uploadMissing()) return *end;
    return checkAndPublish();
  }

 private:
  // --- reading ---------------------------------------------------------------------------

  std::optional<int> readPaper() {
    std::error_code ec;
    const fs::path path = fs::absolute(inv_.args[0], ec);
    if (ec) return Fail(Status::Refused("cannot resolve " + inv_.args[0]));
    dir_ = path.parent_path().string();
    base_ = path.filename().string();
    Result<std::string> source = ReadLocalFile(path.string());
    if (!source.ok()) return Fail(source.status());
    source_ = std::move(source).value();
    Result<StateFile> state = LoadState(dir_);
    if (!state.ok()) return Fail(state.status());
    if (auto it = state->papers.find(base_); it != state->papers.end()) record_ = it->second;
    return std::nullopt;
  }

  // --- the local check ---------------------------------------------------------------------

  // The format, the local files and the citations of local papers, judged on this machine
  // before anything is sent; every finding is printed at its place.
  std::optional<int> checkLocally() {
    Result<LocalCheck> check = CheckLocalFormat(source_, dir_, LocalPaperFromState);
    if (!check.ok()) return Fail(check.status());
    if (check->issues.empty()) return std::nullopt;
    return reportLocal(*check);
  }

  int reportLocal(const LocalCheck& check) {
    std::string report = FormatLocalIssues(inv_.args[0], check);
    if (check.issues.empty()) {  // problems of the plan Lint did not place (none expected)
      for (const LinkIssue& i : check.plan.issues) {
        report += inv_.args[0] + ": " + i.code + " " + i.target + ": " + i.message + "\n";
      }
    }
    std::fputs(report.c_str(), stderr);
    const size_t count = check.issues.empty() ? check.plan.issues.size() : check.issues.size();
    return Fail(Status::Refused(inv_.args[0] + ": " + std::to_string(count) +
                                " issue(s) found; nothing was uploaded or prepared"));
  }

  // Resolves every link before anything is sent. A network failure while resolving ends
  // the run with its own status instead of being reported as a problem of the paper.
  std::optional<int> planLinks() {
    std::optional<Status> network;
    auto keepNetwork = [&network](const Status& s) {
      if (ExitStatusFor(s) == kExitNetwork && !network) network = s;
    };
    LinkResolvers resolvers;
    resolvers.published_digest = [&](const std::string& name) -> Result<std::string> {
      if (names::IsPaperName(name)) {
        Result<std::string> d = index_.PaperDigest(name);
        if (!d.ok()) keepNetwork(d.status());
        return d;
      }
      Result<HttpResponse> raw = api_.Send("GET", "/raw/" + text::EscapePathSegment(name));
      if (!raw.ok()) {
        keepNetwork(raw.status());
        return raw.status();
      }
      if (raw->status != 200) return Status::Refused("the server has no published file " + name);
      return crypto::Sha256Hex(raw->body);
    };
    resolvers.local_paper =
        [&](const std::string& path) -> Result<std::pair<std::string, std::string>> {
      fs::path p(path);
      CRV_ASSIGN_OR_RETURN(StateFile other, LoadState(p.parent_path().string()));
      auto it = other.papers.find(p.filename().string());
      const PublishedVersion* latest = it == other.papers.end() ? nullptr : it->second.Latest();
      if (latest == nullptr) {
        return Status::Refused("the cited paper has not been published with crv publish yet");
      }
      std::string name = BareName(latest->entry);
      Result<std::optional<std::string>> d = index_.Listed(name);
      if (!d.ok()) {
        keepNetwork(d.status());
        return d.status();
      }
      if (!*d)
        return Status::Refused("the cited paper was published as " + name +
                               ", which the server does not list");
      if (**d != latest->sha256) {
        return Status::Refused("the server's digest of " + name + " differs from the one recorded");
      }
      return std::make_pair(name, **d);
    };
    plan_ = PlanLinks(source_, dir_, resolvers);
    if (network) return Fail(*network);
    // A file too large to upload is a finding at each link to it.
    std::set<std::string> too_large;
    for (const LocalFile& f : plan_.files) {
      if (f.size + kPartOverhead + 4096 > paper::kMaxUploadBytes) too_large.insert(f.upload_name);
    }
    if (!too_large.empty()) {
      std::vector<LinkAction> kept;
      for (LinkAction& a : plan_.actions) {
        if (a.kind == LinkAction::Kind::kLocalFile && too_large.count(a.upload_name) > 0) {
          plan_.issues.push_back({"file_too_large", plan_.sites[a.site].value,
                                  "a file above 32 MiB cannot be uploaded"});
        } else {
          kept.push_back(std::move(a));
        }
      }
      plan_.actions = std::move(kept);
    }
    if (!plan_.issues.empty()) {
      LocalCheck check{source_, LintPlanned(source_, plan_), plan_};
      return reportLocal(check);
    }
    fingerprint_ = Fingerprint(source_, plan_);
    for (const LocalFile& f : plan_.files) linked_uploads_.insert(f.upload_name);
    return std::nullopt;
  }

  // --- already published ------------------------------------------------------------------

  std::optional<int> reportAlreadyPublished() {
    const PublishedVersion* same = AlreadyPublished(source_, plan_, fingerprint_, record_);
    if (same == nullptr) return std::nullopt;
    const std::string name = BareName(same->entry);
    // Only a list that lacks the paper means it is gone; a refused or failed request says
    // nothing about it, and publishing again then could publish it twice.
    Result<std::optional<std::string>> listed = index_.Listed(name);
    if (!listed.ok()) return Fail(listed.status());
    if (!*listed || **listed != same->sha256) {
      note("crv: " + name +
           " is recorded as published, but the server does not list it; "
           "publishing anew");
      return std::nullopt;
    }
    if (inv_.Switch("again")) {
      note("crv: these bytes are already published as " + name + "; publishing again (--again)");
      return std::nullopt;
    }
    if (inv_.json) {
      json::Writer w(json::Style::kCompact);
      w.BeginObject();
      w.Key("already_published").Bool(true);
      w.Key("entry").String(same->entry);
      w.Key("sha256").String(same->sha256);
      w.OptionalString("published_at", same->published_at);
      w.EndObject();
      WriteOut(std::move(w).Finish().value() + "\n");
    } else {
      WriteOut("already published as " + name + ": " + api_.config().server_url + "/" + name +
               "\n");
    }
    return kExitOk;
  }

  // --- the server's check before anything is prepared -----------------------------------

  // The server checks the paper with its local files under stand-in names, so a paper it
  // refuses is refused before a publication is prepared or a file uploaded. A dry run
  // without --stage ends here.
  std::optional<int> checkWithoutPublication() {
    const bool dry = inv_.dry_run && !inv_.Switch("stage");
    std::map<std::string, std::string> placeholders = PlaceholderNames(plan_);
    Result<std::string> rewritten = RewriteLinks(source_, plan_, placeholders);
    if (!rewritten.ok()) return Fail(Status::Refused(rewritten.message()));
    std::string raw;
    Result<CheckAnswer> check = serverCheck(*rewritten, "", &raw);
    if (!check.ok()) return Fail(check.status());
    std::vector<CheckIssue> issues;
    for (const CheckIssue& i : check->errors) {
      if (!IsPlaceholderIssue(i, placeholders)) issues.push_back(i);
    }
    if (!issues.empty()) {
      if (inv_.json) {
        WriteOut(raw);
      } else {
        printIssues(issues);
      }
      return Fail(Status::Refused(base_ + " is not valid; nothing was uploaded or prepared"));
    }
    if (!dry) return std::nullopt;
    if (inv_.json) {
      WriteOut(raw);
    } else {
      WriteOut("check passed; not published (--dry-run), nothing was uploaded\n");
    }
    if (!plan_.files.empty()) {
      note("crv: the server checks the " + std::to_string(plan_.files.size()) +
           " linked file(s) themselves only once they are staged; crv publish --dry-run --stage "
           "stages them in a publication");
    }
    return kExitOk;
  }

  // --- the publication -------------------------------------------------------------------

  std::optional<int> openPublication() {
    SessionLookup lookup;
    if (record_.open) {
      std::string raw;
      Result<json::Value> s =
          api_.Json("GET", "/api/publications/" + record_.open->publication_id, {}, {}, &raw);
      // A publication the server does not know is replaced; any other failure stops the
      // run, since preparing anew would give up a publication that may still be open.
      if (!s.ok() && s.status().code() != StatusCode::kNotFound) return Fail(s.status());
      if (s.ok()) {
        Result<SessionInfo> session = DecodeSession(*s);
        if (!session.ok()) return Fail(session.status());
        lookup.kind = SessionLookup::Kind::kFound;
        lookup.session = std::move(session).value();
      } else {
        lookup.kind = SessionLookup::Kind::kUnknown;
      }
    }
    ResumeDecision decision = DecideResume(record_.open, fingerprint_, linked_uploads_, lookup);
    if (!decision.note.empty()) note(decision.note);
    switch (decision.action) {
      case ResumeDecision::Action::kResume: {
        session_ = lookup.session;
        resumed_ = true;
        // What this run publishes in it, should the run end before it records the result.
        record_.open->fingerprint = fingerprint_;
        OpenPublication open = *record_.open;
        if (Status saved = UpdateRecord(dir_, base_, [&](PaperRecord& r) { r.open = open; });
            !saved.ok()) {
          return Fail(saved);
        }
        break;
      }
      case ResumeDecision::Action::kAdoptCommitted: {
        const PublishResult& result = *lookup.session.result;
        PublishedVersion version = versionOf(result, record_.open->fingerprint, lookup.session);
        if (Status saved = UpdateRecord(dir_, base_,
                                        [&](PaperRecord& r) {
                                          r.AddPublished(version);
                                          r.open.reset();
                                        });
            !saved.ok()) {
          return Fail(saved);
        }
        record_.AddPublished(version);
        record_.open.reset();
        // Its paper digest tells whether it is this paper, whatever the fingerprint said.
        if (std::optional<int> end = reportAlreadyPublished()) return end;
        if (std::optional<int> end = prepare()) return end;
        break;
      }
      case ResumeDecision::Action::kPrepare:
        if (std::optional<int> end = prepare()) return end;
        break;
    }
    return std::nullopt;
  }

  std::optional<int> prepare() {
    Result<json::Value> s = api_.Json("POST", "/api/publications", "application/json", "{}");
    if (!s.ok()) return Fail(s.status());
    Result<SessionInfo> session = DecodeSession(*s);
    if (!session.ok()) return Fail(session.status());
    session_ = std::move(session).value();
    resumed_ = false;
    OpenPublication open{session_.id, session_.prefix, todayBeijing(), fingerprint_};
    record_.open = open;
    if (Status saved = UpdateRecord(dir_, base_, [&](PaperRecord& r) { r.open = open; });
        !saved.ok()) {
      return Fail(saved);
    }
    return std::nullopt;
  }

  PublishedVersion versionOf(const PublishResult& result, const std::string& fingerprint,
                             const SessionInfo& session) const {
    PublishedVersion v;
    v.entry = "/crv/" + result.entry;
    v.sha256 = result.sha256;
    v.published_at = result.published_at;
    v.fingerprint = fingerprint;
    v.publication_id = session.id;
    for (const StagedFile& f : session.attachments) v.attachments[f.sha256] = "/crv/" + f.name;
    return v;
  }

  // --- uploads ---------------------------------------------------------------------------

  std::string label(const LocalFile& f) const {
    std::error_code ec;
    fs::path rel = fs::relative(f.path, dir_, ec);
    return ec ? f.path : rel.string();
  }

  void describeProgress(size_t files_done, size_t bytes_done) {
    if (files_done == 0 && !resumed_) {
      setInterruptNote("publication " + session_.id + " was prepared, nothing uploaded yet; " +
                       "running the same command resumes it");
      return;
    }
    setInterruptNote(std::to_string(files_done) + " of " + std::to_string(missing_.size()) +
                     " file(s) to upload were uploaded (" + mib(bytes_done) + ") to publication " +
                     session_.id + "; running the same command resumes it");
  }

  std::optional<int> uploadMissing() {
    Status uploaded = uploadTo();
    if (uploaded.ok()) return std::nullopt;
    // A resumed publication that cannot take the files (a partly written staged file from
    // a stopped server, or one that expired or was published meanwhile) is left behind.
    const StatusCode code = uploaded.code();
    if (resumed_ && (code == StatusCode::kConflict || code == StatusCode::kInternal)) {
      note("crv: publication " + session_.id + " cannot take the upload (" + uploaded.message() +
           "); continuing in a new publication");
      if (std::optional<int> end = prepare()) return end;
      uploaded = uploadTo();
      if (uploaded.ok()) return std::nullopt;
    }
    if (ExitStatusFor(uploaded) == kExitNetwork) {
      std::fprintf(stderr, "crv: %s\ncrv: interrupted; %s\n", uploaded.message().c_str(),
                   g_interrupt_note);
      return kExitNetwork;
    }
    return Fail(uploaded);
  }

  // Uploads what the session does not hold yet, in requests within the server's limits.
  Status uploadTo() {
    std::set<std::string> staged;
    for (const StagedFile& f : session_.attachments) staged.insert(f.upload_name);
    missing_.clear();
    size_t missing_bytes = 0;
    for (const LocalFile& f : plan_.files) {
      if (staged.count(f.upload_name) == 0 &&
          std::none_of(missing_.begin(), missing_.end(),
                       [&f](const LocalFile* m) { return m->upload_name == f.upload_name; })) {
        missing_.push_back(&f);
        missing_bytes += f.size;
      }
    }
    if (!plan_.files.empty()) {
      std::fprintf(stderr, "%zu linked file(s), %zu to upload (%s)\n", plan_.files.size(),
                   missing_.size(), mib(missing_bytes).c_str());
    }
    UploadProgress progress(::isatty(2) == 1);
    size_t files_done = 0, bytes_done = 0;
    describeProgress(0, 0);
    for (size_t i = 0; i < missing_.size();) {
      std::vector<std::string> bytes;
      std::vector<const LocalFile*> batch;
      size_t batch_size = 4096;
      while (i < missing_.size() && batch.size() < kMaxFilesPerRequest &&
             (batch.empty() ||
              batch_size + missing_[i]->size + kPartOverhead <= paper::kMaxUploadBytes)) {
        CRV_ASSIGN_OR_RETURN(std::string data, ReadLocalFile(missing_[i]->path));
        if (crypto::Sha256Hex(data) != missing_[i]->sha256) {
          return Status::Refused(missing_[i]->path +
                                 " changed while publishing; run crv publish again");
        }
        batch_size += data.size() + kPartOverhead;
        bytes.push_back(std::move(data));
        batch.push_back(missing_[i]);
        ++i;
      }
      std::vector<FilePart> parts;
      for (size_t k = 0; k < batch.size(); ++k) parts.push_back({batch[k]->upload_name, bytes[k]});
      std::string content_type;
      std::vector<size_t> offsets;
      std::string body = MultipartBody("files", parts, &content_type, &offsets);
      std::vector<UploadProgress::File> shown;
      for (size_t k = 0; k < batch.size(); ++k)
        shown.push_back({label(*batch[k]), batch[k]->size, offsets[k]});
      progress.BeginRequest(std::move(shown));
      CRV_ASSIGN_OR_RETURN(json::Value answer,
                           api_.Json("POST", "/api/publications/" + session_.id + "/attachments",
                                     content_type, std::move(body), nullptr,
                                     [&progress](size_t done, size_t) { progress.Update(done); }));
      CRV_ASSIGN_OR_RETURN(std::vector<StagedFile> added, DecodeStaged(answer));
      for (StagedFile& f : added) {
        if (staged.insert(f.upload_name).second) session_.attachments.push_back(std::move(f));
      }
      progress.EndRequest();
      files_done += batch.size();
      for (const LocalFile* f : batch) bytes_done += f->size;
      describeProgress(files_done, bytes_done);
    }
    return Status::OK();
  }

  // --- check and publish -----------------------------------------------------------------

  Result<CheckAnswer> serverCheck(const std::string& paper, const std::string& publication,
                                  std::string* raw) {
    std::string content_type;
    std::string body =
        MultipartBody("paper", {{crypto::Sha256Hex(paper) + ".html", paper}}, &content_type);
    std::string target = "/api/papers/check";
    if (!publication.empty()) target += "?publication_id=" + publication;
    CRV_ASSIGN_OR_RETURN(json::Value answer,
                         api_.Json("POST", target, content_type, std::move(body), raw));
    return DecodeCheck(answer);
  }

  int checkAndPublish() {
    std::map<std::string, std::string> staged;
    for (const StagedFile& f : session_.attachments) staged[f.upload_name] = f.name;
    Result<std::string> rewritten = RewriteLinks(source_, plan_, staged);
    if (!rewritten.ok()) return Fail(Status::Refused(rewritten.message()));
    if (!output_.empty()) {
      if (output_ == "-") {
        WriteOut(*rewritten);
      } else if (Status written = WriteFileAtomic(output_, *rewritten); !written.ok()) {
        return Fail(written);
      }
    }

    std::string check_raw;
    Result<CheckAnswer> check = serverCheck(*rewritten, session_.id, &check_raw);
    if (!check.ok()) return Fail(check.status());
    if (!check->valid) {
      if (inv_.json) {
        WriteOut(check_raw);
      } else {
        printIssues(check->errors);
      }
      return Fail(
          Status::Refused(base_ + " is not valid; not published (publication " + session_.id +
                          " stays open until Beijing midnight and is resumed by the next run)"));
    }
    if (inv_.dry_run) {
      if (inv_.json) {
        if (output_ != "-") WriteOut(check_raw);
      } else {
        say("check passed; not published (--dry-run); the linked files are staged in publication " +
            session_.id + "\n");
      }
      return kExitOk;
    }

    std::string content_type;
    std::string body = MultipartBody(
        "paper", {{crypto::Sha256Hex(*rewritten) + ".html", *rewritten}}, &content_type);
    std::string raw;
    Result<json::Value> answer = api_.Json("POST", "/api/publications/" + session_.id + "/paper",
                                           content_type, std::move(body), &raw);
    if (!answer.ok()) return Fail(answer.status());
    Result<PublishResult> result = DecodePublishResult(*answer);
    if (!result.ok()) {
      return Fail(Status::Refused(result.message() + "; crv status " + session_.id +
                                  " tells whether it was published"));
    }
    PublishedVersion version = versionOf(*result, fingerprint_, session_);
    Status saved = UpdateRecord(dir_, base_, [&](PaperRecord& r) {
      r.AddPublished(version);
      r.open.reset();
    });
    printResult(*result, raw);
    return saved.ok() ? kExitOk : Fail(saved);  // published all the same; said where above
  }

  // Text for the author: standard output, or standard error when the paper goes there.
  void say(const std::string& text) {
    if (output_ == "-") {
      std::fputs(text.c_str(), stderr);
    } else {
      WriteOut(text);
    }
  }

  void printResult(const PublishResult& result, const std::string& raw) {
    if (inv_.json) {
      if (output_ != "-") WriteOut(raw);
      return;
    }
    std::string out = "published: " + api_.config().server_url + "/" + result.entry + "\n";
    out += "sha256: " + result.sha256 + "\n";
    out += "published_at: " + result.published_at + "\n";
    out += "files:\n";
    for (const std::string& f : result.created) out += "  " + f + "\n";
    say(out);
  }

  const Api& api_;
  const Invocation& inv_;
  PublishedIndex index_;
  std::string output_;
  std::string dir_, base_, source_;
  PaperRecord record_;
  LinkPlan plan_;
  std::string fingerprint_;
  std::set<std::string> linked_uploads_;
  SessionInfo session_;
  bool resumed_ = false;
  std::vector<const LocalFile*> missing_;
};

}  // namespace

int CmdPublish(const Api& api, const Invocation& inv) {
  setInterruptNote("nothing was uploaded or published");
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return PublishRun(api, inv).Run();
}

}  // namespace crv::client
