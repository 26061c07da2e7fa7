#include <optional>
#include <string>
#include <string_view>

#include "internal/paper/paper/paper_internal.h"
#include "internal/paper/paper/patterns.h"
#include "internal/paper/paper/url.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

// Control characters (C0, DEL, C1) and Unicode white space must be percent-encoded in a
// link: browsers strip or rewrite them, so the written and the followed URL would differ.
bool needsEncoding(std::string_view url) {
  for (std::string_view rest = url; !rest.empty();) {
    unicode::Decoded d = unicode::DecodeFirst(rest);
    char32_t cp = d.code_point;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || unicode::IsWhiteSpace(cp)) return true;
    rest.remove_prefix(static_cast<size_t>(d.length));
  }
  return false;
}

}  // namespace

Result<std::optional<Reference>> reference(const Node& element, std::string_view section) {
  const bool anchor = isNamed(element, "a");
  const std::string_view url = attr(element, isNamed(element, "img") ? "src" : "href");
  if (url.empty()) return Status::Error("link or image missing URL");
  if (needsEncoding(url)) return Status::Error("URL must encode whitespace");
  if (url.find('\\') != std::string_view::npos) return Status::Error("backslash in URL");

  Result<UrlReference> parsed = ParseUrlReference(url);
  if (!parsed.ok()) return Status::Error("invalid URL");
  const UrlReference& u = *parsed;
  const bool cites = has(element, "data-cite");
  const bool hashes = has(element, "data-sha256");

  if (u.scheme == "http" || u.scheme == "https") {
    if (anchor && !u.host.empty() && !u.has_userinfo && !cites && !hashes) {
      return std::optional<Reference>();
    }
    return Status::Error("external references must be plain HTTP(S) anchors");
  }
  if (!u.scheme.empty() || u.has_authority || u.has_query) {
    return Status::Error("unsupported reference URL");
  }

  Reference ref;
  ref.Fragment = u.fragment;
  ref.Label = plain(element);
  ref.Section = std::string(section);
  ref.SHA256 = std::string(attr(element, "data-sha256"));
  ref.Strength = std::string(attr(element, "data-cite"));

  if (url[0] == '#') {
    if (anchor && !ref.Fragment.empty() && !cites && !hashes) {
      ref.Kind = "navigation";
      return std::optional<Reference>(std::move(ref));
    }
    return Status::Error("invalid local navigation");
  }

  const bool paper = Matches(paperNamePattern(), u.path);
  if (u.path.find_first_of("/\\") != std::string::npos ||
      (!paper && !Matches(attachmentNamePattern(), u.path))) {
    return Status::Error("expected flat published filename");
  }
  ref.Target = "/crv/" + u.path;

  if (paper) {
    if (!anchor || (ref.Strength != "strong" && ref.Strength != "medium" && ref.Strength != "weak")) {
      return Status::Error("paper link requires typed citation");
    }
    ref.Kind = "paper";
  } else {
    if (cites || !ref.Fragment.empty()) {
      return Status::Error("attachment cannot have citation type or fragment");
    }
    ref.Kind = "attachment";
  }
  if (!Matches(sha256Pattern(), ref.SHA256)) {
    return Status::Error("local reference requires full SHA-256");
  }
  return std::optional<Reference>(std::move(ref));
}

}  // namespace crv::paper
