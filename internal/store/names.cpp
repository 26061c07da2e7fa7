/*
 * Checks names against RE2 patterns that are built together on the first call. Matching is done
 * with PartialMatch, so only the ^ and $ in each pattern make it cover the whole name; without
 * them a valid fragment inside a longer name would pass.
 */
#include "internal/store/names.h"

#include <re2/re2.h>

namespace crv::store {
namespace {

struct Patterns {
  // In each, [^/\\] is any character but slash and backslash.
  RE2 published{R"(^[0-9]{6}-[0-9]{3,}(?:-[0-9]{2,})?-[0-9a-f]{6}(?:\.[^/\\]+)?$)"};
  RE2 paper{R"(^[0-9]{6}-[0-9]{3,}-[0-9a-f]{6}\.html$)"};
  RE2 upload{R"(^([0-9a-f]{64})(\.[^/\\]+)?$)"};
  RE2 session{R"(^[0-9a-f]{32}$)"};
};

const Patterns& patterns() {
  static const Patterns* p = new Patterns();  // never destroyed: used until exit
  return *p;
}

bool matches(std::string_view s, const RE2& re) {
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

}  // namespace

bool isPublishedName(std::string_view name) { return matches(name, patterns().published); }

bool isPaperName(std::string_view name) { return matches(name, patterns().paper); }

bool isSessionID(std::string_view id) { return matches(id, patterns().session); }

bool parseUploadName(std::string_view name, std::string* sha256, std::string* ext) {
  // These pieces point into the caller's bytes, hence the copies below. A mismatch leaves both
  // outputs untouched, and either may be null.
  re2::StringPiece hash, extension;
  if (!RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), patterns().upload, &hash,
                         &extension)) {
    return false;
  }
  if (sha256 != nullptr) sha256->assign(hash.data(), hash.size());
  if (ext != nullptr) ext->assign(extension.data(), extension.size());
  return true;
}

}  // namespace crv::store
