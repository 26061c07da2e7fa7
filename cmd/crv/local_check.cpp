/*
 * Checks an author's paper on the local machine and prints each finding with its source line and a
 * caret. PlanLinks first classifies the links; PlanResolver then turns that plan into answers for
 * paper::Lint, pairing questions with planned sites by position. CheckLocalPaper settles published
 * names through the resolvers it is given, while CheckLocalFormat leaves them open and needs no
 * server. CheckAuthorFile runs the format check first and goes on to the server-backed check only
 * if that finds nothing.
 */
#include "cmd/crv/local_check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "cmd/crv/answers.h"
#include "cmd/crv/local_files.h"
#include "cmd/crv/state.h"
#include "internal/paper/names/names.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/text/text.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::client {
namespace {

namespace fs = std::filesystem;

constexpr size_t kWindow = 80;  // code points shown on each side of a long line's column

// Whether a character takes two columns in a terminal (the East Asian wide and full-width
// blocks, and the common emoji).
bool Wide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
         (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

// The code points of a line, each with its bytes.
std::vector<std::string_view> CodePoints(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    unicode::Decoded d = unicode::DecodeFirst(line);
    // At least one byte is consumed each time, so the loop ends even if the decoder reports no
    // length.
    const size_t n = d.length > 0 ? static_cast<size_t>(d.length) : 1;
    out.push_back(line.substr(0, n));
    line.remove_prefix(n);
  }
  return out;
}

// The source line of a finding and the caret under its column.
void AppendLineAndCaret(std::string_view source, const paper::LintIssue& issue, std::string& out) {
  const size_t offset = std::min(issue.Offset, source.size());
  // The search starts one byte before the offset, so an offset on a newline still belongs to the
  // line it ends. In "ab\ncd", offset 2 gives "ab" and offset 4 gives "cd".
  const size_t begin = offset == 0 ? 0 : source.rfind('\n', offset - 1) + 1;  // npos + 1 == 0
  size_t end = source.find('\n', offset);
  if (end == std::string_view::npos) end = source.size();
  std::string_view line = source.substr(begin, end - begin);
  // Drops the carriage return of a CRLF ending, which would move the terminal's cursor back to the
  // start of the line.
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> cps = CodePoints(line);
  // Column counts from 1; the result indexes cps, and the max keeps a zero or negative column from
  // wrapping around.
  size_t col = static_cast<size_t>(std::max(issue.Column, 1)) - 1;
  size_t first = 0, last = cps.size();
  // Lines of up to 160 code points are shown whole. With 500 code points and col 200, positions
  // 120 to 279 are shown, with dots at both ends.
  if (cps.size() > 2 * kWindow) {
    first = col > kWindow ? col - kWindow : 0;
    last = std::min(cps.size(), col + kWindow);
  }
  std::string shown, caret;
  // The caret line gets three spaces to match the three dots.
  if (first > 0) shown += "...", caret += "   ";
  for (size_t i = first; i < last; ++i) {
    shown.append(cps[i]);
    if (i >= col) continue;
    const char32_t cp = unicode::DecodeFirst(cps[i]).code_point;
    // A tab is copied as a tab so that both lines reach the same tab stop, and a wide character is
    // matched by two spaces.
    caret += cp == '\t' ? "\t" : Wide(cp) ? "  " : " ";
  }
  if (last < cps.size()) shown += "...";
  out += shown + "\n" + caret + "^\n";
}

// A published name for a local file whose name is not known before it is staged: any
// valid attachment name will do for the check, so it is made of the file's digest.
std::string StandInAttachment(const LocalFile& file) {
  return names::AttachmentName(kStandInPrefix, 0, file.sha256, UploadExtension(file.path));
}

// Answers paper::Lint's questions from the plan publishing makes: the n-th link Lint asks
// about is the plan's n-th site (both read the same start tags in the same order).
paper::LintResolver PlanResolver(const LinkPlan& plan) {
  // The counter and the used marks sit behind shared pointers so that copies of the resolver
  // advance the same state. The counter is never reset, so one resolver serves one Lint run.
  auto next = std::make_shared<size_t>(0);
  auto used = std::make_shared<std::vector<bool>>(plan.issues.size(), false);
  // The plan is held by reference and must outlive the resolver.
  return [&plan, next, used](const paper::LintLink& link) {
    paper::LintResolution r;
    // Advanced before any return, so a link without an answer does not shift the pairing of later
    // ones.
    const size_t s = (*next)++;
    if (s >= plan.sites.size() || plan.sites[s].value != link.url) return r;
    for (const LinkAction& a : plan.actions) {
      if (a.site != s) continue;
      r.kind = paper::LintResolution::Kind::kReplace;
      if (a.kind == LinkAction::Kind::kLocalFile) {
        for (const LocalFile& f : plan.files) {
          // Several files can match when their bytes and extension are equal; they share a digest,
          // so it does not matter which one is taken last.
          if (f.upload_name == a.upload_name) r.url = StandInAttachment(f), r.sha256 = f.sha256;
        }
      } else {
        r.url = a.name;
        r.sha256 = a.sha256;
      }
      r.url += a.fragment;
      return r;
    }
    // Issues carry no site index, so they are matched by link text. Marking each as used gives a
    // second link with the same text the next issue instead of the first one again.
    for (size_t i = 0; i < plan.issues.size(); ++i) {
      if ((*used)[i] || plan.issues[i].target != link.url) continue;
      (*used)[i] = true;
      r.kind = paper::LintResolution::Kind::kRefuse;
      r.issue = paper::Issue{plan.issues[i].code, plan.issues[i].message, plan.issues[i].target};
      // The hint is added only for a bare name: "one.png" gets it, "fig/two.png" does not.
      if (plan.issues[i].code == "missing_file" && link.url.find('/') == std::string_view::npos) {
        r.hints.push_back("links to local files are relative to the paper's directory");
      }
      return r;
    }
    return r;
  };
}

}  // namespace

