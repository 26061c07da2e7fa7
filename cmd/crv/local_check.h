// The author's local check: the paper format run on the author's own file before anything
// is uploaded, with every finding placed in the file and printed as compilers print theirs.
//
// Usage: build the LinkResolvers publishing uses (published digests from the server,
// earlier publications of local papers from the state file), then
//
//   Result<LocalCheck> check = CheckLocalPaper(path, resolvers);
//   if (!check.ok()) return Fail(check.status());          // unreadable file
//   std::fputs(FormatLocalIssues(path, *check).c_str(), stderr);
//   if (!check->issues.empty()) return 1;                  // nothing may be uploaded
//
// The links are resolved exactly as PlanLinks resolves them for publishing (files beside
// the paper, local papers cited with data-cite, published names); a link PlanLinks refuses
// is reported at its place with PlanLinks' code and message, and every other link is judged
// as the published name it will carry. The file passes when paper::Lint finds nothing, which
// is when the server's format check accepts the rewritten paper (corpus checks, such as a
// cited fragment that does not exist, remain the server's).
//
// Output of FormatLocalIssues, one block per finding, in file order:
//
//   p1.html:35:1: html div: unsupported element div
//   <div>Text</div>
//   ^
//   hint: crv rules lists the elements and attributes a paper may use
//
// Columns count code points; the caret line copies tabs and writes two spaces under each
// wide (East Asian) character, so it stands under the finding in a terminal. Findings about
// the whole file print as "p1.html: code: message". Lines longer than 160 code points are
// cut to a window around the column, marked with "...".
//
// Cost: one read of the file and of each linked local file (PlanLinks hashes them), and one
// Lint. Not thread-safe beyond what the resolvers are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/crv/api.h"
#include "cmd/crv/links.h"
#include "internal/paper/paper/paper.h"
#include "internal/platform/status/status.h"

namespace crv::client {

struct LocalCheck {
  std::string source;                    // the file's bytes as read
  std::vector<paper::LintIssue> issues;  // in file order; empty when the file passes
  LinkPlan plan;                         // the links as publishing will rewrite them
};

// Fails only when the file cannot be read (the message names the path).
Result<LocalCheck> CheckLocalPaper(const std::string& path, const LinkResolvers& resolvers);

// The findings of paper::Lint on `source` with its links as `plan` (PlanLinks of the same
// source) resolves them: a link the plan refuses is reported at its place with the plan's
// code and message.
std::vector<paper::LintIssue> LintPlanned(std::string_view source, const LinkPlan& plan);

// The part of the local check that needs no network, run before anything is asked of the
// server: the file's format, its links to local files (read from disk) and its citations
// of local papers, resolved by `local_paper` (LocalPaperFromState answers from the state
// files alone). A link naming a published file is judged by its form only, with the digest
// the author pinned or a stand-in; whether the server has that file, and its digest, is
// left to the full check. `source` is the paper's bytes, `dir` its directory. Fails only
// when `dir` cannot be resolved.
Result<LocalCheck> CheckLocalFormat(std::string source, const std::string& dir,
                                    const decltype(LinkResolvers::local_paper)& local_paper);

// The latest published version of a local paper as the state file beside it records it:
// its published name and digest. A refusal when the state records no published version
// (or cannot be read). Reads the state file on each call; no network.
Result<std::pair<std::string, std::string>> LocalPaperFromState(const std::string& path);

// The findings in the format above; `file` is printed as given. Empty when there are none.
std::string FormatLocalIssues(std::string_view file, const LocalCheck& check);

// The resolvers `crv check` uses: published digests fetched from the server (GET /raw), local
// papers from the state file beside them.
LinkResolvers ServerLinkResolvers(const Api& api);

// `crv check FILE` of an author's file: the local check, printed on standard error. Returns
// the exit status (1 when there are findings) when the file links local files or has
// findings; -1 when it passes and links only published names, so the caller goes on to ask
// the server.
int CheckAuthorFile(const Api& api, const std::string& path);

}  // namespace crv::client
