/*
 * Finds the links in a paper's HTML, works out which file each one means and rewrites the source
 * to carry published names and SHA-256 digests. FindLinks records the byte ranges of the
 * attributes, PlanLinks turns them into actions, files to upload and issues, and RewriteLinks
 * turns the actions into edits that ApplyEdits splices in. RewriteLinks needs the staged name of
 * each local file, so it comes after staging. It must get the same HTML as PlanLinks, because the
 * ranges are offsets into it, and actions name their sites by index.
 */
#include "cmd/crv/links.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "internal/paper/names/names.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/html/html.h"
#include "internal/platform/text/text.h"

namespace crv::client {
namespace {

namespace fs = std::filesystem;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Compiled once, on first use. It matches "mailto:x" but not "a/b:c", since a slash cannot be part
// of a scheme.
const RE2& schemePattern() {
  static const RE2 re("^[A-Za-z][A-Za-z0-9+.-]*:");
  return re;
}

std::string lowerHex(std::string s) {
  for (char& c : s) c = lowerAscii(c);
  return s;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// True when `path` is `dir` or lies below it (both canonical).
bool within(const fs::path& path, const fs::path& dir) {
  // Compares whole path components, not characters, so "/a/bc" does not count as lying within
  // "/a/b".
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return d == dir.end();
}

Result<std::string> readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error("cannot read");
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file makes the copy set failbit on `ss`, not on `in`, so it is read as an empty
  // string and not reported as a failure.
  if (in.bad()) return Status::Error("cannot read");
  return ss.str();
}

}  // namespace

std::string UploadExtension(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  // No extension for "README", for a leading dot as in ".profile", or for a final dot as in
  // "name.". Of "a.tar.gz" only ".gz" goes on to the check below.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == base.size()) return {};
  const std::string_view ext = base.substr(dot);
  return names::IsExtension(ext) ? std::string(ext) : std::string();
}

bool IsLocalLink(std::string_view value) {
  if (value.empty() || value.front() == '#' || value.substr(0, 2) == "//" ||
      RE2::PartialMatch(value, schemePattern())) {
    return false;
  }
  std::string_view path = value.substr(0, value.find('#'));
  Result<std::string> decoded = text::UnescapePath(path);
  // A malformed escape still counts as local; PlanLinks reports such a link as invalid_link.
  if (!decoded.ok()) return true;
  return !names::IsPublishedName(*decoded);
}

std::vector<LinkSite> FindLinks(std::string_view html) {
  std::vector<LinkSite> sites;
  html::Tokenizer tokenizer(html, html::Tokenizer::Options{.switch_raw_text = true});
  for (;;) {
    const html::Token& t = tokenizer.Next();
    if (t.type == html::TokenType::kError) break;
    if (t.type != html::TokenType::kStartTag && t.type != html::TokenType::kSelfClosingTag) {
      continue;
    }
    std::string_view url_attr;
    if (t.name == "a" || t.name == "link") {
      url_attr = "href";
    } else if (t.name == "img") {
      url_attr = "src";
    } else {
      continue;
    }
    LinkSite site;
    site.element = t.name;
    bool found_url = false;
    bool found_cite = false;
    bool found_sha = false;
    // The first of repeated attributes is the one the parser keeps.
    for (const html::Attribute& a : t.attrs) {
      const bool quoted =
          a.quote == html::AttrQuote::kDouble || a.quote == html::AttrQuote::kSingle;
      if (a.name == url_attr && !found_url) {
        found_url = true;
        site.value = a.value;
        site.value_begin = a.value_begin;
        site.value_end = a.value_end;
        site.value_quoted = quoted;
        // Where a new attribute can be inserted: after the closing quote, after an unquoted value,
        // or after the bare name when there is no value.
        site.attr_end =
            a.quote == html::AttrQuote::kNone ? a.name_end : a.value_end + (quoted ? 1 : 0);
      } else if (a.name == "data-cite" && !found_cite) {
        found_cite = true;
        site.has_cite = true;
        site.cite = a.value;
      } else if (a.name == "data-sha256" && !found_sha) {
        found_sha = true;
        site.has_sha256 = true;
        site.sha256 = a.value;
        // An attribute without a value and one with an empty value both give an empty digest; this
        // flag tells RewriteLinks whether an equals sign is already there.
        site.sha256_has_value = a.quote != html::AttrQuote::kNone;
        site.sha256_quoted = quoted;
        site.sha256_begin = a.value_begin;
        site.sha256_end = a.value_end;
      }
    }
    // An element without its URL attribute, such as an anchor with only a name, yields no site.
    if (found_url) sites.push_back(std::move(site));
  }
  return sites;
}

// Copies the source and swaps each range for its text; an empty range inserts. On "abcd", {1, 2,
// "X"} and {3, 3, "-"} give "aXc-d". The ranges must lie within the source and must not overlap,
// since each copy starts where the edit before it ended.
std::string ApplyEdits(std::string_view source, std::vector<Edit> edits) {
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.begin < b.begin || (a.begin == b.begin && a.end < b.end);
  });
  std::string out;
  out.reserve(source.size() + 128 * edits.size());
  size_t at = 0;
  for (const Edit& e : edits) {
    out.append(source.substr(at, e.begin - at));
    out += e.text;
    at = e.end;
  }
  out.append(source.substr(at));
  return out;
}