Result<LocalCheck> CheckLocalPaper(const std::string& path, const LinkResolvers& resolvers) {
  CRV_ASSIGN_OR_RETURN(std::string source, ReadLocalFile(path));
  LocalCheck check;
  check.source = std::move(source);
  fs::path dir = fs::path(path).parent_path();
  // A bare file name has an empty parent path, which stands for the current directory.
  check.plan = PlanLinks(check.source, dir.empty() ? "." : dir.string(), resolvers);
  for (const LinkIssue& issue : check.plan.issues) {
    // This issue concerns the directory rather than one link, so it fails the whole check instead
    // of becoming a finding.
    if (issue.code == "paper_directory") return Status::Refused(path + ": " + issue.message);
  }
  check.issues = LintPlanned(check.source, check.plan);
  return check;
}

std::vector<paper::LintIssue> LintPlanned(std::string_view source, const LinkPlan& plan) {
  // Builds a new resolver for each call, so the link count starts at zero.
  return paper::Lint(source, PlanResolver(plan));
}

Result<LocalCheck> CheckLocalFormat(std::string source, const std::string& dir,
                                    const decltype(LinkResolvers::local_paper)& local_paper) {
  // Published names are not looked up here: the resolver's refusal marks them, and they are
  // taken out of the plan's issues so that Lint judges them as written.
  static const std::string kDeferred = "looked up on the server later";
  LinkResolvers offline;
  offline.published_digest = [](const std::string&) -> Result<std::string> {
    // The message doubles as a marker: the loop below recognises postponed lookups by comparing
    // against this same string.
    return Status::Refused(kDeferred);
  };
  offline.local_paper = local_paper;
  LocalCheck check;
  check.source = std::move(source);
  check.plan = PlanLinks(check.source, dir.empty() ? "." : dir, offline);
  std::set<std::string> deferred;
  std::vector<LinkIssue> issues;
  for (LinkIssue& issue : check.plan.issues) {
    if (issue.code == "paper_directory") return Status::Refused(dir + ": " + issue.message);
    if (issue.code == "unknown_published_file" && issue.message == kDeferred) {
      // Kept by link text, so repeated links to the same target need one entry.
      deferred.insert(issue.target);
    } else {
      issues.push_back(std::move(issue));
    }
  }
  // Must happen before PlanResolver is called, which sizes its used marks from this list and would
  // otherwise refuse the postponed links.
  check.plan.issues = std::move(issues);
  paper::LintResolver planned = PlanResolver(check.plan);
  check.issues = paper::Lint(check.source, [&](const paper::LintLink& link) {
    paper::LintResolution r = planned(link);  // called for every link: it counts them
    if (r.kind == paper::LintResolution::Kind::kKeep && deferred.count(std::string(link.url)) > 0) {
      r.kind = paper::LintResolution::Kind::kReplace;
      r.url = std::string(link.url);
      // A digest the author wrote is passed on so that Lint judges it; otherwise the value only
      // has the length of a hex SHA-256.
      r.sha256 = link.has_sha256 ? std::string(link.sha256) : std::string(64, '0');
    }
    return r;
  });
  return check;
}

