// The receipt: the record of one publication, stored as receipts/<prefix>.json. It names
// the publication's paper and every file it published with its SHA-256; a file in crv/
// counts as published only while some receipt names it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/status/status.h"
#include "internal/store/store.h"

namespace crv::store {

struct Receipt {
  int64_t version = 3;  // always written as 3; not read back
  std::string paper;    // published name of the paper, no "/crv/"
  std::string published_at;
  std::map<std::string, std::string> files;  // published name -> SHA-256, paper included
  std::string session_id;                    // empty for a direct publication
  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// The file form: indented by two spaces, no final newline, session_id left out when empty.
Result<std::string> encodeReceipt(const Receipt& receipt);
// Lenient reading; `files` must be an object of strings.
Result<Receipt> decodeReceipt(std::string_view text);
// The receipt, when `text` is exactly in the file form encodeReceipt writes (version 3,
// names in ascending order, every string printable ASCII without escapes), read without a
// general JSON parser and equal to what decodeReceipt makes of it; otherwise nothing.
// decodeReceipt tries it first.
std::optional<Receipt> decodeCanonicalReceipt(std::string_view text);

// The Result of a publication, rebuilt from its receipt and the session's attachments.
PublicationResult resultFor(const Receipt& receipt, const std::vector<Attachment>& attachments);

}  // namespace crv::store
