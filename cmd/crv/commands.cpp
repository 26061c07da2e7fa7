// The reading commands and check.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/crv/answers.h"
#include "cmd/crv/commands.h"
#include "cmd/crv/links.h"
#include "cmd/crv/local_check.h"
#include "cmd/crv/local_files.h"
#include "cmd/crv/state.h"
#include "cmd/crv/table.h"
#include "internal/paper/names/names.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/text/text.h"

namespace crv::client {
namespace {

// "2026-12-15T10:04:05.123+08:00" to "2026-12-15 10:04".
std::string shortTime(const std::string& t) {
  // The first 16 characters reach to the minutes, and index 10 is the "T". Shorter text, such as
  // an empty field, is returned unchanged. The offset is cut off without converting the time.
  if (t.size() < 16) return t;
  std::string out = t.substr(0, 16);
  out[10] = ' ';
  return out;
}

// Shared by list and search, so the entries of both answers must carry the same field names.
void printPapers(const json::Array& papers) {
  if (papers.empty()) {
    WriteOut("(no papers)\n");
    return;
  }
  std::vector<std::vector<std::string>> rows = {{"NAME", "TYPE", "SUBJECT", "PUBLISHED", "TITLE"}};
  for (const json::Value& p : papers) {
    rows.push_back({BareName(Str(p, "file")), Str(p, "type"), Str(p, "subject"),
                    shortTime(Str(p, "published_at")), Str(p, "title")});
  }
  WriteOut(FormatTable(rows));
}

}  // namespace

// Tries the readings of arg in order: address, server path, published name, then local file. Only
// the first two rewrite path; arg stays as typed for the file lookup and the messages.
Result<std::string> PublishedNameOf(const std::string& arg) {
  std::string path = arg;
  if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) {
    // The search starts behind the "//" of the scheme, so it finds the slash that begins the path.
    // An address with a host alone gives an empty path. Query and fragment are then cut, so
    // "/crv/250101-001-abcdef.html?v=2#s1" loses everything from the "?".
    size_t slash = path.find('/', path.find("//") + 2);
    path = slash == std::string::npos ? "" : path.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
  }
  if (!path.empty() && path.front() == '/') {
    // The bare "/" must come last because it matches every absolute path; placed first it would
    // leave "crv/" in front of the name. One prefix at most is removed.
    for (const char* prefix : {"/crv/", "/raw/", "/"}) {
      if (path.rfind(prefix, 0) == 0) {
        path = path.substr(std::string_view(prefix).size());
        break;
      }
    }
    // Text that cannot be unescaped is kept as it is and left to the name test below.
    Result<std::string> decoded = text::UnescapePath(path);
    if (decoded.ok()) path = *decoded;
  }
  if (names::IsPublishedName(path)) return path;
  std::error_code ec;
  // Tests arg and not path, since an absolute local path has already lost its leading slash above.
  if (std::filesystem::is_regular_file(arg, ec)) {
    // Made absolute so that a plain "paper.html" has a parent directory, which is where the state
    // file is looked up.
    std::filesystem::path local = std::filesystem::absolute(arg, ec);
    Result<StateFile> state = LoadState(local.parent_path().string());
    if (!state.ok()) return state.status();
    auto it = state->papers.find(local.filename().string());
    // A file missing from the state and one recorded without a version both end in the same
    // refusal.
    const PublishedVersion* latest = it == state->papers.end() ? nullptr : it->second.Latest();
    if (latest == nullptr) {
      return Status::Refused(arg + " has not been published with crv publish (its directory's " +
                             kStateFileName + " has no record of it)");
    }
    return BareName(latest->entry);
  }
  return Status::Refused(arg +
                         " is neither a published name, a /crv/ path or address of one, "
                         "nor a local paper published with crv publish");
}

