/*
 * Converts a publication receipt to and from its JSON text and rebuilds a publication result from
 * it. Reading first tries a byte-exact match of the layout the encoder writes, and turns to the
 * general JSON reader when that match fails. The encoder's key order and spacing are repeated as
 * literals in the exact reader, so the two must change together.
 */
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
  // Map iteration gives ascending names, the order the direct reader insists on.
  for (const auto& [name, hash] : receipt.files) w.Key(name).String(hash);
  w.EndObject();
  w.OptionalString("session_id", receipt.session_id);
  w.EndObject();
  return std::move(w).Finish();
}

namespace {

// Reads the file form of encodeReceipt from the front of `rest`; every step fails on
// anything else.
class Canonical {
 public:
  explicit Canonical(std::string_view text) : rest_(text) {}

  // The literal `s`.
  bool Lit(std::string_view s) {
    // A mismatch consumes nothing, so a caller can probe for one form and then try another from
    // the same place.
    if (!rest_.starts_with(s)) return false;
    rest_.remove_prefix(s.size());
    return true;
  }
  // A string of printable ASCII other than '"' and '\\', which JSON spells as it is.
  bool Str(std::string* out) {
    if (!Lit("\"")) return false;
    std::size_t n = 0;
    while (n < rest_.size() && rest_[n] >= 0x20 && rest_[n] <= 0x7e && rest_[n] != '"' &&
           rest_[n] != '\\') {
      ++n;
    }
    // Failing here leaves the opening quote consumed, so the caller has to give up. For "ab" the
    // scan stops at n = 2, and removing n + 1 = 3 characters takes the closing quote too.
    if (n == rest_.size() || rest_[n] != '"') return false;
    out->assign(rest_.substr(0, n));
    rest_.remove_prefix(n + 1);
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<Receipt> decodeCanonicalReceipt(std::string_view text) {
  Receipt r;
  r.version = 0;  // not read back
  Canonical c(text);
  if (!c.Lit("{\n  \"version\": 3,\n  \"paper\": ") || !c.Str(&r.paper) ||
      !c.Lit(",\n  \"published_at\": ") || !c.Str(&r.published_at) || !c.Lit(",\n  \"files\": {")) {
    return std::nullopt;
  }
  // An empty map is written as {} on one line, so a brace right here means no entries.
  if (!c.Lit("}")) {
    const char* sep = "\n    ";
    std::string name, hash;
    // Only the first entry lacks a leading comma. When the closing brace is not found, another
    // entry must follow.
    do {
      if (!c.Lit(sep) || !c.Str(&name) || !c.Lit(": ") || !c.Str(&hash)) return std::nullopt;
      // Ascending, as the writer's map gives them: a repeated name is left to the parser.
      if (!r.files.empty() && !(r.files.rbegin()->first < name)) return std::nullopt;
      // The check above makes each name the greatest so far, so the end hint fits. Str assigns
      // both strings afresh before their next use, which allows moving from them.
      r.files.emplace_hint(r.files.end(), std::move(name), std::move(hash));
      sep = ",\n    ";
    } while (!c.Lit("\n  }"));
  }
  // Without the key, session_id stays empty and reading goes on; with it, an unreadable value
  // rejects the text.
  if (c.Lit(",\n  \"session_id\": ") && !c.Str(&r.session_id)) return std::nullopt;
  if (!c.Lit("\n}") || !c.AtEnd()) return std::nullopt;
  return r;
}

Result<Receipt> decodeReceipt(std::string_view text) {
  if (std::optional<Receipt> canonical = decodeCanonicalReceipt(text)) return std::move(*canonical);
  Receipt r;
  // Zero matches the direct path, so both readings of one text compare equal.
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
  // When files lacks the paper, sha256 keeps its default.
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