// Collects problems as issues and goes on with the next link, so one pass reports them all; a link
// with an issue gets no action. Only an unresolvable paper directory ends the work early, with the
// sites filled in but no actions.
LinkPlan PlanLinks(std::string_view html, const std::string& paper_dir,
                   const LinkResolvers& resolvers) {
  LinkPlan plan;
  plan.sites = FindLinks(html);
  std::error_code ec;
  // Made canonical so that it can be compared with the canonical targets below, where symbolic
  // links are already resolved.
  fs::path dir = fs::canonical(paper_dir, ec);
  if (ec) {
    plan.issues.push_back({"paper_directory", paper_dir, "cannot resolve the paper's directory"});
    return plan;
  }
  std::map<std::string, size_t> file_index;  // canonical path -> index into plan.files
  // Each published name is looked up once. Failures are kept too, so a repeated bad link gets its
  // own issue without another lookup.
  std::map<std::string, Result<std::string>> published_cache;

  for (size_t s = 0; s < plan.sites.size(); ++s) {
    const LinkSite& site = plan.sites[s];
    const std::string& v = site.value;
    if (v.empty() || v.front() == '#' || v.rfind("//", 0) == 0 ||
        RE2::PartialMatch(v, schemePattern())) {
      continue;  // in-page, external or empty: the server judges these as written
    }
    size_t hash = v.find('#');
    std::string path_part = v.substr(0, hash);
    // Keeps its "#", so it can be appended unchanged later: "fig.svg#s2" splits into "fig.svg" and
    // "#s2".
    std::string fragment = hash == std::string::npos ? "" : v.substr(hash);
    if (path_part.empty()) continue;
    // Checked before unescaping, so a file whose name contains a question mark can still be linked
    // by writing "%3F".
    if (path_part.find('?') != std::string::npos) {
      plan.issues.push_back({"unsupported_link", v, "a link to a local file cannot carry a query"});
      continue;
    }
    Result<std::string> decoded = text::UnescapePath(path_part);
    if (!decoded.ok()) {
      plan.issues.push_back({"invalid_link", v, "the link has a malformed percent escape"});
      continue;
    }
    const std::string& rel = *decoded;

    // Comes before any look at the disk: a published name means the published file even if a local
    // file has the same name.
    if (names::IsPublishedName(rel)) {
      auto it = published_cache.find(rel);
      if (it == published_cache.end()) {
        it = published_cache.emplace(rel, resolvers.published_digest(rel)).first;
      }
      if (!it->second.ok()) {
        plan.issues.push_back({"unknown_published_file", v, it->second.message()});
        continue;
      }
      LinkAction action;
      action.site = s;
      action.kind = LinkAction::Kind::kPublished;
      action.name = rel;
      action.sha256 = *it->second;
      action.fragment = fragment;
      plan.actions.push_back(std::move(action));
      continue;
    }

    // An escape such as "%00" can bring in a NUL, at which the system calls would cut the path
    // short.
    if (rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos) {
      plan.issues.push_back({"invalid_link", v, "a local link cannot contain a backslash or NUL"});
      continue;
    }
    fs::path target = rel.front() == '/' ? fs::path(rel) : dir / rel;
    // Follows symbolic links, so the directory check below judges where the file really is, not
    // where the link to it sits.
    fs::path real = fs::canonical(target, ec);
    if (ec) {
      plan.issues.push_back({"missing_file", v, "the linked file does not exist"});
      continue;
    }

    // Decided before the directory check, so a cited paper may lie outside this paper's directory.
    // It is linked by its published name and not added to the files to upload.
    bool cites_paper = site.element == "a" && site.has_cite && endsWith(rel, ".html");
    if (cites_paper) {
      Result<std::pair<std::string, std::string>> published = resolvers.local_paper(real.string());
      if (!published.ok()) {
        plan.issues.push_back({"unpublished_paper", v, published.message()});
        continue;
      }
      LinkAction action;
      action.site = s;
      action.kind = LinkAction::Kind::kLocalPaper;
      action.name = published->first;
      action.sha256 = published->second;
      action.fragment = fragment;
      plan.actions.push_back(std::move(action));
      continue;
    }

    if (!within(real, dir)) {
      plan.issues.push_back(
          {"outside_directory", v, "the linked file lies outside the paper's directory"});
      continue;
    }
    if (!fs::is_regular_file(real, ec)) {
      plan.issues.push_back({"not_a_file", v, "the link does not name a regular file"});
      continue;
    }
    // Keyed by canonical path, so "a.png" and "./a.png" share one entry and the file is read and
    // hashed once.
    auto found = file_index.find(real.string());
    if (found == file_index.end()) {
      Result<std::string> bytes = readWhole(real);
      if (!bytes.ok()) {
        plan.issues.push_back({"unreadable_file", v, "the linked file cannot be read"});
        continue;
      }
      LocalFile file;
      file.path = real.string();
      file.sha256 = crypto::Sha256Hex(*bytes);
      // The name follows from the contents and the extension of the resolved path, so two files
      // with equal bytes and extension get the same upload name.
      file.upload_name = file.sha256 + UploadExtension(real.string());
      file.size = bytes->size();
      found = file_index.emplace(file.path, plan.files.size()).first;
      plan.files.push_back(std::move(file));
    }
    LinkAction action;
    action.site = s;
    action.kind = LinkAction::Kind::kLocalFile;
    action.upload_name = plan.files[found->second].upload_name;
    action.sha256 = plan.files[found->second].sha256;
    action.fragment = fragment;
    plan.actions.push_back(std::move(action));
  }

  // A digest the author wrote is a promise about the file, never replaced by another.
  std::vector<LinkAction> kept;
  for (LinkAction& action : plan.actions) {
    const LinkSite& site = plan.sites[action.site];
    // The pin is lowered before comparing, so letter case alone is no mismatch. An empty
    // data-sha256 pins nothing and is filled in by RewriteLinks.
    if (site.has_sha256 && !site.sha256.empty() && lowerHex(site.sha256) != action.sha256) {
      plan.issues.push_back({"pinned_digest_mismatch", site.value,
                             "data-sha256 pins " + site.sha256 +
                                 ", but the linked file's SHA-256 is " + action.sha256});
      // Drops the action only; the file stays in plan.files, so a caller has to look at the issues
      // before using the plan.
      continue;
    }
    kept.push_back(std::move(action));
  }
  plan.actions = std::move(kept);
  return plan;
}

