// crv publish: prepare (or resume) a publication, upload the files the paper links to,
// rewrite its links, check it against the session and publish it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <re2/re2.h>
#include <sstream>

#include "cmd/crv/answers.h"
#include "cmd/crv/commands.h"
#include "cmd/crv/local_files.h"
#include "cmd/crv/links.h"
#include "cmd/crv/state.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/text/text.h"
#include "internal/platform/timefmt/timefmt.h"

namespace crv::client {
namespace {

namespace fs = std::filesystem;

// The server takes at most 32 MiB per request (all files together) and 256 files.
constexpr size_t kRequestLimit = 32u << 20;
constexpr size_t kPartOverhead = 512;  // multipart headers per file, generously
constexpr size_t kMaxFilesPerRequest = 256;
// Uploads larger than this show a progress bar on a terminal.
constexpr size_t kProgressThreshold = 4u << 20;

std::string mib(size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return buf;
}

// Shows upload progress: a bar redrawn in place on a terminal, otherwise nothing until the
// caller's plain lines.
class ProgressBar {
 public:
  ProgressBar(size_t total, bool terminal) : total_(total), on_(terminal && total > kProgressThreshold) {}
  ~ProgressBar() {
    if (on_ && drawn_) std::fputs("\n", stderr);
  }
  void Update(size_t done) {
    if (!on_) return;
    int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    if (drawn_ && percent == last_) return;
    last_ = percent;
    drawn_ = true;
    constexpr int kWidth = 30;
    int filled = percent * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\ruploading [%s] %3d%% %s of %s", bar.c_str(), percent,
                 mib(std::min(done, total_)).c_str(), mib(total_).c_str());
    std::fflush(stderr);
  }

