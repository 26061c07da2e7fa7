#include "internal/store/receipt.h"

#include <utility>

#include "internal/paper/names/names.h"
#include "internal/platform/json/json.h"

namespace crv::store {

Result<std::string> encodeReceipt(const Receipt& receipt) {
  json::Writer w(json::Style::kIndented);
  w.BeginObject();
  w.Key("version").Int(receipt.version);
  w.Key("paper").String(receipt.paper);
  w.Key("published_at").String(receipt.published_at);
  w.Key("files").BeginObject();
  for (const auto& [name, hash] : receipt.files) w.Key(name).String(hash);
  w.EndObject();
  w.OptionalString("session_id", receipt.session_id);
  w.EndObject();
  return std::move(w).Finish();
}

Result<Receipt> decodeReceipt(std::string_view text) {
  Receipt r;
  r.version = 0;
  Status st = json::Fields()
                  .String("paper", &r.paper)
                  .String("published_at", &r.published_at)
                  .Custom("files",
                          [&r](const json::Value& v) -> Status {
                            if (!v.is_object())
                              return Status::Error("receipt files: not an object");
                            r.files.clear();
                            for (const auto& [name, hash] : v.as_object()) {
                              if (!hash.is_string()) {
                                return Status::Error("receipt files: hash is not a string");
                              }
                              r.files[name] = hash.as_string();
                            }
                            return Status::OK();
                          })
                  .String("session_id", &r.session_id)
                  .Decode(text);
  if (!st.ok()) return st;
  return r;
}

PublicationResult resultFor(const Receipt& receipt, const std::vector<Attachment>& attachments) {
  PublicationResult result;
  result.entry = names::PublishedPath(receipt.paper);
  if (auto it = receipt.files.find(receipt.paper); it != receipt.files.end()) {
    result.sha256 = it->second;
  }
  result.published_at = receipt.published_at;
  result.publication_committed = true;
  result.index_status = "ready";
  for (const Attachment& a : attachments) result.attachments.push_back(a.file);
  // The map's keys are in ascending byte order, and a common prefix keeps that order.
  for (const auto& entry : receipt.files) {
    result.created.push_back(names::PublishedPath(entry.first));
  }
  return result;
}

}  // namespace crv::store