// Writes by length, so downloaded bytes with embedded zeros pass through whole. The flush keeps
// this output ahead of anything printed to stderr afterwards.
void WriteOut(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void PrintIssues(const json::Value& answer) {
  std::string out;
  // One line per error, "code target: message", with the target left out when it is empty.
  for (const json::Value& e : Arr(answer, "errors")) {
    out += Str(e, "code");
    if (std::string target = Str(e, "target"); !target.empty()) out += " " + target;
    out += ": " + Str(e, "message") + "\n";
  }
  WriteOut(out);
}

int CmdCheck(const Api& api, const Invocation& inv) {
  // A negative result means the file still has to be checked here; zero or more is a finished exit
  // code. With --publication, CheckAuthorFile is not called at all.
  if (int rc = inv.values.contains("publication") ? -1 : CheckAuthorFile(api, inv.args[0]); rc >= 0)
    return rc;
  Result<std::string> paper = ReadLocalFile(inv.args[0]);
  if (!paper.ok()) return Fail(paper.status());
  std::string target = "/api/papers/check";
  if (auto it = inv.values.find("publication"); it != inv.values.end()) {
    target += "?publication_id=" + QueryEscape(it->second);
  }
  std::string content_type;
  // The paper is sent under its own digest as file name, not its local name. This call also fills
  // content_type, so it must come before the request.
  std::string body =
      MultipartBody("paper", {{crypto::Sha256Hex(*paper) + ".html", *paper}}, &content_type);
  std::string raw;
  Result<json::Value> answer = api.Json("POST", target, content_type, std::move(body), &raw);
  if (!answer.ok()) return Fail(answer.status());
  const json::Value* valid = answer->Find("valid");
  // A missing or non-boolean "valid" counts as not valid.
  bool ok = valid != nullptr && valid->is_bool() && valid->as_bool();
  // The JSON form passes the server's answer on unchanged; the exit code still tells whether the
  // paper is valid.
  if (inv.json) {
    WriteOut(raw);
  } else if (ok) {
    WriteOut("valid: " + std::to_string(Arr(*answer, "citations").size()) + " citations, sha256 " +
             Str(*answer, "sha256") + "\n");
  } else {
    PrintIssues(*answer);
    // The file is sent as written, so links to local files are still in it and may explain the
    // errors. The hint goes to stderr to keep stdout to the issues.
    size_t local = 0;
    for (const LinkSite& site : FindLinks(*paper)) local += IsLocalLink(site.value) ? 1 : 0;
    if (local > 0) {
      std::fprintf(stderr,
                   "crv: %zu link(s) name local files, which only publishing turns into "
                   "published names; crv publish --dry-run checks the rewritten paper\n",
                   local);
    }
  }
  return ok ? kExitOk : kExitRefused;
}

int CmdStatus(const Api& api, const Invocation& inv) {
  std::string raw;
  Result<json::Value> s =
      api.Json("GET", "/api/publications/" + text::EscapePathSegment(inv.args[0]), {}, {}, &raw);
  if (!s.ok()) return Fail(s.status());
  if (inv.json) {
    WriteOut(raw);
    return kExitOk;
  }
  // Two columns, label and value, without a header row.
  std::vector<std::vector<std::string>> rows = {
      {"id", Str(*s, "id")},
      {"prefix", Str(*s, "prefix")},
      {"state", Str(*s, "state")},
      {"expires_at", Str(*s, "expires_at")},
  };
  for (const json::Value& a : Arr(*s, "attachments")) {
    // File and upload name share one cell because the table has two columns.
    rows.push_back({"attachment", Str(a, "file") + "  " + Str(a, "upload_name")});
  }
  // An absent or null result adds no rows.
  if (const json::Value* r = s->Find("result"); r != nullptr && r->is_object()) {
    rows.push_back({"entry", Str(*r, "entry")});
    rows.push_back({"sha256", Str(*r, "sha256")});
    rows.push_back({"published_at", Str(*r, "published_at")});
  }
  WriteOut(FormatTable(rows));
  return kExitOk;
}

int CmdList(const Api& api, const Invocation& inv) {
  std::string query;
  // The first option given starts the query with "?", later ones add "&": type paper and cadence
  // weekly give "?type=paper&cadence=weekly". The order is that of this list, not of the command
  // line.
  for (const char* key : {"type", "subject", "cadence"}) {
    auto it = inv.values.find(key);
    if (it == inv.values.end()) continue;
    query += query.empty() ? '?' : '&';
    query += key;
    query += '=';
    query += QueryEscape(it->second);
  }
  std::string raw;
  Result<json::Value> list = api.Json("GET", "/api/papers" + query, {}, {}, &raw);
  if (!list.ok()) return Fail(list.status());
  if (inv.json) {
    WriteOut(raw);
  } else {
    printPapers(Arr(*list, "papers"));
  }
  return kExitOk;
}

// The parser has already refused an empty query, so args[0] exists and holds text.
int CmdSearch(const Api& api, const Invocation& inv) {
  std::string raw;
  Result<json::Value> found =
      api.Json("GET", "/api/search?q=" + QueryEscape(inv.args[0]), {}, {}, &raw);
  if (!found.ok()) return Fail(found.status());
  if (inv.json) {
    WriteOut(raw);
  } else {
    printPapers(Arr(*found, "matches"));
  }
  return kExitOk;
}

int CmdSubjects(const Api& api, const Invocation& inv) {
  std::string raw;
  Result<json::Value> subjects = api.Json("GET", "/api/subjects", {}, {}, &raw);
  if (!subjects.ok()) return Fail(subjects.status());
  if (inv.json) {
    WriteOut(raw);
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows = {{"SUBJECT", "PAPERS"}};
  for (const json::Value& s : Arr(*subjects, "subjects")) {
    const json::Value* count = s.Find("count");
    // A count that is missing or not an integer is shown as "?" rather than as zero.
    std::optional<int64_t> n = count != nullptr ? count->AsInt() : std::nullopt;
    rows.push_back({Str(s, "subject"), n ? std::to_string(*n) : "?"});
  }
  // The header is always there, so one row means there was nothing to list.
  WriteOut(rows.size() == 1 ? "(no subjects)\n" : FormatTable(rows));
  return kExitOk;
}

int CmdBacklinks(const Api& api, const Invocation& inv) {
  // Accepts a local paper too, which stands for its latest published version.
  Result<std::string> name = PublishedNameOf(inv.args[0]);
  if (!name.ok()) return Fail(name.status());
  std::string target = "/api/papers/" + text::EscapePathSegment(*name) + "/backlinks";
  if (auto it = inv.values.find("strength"); it != inv.values.end()) {
    target += "?strength=" + QueryEscape(it->second);
  }
  std::string raw;
  Result<json::Value> links = api.Json("GET", target, {}, {}, &raw);
  if (!links.ok()) return Fail(links.status());
  if (inv.json) {
    WriteOut(raw);
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows = {
      {"STRENGTH", "SOURCE", "SECTION", "FRAGMENT", "SOURCE TITLE"}};
  for (const json::Value& c : Arr(*links, "citations")) {
    std::string fragment = Str(c, "fragment");
    // The "-" marks a citation of the whole paper, so the column is not left blank.
    rows.push_back({Str(c, "strength"), BareName(Str(c, "source")), Str(c, "section"),
                    fragment.empty() ? "-" : "#" + fragment, Str(c, "source_title")});
  }
  WriteOut(rows.size() == 1 ? "(no citations)\n" : FormatTable(rows));
  return kExitOk;
}

// Holds the download in memory and writes it out only after its digest has been checked, so a
// failed check leaves no output behind.
int CmdGet(const Api& api, const Invocation& inv) {
  Result<std::string> resolved = PublishedNameOf(inv.args[0]);
  if (!resolved.ok()) return Fail(resolved.status());
  const std::string name = *resolved;
  // A name taken from the state file has not been through the name test in PublishedNameOf, so it
  // is parsed here before use.
  const std::optional<names::PublishedParts> parts = names::ParsePublished(name);
  if (!parts) return Fail(Status::Refused(name + " is not a published file name"));
  const std::string prefix(parts->prefix), hex6(parts->hex6);
  std::string output = "-";
  if (auto it = inv.values.find("output"); it != inv.values.end()) output = it->second;
  std::error_code ec;
  // Checked before downloading. symlink_status does not follow links, so a dangling link counts as
  // existing, and a path whose status cannot be read is refused as well.
  if (output != "-" && !inv.Switch("force") &&
      std::filesystem::symlink_status(output, ec).type() != std::filesystem::file_type::not_found) {
    return Fail(Status::Refused(output + " exists; crv get --force replaces it"));
  }
  Result<HttpResponse> got = api.Send("GET", "/raw/" + text::EscapePathSegment(name));
  if (!got.ok()) return Fail(got.status());
  // An HTTP error still arrives as a successful Send. The message is the "error" field of the
  // body, or "HTTP 404" and the like when the body is not JSON or has no such field.
  if (got->status >= 400) {
    Result<json::Value> e = json::Parse(got->body);
    std::string message = e.ok() ? Str(*e, "error") : "";
    return Fail(AnswerFailure(got->status,
                              message.empty() ? "HTTP " + std::to_string(got->status) : message));
  }
  const std::string digest = crypto::Sha256Hex(got->body);

  // The digest the API reports: a paper's from the paper list; an attachment's from the
  // data-sha256 written beside it in the paper published with it (same prefix), whose own
  // digest is checked against the list first.
  Result<json::Value> list = api.Json("GET", "/api/papers");
  if (!list.ok()) return Fail(list.status());
  std::string expected;
  std::string owner;
  // One pass finds the listed digest of name and the first paper with the same prefix. The added
  // "-" keeps 250101-001 from matching a file that starts with 250101-0012.
  for (const json::Value& p : Arr(*list, "papers")) {
    std::string file = BareName(Str(p, "file"));
    if (file == name) expected = Str(p, "sha256");
    if (owner.empty() && file.rfind(prefix + "-", 0) == 0) owner = file;
  }
  // A paper missing from the list is not looked up elsewhere: expected stays empty and the refusal
  // below follows.
  if (expected.empty() && parts->kind != names::Kind::kPaper && !owner.empty()) {
    Result<HttpResponse> paper = api.Send("GET", "/raw/" + text::EscapePathSegment(owner));
    if (!paper.ok()) return Fail(paper.status());
    std::string owner_digest;
    for (const json::Value& p : Arr(*list, "papers")) {
      if (BareName(Str(p, "file")) == owner) owner_digest = Str(p, "sha256");
    }
    // The owner's links count only if its bytes match the list. Otherwise expected stays empty, so
    // the command refuses instead of using a digest from an unverified paper.
    if (paper->status == 200 && crypto::Sha256Hex(paper->body) == owner_digest) {
      for (const LinkSite& site : FindLinks(paper->body)) {
        // The fragment is cut before comparing, so a link to "NAME#part" also matches NAME. The
        // first match with a digest wins.
        if (site.has_sha256 && site.value.substr(0, site.value.find('#')) == name) {
          expected = site.sha256;
          break;
        }
      }
    }
  }
  if (expected.empty()) {
    return Fail(Status::Refused("the server reports no digest for " + name + "; nothing written"));
  }
  // Two independent conditions: the whole digest must equal the reported one, and its first six
  // hex digits must equal those in the file name, so a name with abcdef needs a digest starting
  // with abcdef.
  if (digest != expected || digest.compare(0, 6, hex6) != 0) {
    return Fail(Status::Refused("downloaded " + name + " does not match its digest (expected " +
                                expected + ", got " + digest + "); nothing written"));
  }
  // The summary is printed for a file only and goes to stderr; with "-" stdout carries exactly the
  // downloaded bytes.
  if (output != "-") {
    Status written = WriteFileAtomic(output, got->body);
    if (!written.ok()) return Fail(written);
    std::fprintf(stderr, "%s: %zu bytes, sha256 %s verified\n", output.c_str(), got->body.size(),
                 digest.c_str());
  } else {
    WriteOut(got->body);
  }
  return kExitOk;
}

}  // namespace crv::client