 private:
  size_t total_;
  bool on_;
  bool drawn_ = false;
  int last_ = -1;
};

// The server's published papers, fetched once per run: file name to digest.
class PublishedIndex {
 public:
  explicit PublishedIndex(const Api& api) : api_(api) {}
  // The digest of a published paper, or nothing when the server does not list it; the
  // failure of the list request (a refusal, or the server out of reach) as it is.
  Result<std::optional<std::string>> Listed(const std::string& name) {
    if (!loaded_) {
      Result<json::Value> list = api_.Json("GET", "/api/papers");
      if (!list.ok()) return list.status();
      for (const json::Value& p : Arr(*list, "papers")) {
        digests_[BareName(Str(p, "file"))] = Str(p, "sha256");
      }
      loaded_ = true;
    }
    auto it = digests_.find(name);
    if (it == digests_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // The digest of a published paper; a refusal also when the server does not list it.
  Result<std::string> PaperDigest(const std::string& name) {
    Result<std::optional<std::string>> listed = Listed(name);
    if (!listed.ok()) return listed.status();
    if (!*listed) return Refusal("the server lists no published paper " + name);
    return **listed;
  }

 private:
  const Api& api_;
  bool loaded_ = false;
  std::map<std::string, std::string> digests_;
};

std::string todayBeijing() { return timefmt::IsoDate(timefmt::BeijingDate(timefmt::Now())); }

struct Session {
  std::string id;
  std::string prefix;
  std::string state;
  std::map<std::string, std::string> staged;  // upload name -> published name
  std::optional<json::Value> result;
};

Session readSession(const json::Value& v) {
  Session s;
  s.id = Str(v, "id");
  s.prefix = Str(v, "prefix");
  s.state = Str(v, "state");
  for (const json::Value& a : Arr(v, "attachments")) {
    s.staged[Str(a, "upload_name")] = BareName(Str(a, "file"));
  }
  if (const json::Value* r = v.Find("result"); r != nullptr && r->is_object()) s.result = *r;
  return s;
}

void printResult(const Api& api, const json::Value& result, const std::string& raw, bool json_out,
                 const char* headline) {
  if (json_out) {
    WriteOut(raw);
    return;
  }
  std::string out = std::string(headline) + ": " + api.config().server_url + "/" +
                    BareName(Str(result, "entry")) + "\n";
  out += "sha256: " + Str(result, "sha256") + "\n";
  out += "published_at: " + Str(result, "published_at") + "\n";
  out += "files:\n";
  for (const json::Value& f : Arr(result, "created")) out += "  " + std::string(f.StringOr("")) + "\n";
  WriteOut(out);
}

std::string compactJson(const json::Value& v) {
  Result<std::string> s = json::Serialize(v, json::Style::kCompact);
  return s.ok() ? *s + "\n" : "{}\n";
}

}  // namespace

int CmdPublish(const Api& api, const Invocation& inv) {
  std::error_code ec;
  const fs::path paper_path = fs::absolute(inv.args[0], ec);
  if (ec) return Fail(Refusal("cannot resolve " + inv.args[0]));
  const std::string dir = paper_path.parent_path().string();
  const std::string base = paper_path.filename().string();
  Result<std::string> source = ReadLocalFile(paper_path.string());
  if (!source.ok()) return Fail(source.status());

  Result<StateFile> state = LoadState(dir);
  if (!state.ok()) return Fail(state.status());
  PaperRecord record;
  if (auto it = state->papers.find(base); it != state->papers.end()) record = it->second;

  // Resolve every link before anything is sent. A network failure while resolving ends the
  // run with its own status instead of being reported as a problem of the paper.
  PublishedIndex index(api);
  std::optional<Status> network;
  LinkResolvers resolvers;
  resolvers.published_digest = [&](const std::string& name) -> Result<std::string> {
    if (IsPaperName(name)) {
      Result<std::string> d = index.PaperDigest(name);
      if (!d.ok() && ExitStatusFor(d.status()) == kExitNetwork && !network) network = d.status();
      return d;
    }
    Result<HttpResponse> raw = api.Send("GET", "/raw/" + text::EscapePathSegment(name));
    if (!raw.ok()) {
      if (!network) network = raw.status();
      return raw.status();
    }
    if (raw->status != 200) return Refusal("the server has no published file " + name);
    return crypto::Sha256Hex(raw->body);
  };
  resolvers.local_paper = [&](const std::string& path) -> Result<std::pair<std::string, std::string>> {
    fs::path p(path);
    Result<StateFile> other = LoadState(p.parent_path().string());
    if (!other.ok()) return other.status();
    auto it = other->papers.find(p.filename().string());
    if (it == other->papers.end() || it->second.entry.empty()) {
      return Refusal("the cited paper has not been published with crv publish yet");
    }
    std::string name = BareName(it->second.entry);
    Result<std::string> d = index.PaperDigest(name);
    if (!d.ok()) {
      if (ExitStatusFor(d.status()) == kExitNetwork && !network) network = d.status();
      return Refusal("the cited paper was published as " + name +
                     ", which the server does not list");
    }
    if (*d != it->second.sha256) {
      return Refusal("the server's digest of " + name + " differs from the one recorded");
    }
    return std::make_pair(name, *d);
  };
  LinkPlan plan = PlanLinks(*source, dir, resolvers);
  if (network) return Fail(*network);
  for (const LocalFile& f : plan.files) {
    if (f.size + kPartOverhead + 4096 > kRequestLimit) {
      plan.issues.push_back({"file_too_large", f.path, "a file above 32 MiB cannot be uploaded"});
    }
  }
  if (!plan.issues.empty()) {
    std::string out;
    for (const LinkIssue& i : plan.issues) out += i.code + " " + i.target + ": " + i.message + "\n";
    WriteOut(out);
    return Fail(Refusal(base + ": " + std::to_string(plan.issues.size()) +
                        " link problem(s); nothing was uploaded or published"));
  }

  // Everything the published paper depends on: the author's bytes and what each link
  // resolves to.
  std::string inputs = "crv publish 1\n" + crypto::Sha256Hex(*source) + "\n";
  for (const LinkAction& a : plan.actions) {
    inputs += std::to_string(a.site) + " " + a.upload_name + " " + a.name + " " + a.sha256 + " " +
              a.fragment + "\n";
  }
  const std::string fingerprint = crypto::Sha256Hex(inputs);

  if (!record.entry.empty() && record.fingerprint == fingerprint) {
    // Only a list that lacks the paper means it is gone; a refused or failed request says
    // nothing about it, and publishing again then could publish it twice.
    Result<std::optional<std::string>> d = index.Listed(BareName(record.entry));
    if (!d.ok()) return Fail(d.status());
    if (*d && **d == record.sha256) {
      if (inv.json) {
        Result<json::Value> s = api.Json("GET", "/api/publications/" + record.publication_id);
        if (s.ok() && s->Find("result") != nullptr) {
          WriteOut(compactJson(*s->Find("result")));
          return kExitOk;
        }
      }
      WriteOut("already published: " + api.config().server_url + "/" + BareName(record.entry) +
               "\n");
      return kExitOk;
    }
    // The server no longer lists it (another server, or a reset instance): publish anew.
    record = PaperRecord{};
  }

  // Resume the recorded publication when the server still holds it open.
  std::optional<Session> session;
  if (!record.publication_id.empty() && (record.entry.empty() || record.fingerprint != fingerprint)) {
    std::string raw;
    Result<json::Value> s = api.Json("GET", "/api/publications/" + record.publication_id, {}, {}, &raw);
    // A publication the server does not know is replaced; any other failure stops the run,
    // since preparing anew would give up a publication that may still be open.
    if (!s.ok() && s.status().http_status() != 404) return Fail(s.status());
    if (s.ok()) {
      Session found = readSession(*s);
      if (found.state == "ready") {
        session = std::move(found);
        std::fprintf(stderr, "resuming publication %s (prefix %s)\n", session->id.c_str(),
                     session->prefix.c_str());
      } else if (found.state == "committed" && found.result) {
        // Published earlier, but the run ended before the record was written.
        record.entry = Str(*found.result, "entry");
        record.sha256 = Str(*found.result, "sha256");
        record.published_at = Str(*found.result, "published_at");
        if (record.fingerprint == fingerprint) {
          Status saved = SaveRecord(dir, base, record);
          if (!saved.ok()) return Fail(saved);
          printResult(api, *found.result, compactJson(*found.result), inv.json, "already published");
          return kExitOk;
        }
        // The paper changed since: keep the record of what was published, start anew.
      }
    }
  }
  if (!session) {
    std::string raw;
    Result<json::Value> s = api.Json("POST", "/api/publications", "application/json", "{}", &raw);
    if (!s.ok()) return Fail(s.status());
    session = readSession(*s);
    record.publication_id = session->id;
    record.prefix = session->prefix;
    record.prepared_on = todayBeijing();
    record.entry.clear();
    record.sha256.clear();
    record.published_at.clear();
  }
  record.fingerprint = fingerprint;
  Status saved = SaveRecord(dir, base, record);
  if (!saved.ok()) return Fail(saved);

  // Upload what the session does not hold yet, in requests within the server's limits.
  std::vector<const LocalFile*> missing;
  size_t missing_bytes = 0;
  for (const LocalFile& f : plan.files) {
    if (session->staged.count(f.upload_name) == 0) {
      missing.push_back(&f);
      missing_bytes += f.size;
    }
  }
  if (!plan.files.empty()) {
    std::fprintf(stderr, "%zu linked file(s), %zu to upload (%s)\n", plan.files.size(),
                 missing.size(), mib(missing_bytes).c_str());
  }
  ProgressBar bar(missing_bytes, ::isatty(2) == 1);
  size_t sent_before = 0;
  for (size_t i = 0; i < missing.size();) {
    std::vector<std::string> bytes;
    std::vector<const LocalFile*> batch;
    size_t batch_size = 4096;
    while (i < missing.size() && batch.size() < kMaxFilesPerRequest &&
           (batch.empty() || batch_size + missing[i]->size + kPartOverhead <= kRequestLimit)) {
      Result<std::string> data = ReadLocalFile(missing[i]->path);
      if (!data.ok()) return Fail(data.status());
      if (crypto::Sha256Hex(*data) != missing[i]->sha256) {
        return Fail(Refusal(missing[i]->path + " changed while publishing; run crv publish again"));
      }
      batch_size += data->size() + kPartOverhead;
      bytes.push_back(std::move(data).value());
      batch.push_back(missing[i]);
      ++i;
    }
    std::vector<FilePart> parts;
    size_t batch_bytes = 0;
    for (size_t k = 0; k < batch.size(); ++k) {
      parts.push_back({batch[k]->upload_name, bytes[k]});
      batch_bytes += bytes[k].size();
    }
    std::string content_type;
    std::string body = MultipartBody("files", parts, &content_type);
    const size_t body_size = body.size();
    Progress progress = [&](size_t done, size_t) {
      // Body bytes map onto file bytes closely enough for a progress display.
      bar.Update(sent_before + std::min(batch_bytes, done * batch_bytes / std::max<size_t>(body_size, 1)));
    };
    Result<json::Value> answer = api.Json("POST", "/api/publications/" + session->id + "/attachments",
                                          content_type, std::move(body), nullptr, progress);
    if (!answer.ok()) return Fail(answer.status());
    for (const json::Value& a : Arr(*answer, "attachments")) {
      session->staged[Str(a, "upload_name")] = BareName(Str(a, "file"));
    }
    sent_before += batch_bytes;
    if (::isatty(2) != 1 || missing_bytes <= kProgressThreshold) {
      std::fprintf(stderr, "uploaded %zu file(s), %s of %s\n", batch.size(), mib(sent_before).c_str(),
                   mib(missing_bytes).c_str());
    }
  }

  Result<std::string> rewritten = RewriteLinks(*source, plan, session->staged);
  if (!rewritten.ok()) return Fail(Refusal(rewritten.message()));
  if (auto it = inv.values.find("output"); it != inv.values.end()) {
    Status written = WriteFileAtomic(it->second, *rewritten);
    if (!written.ok()) return Fail(written);
  }

  const std::string upload_name = crypto::Sha256Hex(*rewritten) + ".html";
  std::string content_type;
  std::string body = MultipartBody("paper", {{upload_name, *rewritten}}, &content_type);
  std::string check_raw;
  Result<json::Value> check = api.Json("POST", "/api/papers/check?publication_id=" + session->id,
                                       content_type, body, &check_raw);
  if (!check.ok()) return Fail(check.status());
  const json::Value* valid = check->Find("valid");
  if (valid == nullptr || !valid->is_bool() || !valid->as_bool()) {
    if (inv.json) {
      WriteOut(check_raw);
    } else {
      PrintIssues(*check);
    }
    return Fail(Refusal(base + " is not valid; not published (publication " + session->id +
                        " stays open until Beijing midnight and is resumed by the next run)"));
  }
  if (inv.dry_run) {
    if (inv.json) {
      WriteOut(check_raw);
    } else {
      WriteOut("check passed; not published (--dry-run), publication " + session->id + "\n");
    }
    return kExitOk;
  }

  std::string raw;
  Result<json::Value> result =
      api.Json("POST", "/api/publications/" + session->id + "/paper", content_type, std::move(body), &raw);
  if (!result.ok()) return Fail(result.status());
  if (!IsPaperName(BareName(Str(*result, "entry")))) {
    return Fail(Refusal("the server's answer to the publication names no published paper; "
                        "crv status " + session->id + " tells whether it was published"));
  }
  record.entry = Str(*result, "entry");
  record.sha256 = Str(*result, "sha256");
  record.published_at = Str(*result, "published_at");
  saved = SaveRecord(dir, base, record);
  if (!saved.ok()) {
    // Published all the same: say so, and where.
    printResult(api, *result, raw, inv.json, "published");
    return Fail(saved);
  }
  printResult(api, *result, raw, inv.json, "published");
  return kExitOk;
}

}  // namespace crv::client
