/*
 * Decides whether a parsed paper is ready for publication, collecting issues rather than stopping
 * at the first; an empty list means none was found. The review result is checked once, then the
 * references in their stored order: navigation links against the paper's own IDs, the others
 * against files fetched through the resolver. A stored reference goes through a chain of checks,
 * from availability through digests to content, and yields only its first failure. A cache living
 * for one call holds the bytes, digests and parsed papers.
 */
#include "internal/paper/validate/validate.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "internal/paper/names/names.h"
#include "internal/platform/crypto/crypto.h"
#include "internal/platform/json/json.h"

namespace crv::validate {
namespace {

// True when the Metadata carries a review map whose result is exactly "passed".
bool reviewPassed(const paper::Document& doc) {
  auto it = doc.Metadata.find("review");
  if (it == doc.Metadata.end() || !it->second.is_object()) return false;
  const json::Value* result = it->second.Find("result");
  return result != nullptr && result->is_string() && result->as_string() == "passed";
}

paper::Issue issue(std::string code, std::string message, std::string target) {
  return paper::Issue{std::move(code), std::move(message), std::move(target)};
}

// A file name resolved once per call: its bytes and their digest, or nothing when the
// resolver could not deliver it.
struct Resolved {
  bool available = false;
  std::string bytes;
  std::string sha256;
};

// The per-call caches, so that a target cited many times costs one read, one hash and at
// most one parse.
class Cache {
 public:
  // Keeps only a reference, so the resolver must outlive the cache.
  explicit Cache(const Resolver& resolver) : resolver_(resolver) {}

  const Resolved& resolve(const std::string& name) {
    auto it = resolved_.find(name);
    if (it != resolved_.end()) return it->second;
    Resolved r;
    // A resolver that tests false is not called, and each name then counts as unavailable.
    if (resolver_) {
      Result<std::string> bytes = resolver_(name);
      if (bytes.ok()) {
        r.available = true;
        r.bytes = std::move(*bytes);
        r.sha256 = crypto::Sha256Hex(r.bytes);
      }
    }
    // Failures are stored too, so a name is asked for once. Map entries do not move on later
    // inserts, so the returned reference holds as long as the cache does.
    return resolved_.emplace(name, std::move(r)).first->second;
  }

  // The cited paper parsed from its resolved bytes; nullptr when it does not parse.
  const paper::Document* parsed(const std::string& name, const std::string& bytes) {
    // The lookup uses the name alone, so the bytes passed must be the ones resolved for that name.
    auto it = parsed_.find(name);
    if (it == parsed_.end()) {
      Result<paper::Document> doc = paper::Parse(bytes);
      // Left empty when parsing fails, which records the failure and prevents a second attempt.
      std::optional<paper::Document> entry;
      if (doc.ok()) entry = std::move(*doc);
      it = parsed_.emplace(name, std::move(entry)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  const Resolver& resolver_;
  std::map<std::string, Resolved> resolved_;
  std::map<std::string, std::optional<paper::Document>> parsed_;
};

// At most one issue for one reference to a stored file.
std::optional<paper::Issue> checkStoredReference(const paper::Reference& ref, Cache& cache) {
  const std::string name(names::StripPublishedPath(ref.Target));

  const Resolved& file = cache.resolve(name);
  if (!file.available) {
    return issue("missing_target", "Referenced file is unavailable", ref.Target);
  }
  // Comes before the content checks, so the stylesheet scan and the parse see only bytes that
  // match the digest in the citing paper.
  if (file.sha256 != ref.SHA256) {
    return issue("hash_mismatch", "Referenced file does not match data-sha256", ref.Target);
  }
  const std::optional<names::PublishedParts> parts = names::ParsePublished(name);
  // A digest beginning "3fa9c1" needs exactly that as hex6 in the name; a name that does not parse
  // gets the same issue.
  if (!parts || parts->hex6 != std::string_view(file.sha256).substr(0, 6)) {
    return issue("filename_hash_mismatch", "Referenced filename hash does not match file bytes",
                 ref.Target);
  }
  if (ref.Section == "stylesheet") {
    if (Status css = ValidateCSS(file.bytes); !css.ok()) {
      return issue("unsafe_stylesheet", css.message(), ref.Target);
    }
  }
  if (ref.Kind == "paper") {
    const paper::Document* cited = cache.parsed(name, file.bytes);
    if (cited == nullptr) {
      return issue("invalid_target", "Referenced paper has invalid structure", ref.Target);
    }
    // An empty fragment cites the paper as a whole and needs no anchor.
    if (!ref.Fragment.empty() && !cited->IDs.contains(ref.Fragment)) {
      return issue("missing_fragment", "Referenced paper anchor does not exist",
                   ref.Target + "#" + ref.Fragment);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<paper::Issue> Validate(const paper::Document* doc, const Resolver& resolver) {
  std::vector<paper::Issue> issues;
  if (doc == nullptr) {
    issues.push_back(issue("invalid_paper", "No parsed paper", ""));
    return issues;
  }
  // A pending review does not end the run, so reference issues are reported alongside it.
  if (!reviewPassed(*doc)) {
    issues.push_back(
        issue("review_pending", "Publication requires completed review with result passed", ""));
  }
  Cache cache(resolver);
  for (const paper::Reference& ref : doc->References) {
    if (ref.Kind == "navigation") {
      if (!doc->IDs.contains(ref.Fragment)) {
        issues.push_back(
            issue("missing_fragment", "Same-paper anchor does not exist", "#" + ref.Fragment));
      }
      continue;
    }
    if (std::optional<paper::Issue> found = checkStoredReference(ref, cache)) {
      issues.push_back(std::move(*found));
    }
  }
  return issues;
}

}  // namespace crv::validate