Result<std::string> RewriteLinks(std::string_view html, const LinkPlan& plan,
                                 const std::map<std::string, std::string>& staged) {
  std::vector<Edit> edits;
  for (const LinkAction& action : plan.actions) {
    const LinkSite& site = plan.sites[action.site];
    std::string name = action.name;
    if (action.kind == LinkAction::Kind::kLocalFile) {
      // Local files get their final name from `staged`, looked up by upload name; the other kinds
      // already carry theirs in the action. One missing entry fails the whole rewrite.
      auto it = staged.find(action.upload_name);
      if (it == staged.end()) {
        return Status::Error("no staged file for " + site.value);
      }
      name = it->second;
    }
    // A published name may hold any character but a slash, backslash or control character
    // in its extension (a space, "%", "#", non-ASCII text): it is written as a URL path.
    std::string value = text::EscapePathSegment(name) + action.fragment;
    // A link that already has the wanted value gets no edit, so its source bytes stay as the
    // author wrote them.
    if (value != site.value) {
      std::string escaped = text::EscapeHTML(value);
      if (site.value_quoted) {
        edits.push_back({site.value_begin, site.value_end, escaped});
      } else {
        // An unquoted value is written quoted.
        edits.push_back({site.value_begin, site.value_end, "\"" + escaped + "\""});
      }
    }
    if (site.has_sha256) {
      // A pin in capitals passes PlanLinks but differs here, so it is replaced by the digest as
      // computed.
      if (site.sha256 != action.sha256) {
        if (site.sha256_quoted) {
          edits.push_back({site.sha256_begin, site.sha256_end, action.sha256});
        } else if (site.sha256_has_value) {
          edits.push_back({site.sha256_begin, site.sha256_end, "\"" + action.sha256 + "\""});
        } else {
          // With no value there is nothing to replace, so the inserted text brings its own equals
          // sign and quotes.
          edits.push_back({site.sha256_begin, site.sha256_end, "=\"" + action.sha256 + "\""});
        }
      }
    } else {
      // Goes right behind the link attribute: src="f.png" is followed by data-sha256 within the
      // same tag. The range is empty and starts at or after the end of the value, so it does not
      // overlap the edit of the link.
      edits.push_back({site.attr_end, site.attr_end, " data-sha256=\"" + action.sha256 + "\""});
    }
  }
  return ApplyEdits(html, std::move(edits));
}

}  // namespace crv::client
