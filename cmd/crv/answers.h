// Reading the server's JSON answers and the published names in them. Internal to the
// package.
//
// The answers the publish run acts on are decoded into typed records: a member that is
// missing or of the wrong type fails the decoding (a refusal naming what is wrong) instead
// of reading as empty. The reading commands, which only print what the server says, use
// Str and Arr.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"

namespace crv::client {

// The text member `key` of an answer object, or "" when it is absent or not text.
std::string Str(const json::Value& v, std::string_view key);

// The array member `key` of an answer object, or an empty array.
const json::Array& Arr(const json::Value& v, std::string_view key);

// A published file's name without the "/crv/" (or "/") in front of it.
std::string BareName(std::string name);

// One file staged in a publication.
struct StagedFile {
  std::string name;  // published name, without "/crv/"
  std::string sha256;
  std::string upload_name;  // SHA-256 and extension
};

// The outcome of a publication.
struct PublishResult {
  std::string entry;  // the paper's published name, without "/crv/"
  std::string sha256;
  std::string published_at;
  std::vector<std::string> attachments;  // published names, without "/crv/"
  std::vector<std::string> created;      // "/crv/..." as the server wrote them
};

// A publication (session) as the server reports it.
struct SessionInfo {
  std::string id;
  std::string prefix;
  std::string state;  // "ready", "committed" or "expired"
  std::string expires_at;
  std::vector<StagedFile> attachments;
  std::optional<PublishResult> result;
};

struct CheckIssue {
  std::string code;
  std::string target;
  std::string message;
};

// The answer of the paper check.
struct CheckAnswer {
  bool valid = false;
  std::vector<CheckIssue> errors;
  size_t citations = 0;
  std::string sha256;
};

// Each fails with a refusal (status 0) naming the member that is missing or malformed.
Result<SessionInfo> DecodeSession(const json::Value& v);
Result<PublishResult> DecodePublishResult(const json::Value& v);
// The answer of an upload: {"attachments": [...]}.
Result<std::vector<StagedFile>> DecodeStaged(const json::Value& v);
Result<CheckAnswer> DecodeCheck(const json::Value& v);
// The paper list: each paper's published name (without "/crv/") and digest.
Result<std::vector<std::pair<std::string, std::string>>> DecodePaperDigests(const json::Value& v);

}  // namespace crv::client