Result<std::pair<std::string, std::string>> LocalPaperFromState(const std::string& path) {
  fs::path p(path);
  // The state is read from the cited paper's own directory, which may differ from that of the
  // citing paper, and papers are keyed by file name.
  CRV_ASSIGN_OR_RETURN(StateFile state, LoadState(p.parent_path().string()));
  auto it = state.papers.find(p.filename().string());
  const PublishedVersion* latest = it == state.papers.end() ? nullptr : it->second.Latest();
  if (latest == nullptr)
    return Status::Refused("the cited paper has not been published with crv publish yet");
  return std::make_pair(BareName(latest->entry), latest->sha256);
}

std::string FormatLocalIssues(std::string_view file, const LocalCheck& check) {
  std::string out;
  for (const paper::LintIssue& issue : check.issues) {
    out.append(file);
    // A finding without a line prints neither position nor source. With one, the heading reads
    // like "paper.html:3:12: missing_file fig/two.png: message".
    if (issue.Line > 0) {
      out += ":" + std::to_string(issue.Line) + ":" + std::to_string(issue.Column);
    }
    out += ": " + issue.issue.Code;
    if (!issue.issue.Target.empty()) out += " " + issue.issue.Target;
    out += ": " + issue.issue.Message + "\n";
    if (issue.Line > 0) AppendLineAndCaret(check.source, issue, out);
    for (const std::string& hint : issue.Hints) out += "hint: " + hint + "\n";
  }
  return out;
}

LinkResolvers ServerLinkResolvers(const Api& api) {
  LinkResolvers r;
  // The closure refers to api, which must outlive the returned resolvers.
  r.published_digest = [&api](const std::string& name) -> Result<std::string> {
    CRV_ASSIGN_OR_RETURN(HttpResponse raw,
                         api.Send("GET", "/raw/" + text::EscapePathSegment(name)));
    if (raw.status != 200) return Status::Refused("the server has no published file " + name);
    // The digest is computed from the bytes received, so each lookup fetches the whole file.
    return crypto::Sha256Hex(raw.body);
  };
  // Copies the first resolver into the closure, so it does not depend on the local variable r.
  r.local_paper = [published = r.published_digest](
                      const std::string& path) -> Result<std::pair<std::string, std::string>> {
    CRV_ASSIGN_OR_RETURN(auto recorded, LocalPaperFromState(path));
    // The digest recorded locally is not used: the server must still have the paper, and its bytes
    // decide.
    CRV_ASSIGN_OR_RETURN(std::string digest, published(recorded.first));
    return std::make_pair(recorded.first, digest);
  };
  return r;
}

int CheckAuthorFile(const Api& api, const std::string& path) {
  // The format first, on this machine alone: a paper with findings is refused without the
  // server, which may well be out of reach.
  if (Result<std::string> source = ReadLocalFile(path); source.ok()) {
    fs::path dir = fs::path(path).parent_path();
    // If the file cannot be read or this check itself fails, nothing is printed here;
    // CheckLocalPaper below reads the file again and reports its own error.
    Result<LocalCheck> offline = CheckLocalFormat(
        std::move(source).value(), dir.empty() ? "." : dir.string(), LocalPaperFromState);
    if (offline.ok() && !offline->issues.empty()) {
      std::fputs(FormatLocalIssues(path, *offline).c_str(), stderr);
      std::fprintf(stderr, "crv: %zu issue(s) found; nothing was uploaded\n",
                   offline->issues.size());
      return kExitRefused;
    }
  }
  Result<LocalCheck> check = CheckLocalPaper(path, ServerLinkResolvers(api));
  if (!check.ok()) {
    std::fprintf(stderr, "crv: %s\n", check.status().message().c_str());
    return ExitStatusFor(check.status());
  }
  const std::string report = FormatLocalIssues(path, *check);
  std::fputs(report.c_str(), stderr);
  if (!check->issues.empty()) {
    std::fprintf(stderr, "crv: %zu issue(s) found; nothing was uploaded\n", check->issues.size());
    return kExitRefused;
  }
  // Returns -1 instead of an exit status when the check found no issues and no link leads to a
  // local file or local paper; nothing has been printed in that case.
  if (check->plan.actions.empty()) return -1;
  bool local = false;
  // One link to a local file or local paper is enough; citations of published papers alone do not
  // count.
  for (const LinkAction& a : check->plan.actions) local |= a.kind != LinkAction::Kind::kPublished;
  if (!local) return -1;
  std::printf(
      "%s: no issues found; the server checks the rewritten paper when it is published "
      "(crv publish --dry-run)\n",
      path.c_str());
  return kExitOk;
}

}  // namespace crv::client
