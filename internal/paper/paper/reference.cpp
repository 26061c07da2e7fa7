#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/paper/names/names.h"
#include "internal/paper/paper/paper_internal.h"
#include "internal/paper/paper/patterns.h"
#include "internal/platform/unicode/unicode.h"
#include "internal/platform/url/url.h"

namespace crv::paper {
namespace {

// Control characters (C0, DEL, C1) and Unicode white space must be percent-encoded in a
// link: browsers strip or rewrite them, so the written and the followed URL would differ.
// ASCII is decided byte by byte; only other characters need a decode.
bool needsEncoding(std::string_view url) {
  for (size_t i = 0; i < url.size();) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c < 0x80) {
      if (c <= 0x20 || c == 0x7F) return true;  // the ASCII spaces are controls or " "
      ++i;
      continue;
    }
    unicode::Decoded d = unicode::DecodeFirst(url.substr(i));
    const char32_t cp = d.code_point;
    if ((cp >= 0x7F && cp <= 0x9F) || unicode::IsWhiteSpace(cp)) return true;
    i += static_cast<size_t>(d.length);
  }
  return false;
}

// Whether the URL reference is a plain relative path with an optional fragment and nothing
// to decode: no "%", no scheme or other colon, no query and no authority. Most links of a
// paper are; they are split without building a UrlReference.
bool plainRelative(std::string_view url) {
  for (char c : url) {
    if (c == '%' || c == ':' || c == '?') return false;
  }
  return !url.starts_with("//");
}

// `label` gives the element's plain text; it is asked only for a reference that is kept.
// A kept reference is written into the slot that `add` makes for it.
template <typename Label, typename Add>
Status makeReference(const Node& element, std::string_view section, Label&& label, Add&& add) {
  const bool anchor = isNamed(element, "a");
  const std::string_view url_key = isNamed(element, "img") ? "src" : "href";
  std::string_view url, cite, sha256;
  bool cites = false, hashes = false;
  attrs(element,
        {{url_key, &url}, {"data-cite", &cite, &cites}, {"data-sha256", &sha256, &hashes}});
  if (url.empty()) return Status::Error("link or image missing URL");
  if (needsEncoding(url)) return Status::Error("URL must encode whitespace");
  if (url.find('\\') != std::string_view::npos) return Status::Error("backslash in URL");

  // The pieces the rules look at, as views of the URL or of the parsed copy.
  std::string_view scheme, host, path, fragment;
  bool has_authority = false, has_userinfo = false, has_query = false;
  crv::url::UrlReference parsed_url;
  if (plainRelative(url)) {
    const size_t hash = url.find('#');
    path = url.substr(0, hash);
    if (hash != std::string_view::npos) fragment = url.substr(hash + 1);
  } else {
    Result<crv::url::UrlReference> parsed = crv::url::ParseUrlReference(url);
    if (!parsed.ok()) return Status::Error("invalid URL");
    parsed_url = std::move(parsed).value();
    scheme = parsed_url.scheme;
    host = parsed_url.host;
    path = parsed_url.path;
    fragment = parsed_url.fragment;
    has_authority = parsed_url.has_authority;
    has_userinfo = parsed_url.has_userinfo;
    has_query = parsed_url.has_query;
  }

  if (scheme == "http" || scheme == "https") {
    if (anchor && !host.empty() && !has_userinfo && !cites && !hashes) {
      return Status::OK();
    }
    return Status::Error("external references must be plain HTTP(S) anchors");
  }
  if (!scheme.empty() || has_authority || has_query) {
    return Status::Error("unsupported reference URL");
  }

  const auto kept = [&](std::string_view kind) -> Reference& {
    Reference& ref = add();
    ref.Fragment = fragment;
    ref.Label = label();
    ref.Section = section;
    ref.SHA256 = sha256;
    ref.Strength = cite;
    ref.Kind = kind;
    return ref;
  };

  if (url[0] == '#') {
    if (anchor && !fragment.empty() && !cites && !hashes) {
      kept("navigation");
      return Status::OK();
    }
    return Status::Error("invalid local navigation");
  }

  const std::optional<names::PublishedParts> published = names::ParsePublished(path);
  if (!published) return Status::Error("expected flat published filename");
  const bool paper = published->kind == names::Kind::kPaper;
  if (paper) {
    if (!anchor || (cite != "strong" && cite != "medium" && cite != "weak")) {
      return Status::Error("paper link requires typed citation");
    }
  } else if (cites || !fragment.empty()) {
    return Status::Error("attachment cannot have citation type or fragment");
  }
  if (!names::IsSha256(sha256)) return Status::Error("local reference requires full SHA-256");
  Reference& ref = kept(paper ? "paper" : "attachment");
  ref.Target.reserve(names::kPublishedPath.size() + path.size());
  ref.Target.append(names::kPublishedPath).append(path);
  return Status::OK();
}

}  // namespace

Result<std::optional<Reference>> reference(const Node& element, std::string_view section) {
  std::optional<Reference> kept;
  CRV_RETURN_IF_ERROR(makeReference(
      element, section, [&] { return plain(element); },
      [&]() -> Reference& { return kept.emplace(); }));
  return kept;
}

Status appendReference(const Node& element, std::string_view section, std::string_view label,
                       std::vector<Reference>& references) {
  return makeReference(
      element, section, [&] { return label; },
      [&]() -> Reference& { return references.emplace_back(); });
}

}  // namespace crv::paper
