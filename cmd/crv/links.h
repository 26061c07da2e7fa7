// The links of an author's paper and their exact rewriting.
//
// An author writes ordinary relative links (img src, a href, the stylesheet link href) to
// files beside the paper, citations of other local papers, and citations of published
// papers by their published names. Publishing turns each into a flat published name with
// its data-sha256. The rewrite edits only the bytes of the attribute values that change
// (and inserts data-sha256 where it is missing); every other byte of the file stays as
// written.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/status/status.h"

namespace crv::client {

// One link-carrying attribute of a tag, located in the source.
struct LinkSite {
  std::string element;     // "a", "img" or "link"
  std::string value;       // the URL as the HTML parser reads it (references decoded)
  size_t value_begin = 0;  // raw bytes of the value in the source (inside the quotes)
  size_t value_end = 0;
  bool value_quoted = false;
  size_t attr_end = 0;  // just after the attribute (after its closing quote)
  bool has_cite = false;
  std::string cite;
  bool has_sha256 = false;
  std::string sha256;
  size_t sha256_begin = 0;  // raw value span; begin == end with sha256_has_value false
  size_t sha256_end = 0;    // for a bare data-sha256 without "="
  bool sha256_has_value = false;
  bool sha256_quoted = false;
};

// Every href of a and link elements and every src of img elements, in source order. The
// tokenizer runs as a browser's would, so text inside script, style, title and textarea
// is never taken for tags; the spans are those the tokenizer records for each attribute.
std::vector<LinkSite> FindLinks(std::string_view html);

// One replacement of source bytes [begin, end) by `text`; begin == end inserts.
struct Edit {
  size_t begin = 0;
  size_t end = 0;
  std::string text;
};
// Applies non-overlapping edits (in any order) to `source`.
std::string ApplyEdits(std::string_view source, std::vector<Edit> edits);

// A problem with a link found before anything is uploaded, printed as
// "code target: message".
struct LinkIssue {
  std::string code;
  std::string target;
  std::string message;
};

// A local file the paper links to, uploaded once however often it is linked.
struct LocalFile {
  std::string path;         // canonical path
  std::string sha256;       // of its bytes
  std::string upload_name;  // sha256 + extension
  size_t size = 0;
};

struct LinkAction {
  enum class Kind { kLocalFile, kLocalPaper, kPublished };
  size_t site = 0;  // index into Plan::sites
  Kind kind = Kind::kLocalFile;
  std::string upload_name;  // kLocalFile
  std::string name;         // kLocalPaper, kPublished: the published name
  std::string sha256;       // kLocalPaper, kPublished: its digest
  std::string fragment;     // "#..." as decoded from the link, or empty
};

// Where published digests and earlier publications of local papers come from; both answer
// an error message for a name they cannot vouch for.
struct LinkResolvers {
  // The SHA-256 of a published file (paper or attachment) given its flat name.
  std::function<Result<std::string>(const std::string& name)> published_digest;
  // The published name and digest of a local paper file (canonical path) that was
  // published earlier with this client.
  std::function<Result<std::pair<std::string, std::string>>(const std::string& path)> local_paper;
};

struct LinkPlan {
  std::vector<LinkSite> sites;
  std::vector<LinkAction> actions;
  std::vector<LocalFile> files;  // distinct, in order of first link
  std::vector<LinkIssue> issues;
};

// Classifies every link of the paper at `paper_dir` and reads the local files it links
// to. A link to a local file must stay inside the paper's directory (after resolving ".."
// and symbolic links) and name a regular file. A link on an a element carrying data-cite
// whose path ends in ".html" cites a local paper, which may live in any directory. A
// published file name (paper or attachment) gets its digest from `published_digest`.
// External and in-page links, and links with a scheme, are left as written for the
// server's check to judge.
LinkPlan PlanLinks(std::string_view html, const std::string& paper_dir,
                   const LinkResolvers& resolvers);

// The rewritten paper: each planned link gets its published name (fragment kept) and
// data-sha256. `staged` maps upload names to the published names the server staged them
// under; a missing entry is an error.
Result<std::string> RewriteLinks(std::string_view html, const LinkPlan& plan,
                                 const std::map<std::string, std::string>& staged);

// True for a link value that names a local file or local paper (what publishing rewrites),
// false for in-page, external and published-name links.
bool IsLocalLink(std::string_view value);

// The prefix of the attachment names that stand in for local files before they are staged
// (a check needs a valid published name; the real one is known only after staging).
inline constexpr std::string_view kStandInPrefix = "000000-000";

// The file extension used in an upload name: from the last "." of the file's base name
// (".png", ".csv"); empty when there is none, when the name only begins with a dot, and
// when what follows the dot is not an extension by names::IsExtension.
std::string UploadExtension(std::string_view path);

}  // namespace crv::client
