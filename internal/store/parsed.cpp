/*
 * Loads and saves the set of paper hashes as a JSON object holding a build id and an array.
 * Writing stores the current build id beside the hashes, and reading gives them back only when
 * that id matches exactly. Text that does not have the expected form yields the empty set instead
 * of an error.
 */
#include "internal/store/parsed.h"

#include "internal/paper/names/names.h"
#include "internal/platform/buildid/buildid.h"
#include "internal/platform/json/json.h"
#include "internal/store/files.h"
#include "internal/store/layout.h"

namespace crv::store {

std::set<std::string> readParsed(const std::string& root) {
  const std::string_view build = buildid::Current();
  if (build.empty()) return {};
  Result<std::string> text = safeRead(layout::ParsedFile(root));
  if (!text.ok()) return {};
  Result<json::Value> value = json::Parse(*text);
  if (!value.ok() || !value->is_object()) return {};
  const json::Value* recorded = value->Find("build");
  const json::Value* papers = value->Find("papers");
  if (recorded == nullptr || !recorded->is_string() || recorded->as_string() != build ||
      papers == nullptr || !papers->is_array()) {
    return {};
  }
  std::set<std::string> hashes;
  for (const json::Value& h : papers->as_array()) {
    // One bad entry discards the whole set, including the hashes already collected.
    if (!h.is_string() || !names::IsSha256(h.as_string())) return {};
    hashes.insert(h.as_string());
  }
  return hashes;
}

Status writeParsed(const std::string& root, const std::set<std::string>& hashes) {
  const std::string_view build = buildid::Current();
  if (build.empty()) return Status::OK();
  return atomicJSON(layout::ParsedFile(root), [&](json::Writer& w) {
    w.BeginObject();
    w.Key("build");
    w.String(build);
    w.Key("papers");
    w.BeginArray();
    // A std::set iterates in sorted order, so equal sets are written alike.
    for (const std::string& h : hashes) w.String(h);
    w.EndArray();
    w.EndObject();
  });
}

}  // namespace crv::store
