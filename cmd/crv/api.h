// Calls of the server's JSON API with the client's credentials, and how their failures
// map to exit statuses.
#pragma once

#include <string>
#include <vector>

#include "cmd/crv/config.h"
#include "cmd/crv/http_client.h"
#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"

namespace crv::client {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // the server refused, or a local file problem
inline constexpr int kExitUsage = 2;    // bad command line or unusable client.json
inline constexpr int kExitNetwork = 3;  // network or TLS failure

// The exit status for a failure: the one place a Status code becomes an exit status.
//   kUnavailable (network or TLS failure, SendRequest)          kExitNetwork
//   kUnknown without an errno (a plain error)                   kExitNetwork
//   an OS error (a local file problem) and every other code     kExitRefused
// A refusal for a local reason is made with Status::Refused; a server's refusal with
// AnswerFailure. A plain error still ends as a network failure: a plain error meant as a
// refusal must be given a code before it reaches the end of a command.
int ExitStatusFor(const Status& s);

// The failure for a server answer of HTTP status `http_status` (not 2xx) whose `error`
// text is `message`: the one place an answer's status becomes a code. 400
// kInvalidArgument, 404 kNotFound, 409 kConflict, 413 kTooLarge, 415
// kUnsupportedMediaType, 500 and above kInternal, any other kRefused.
Status AnswerFailure(int http_status, std::string message);

// A file part of a multipart/form-data body.
struct FilePart {
  std::string filename;
  std::string_view data;
};
// Builds a multipart/form-data body of files under one field name; returns the body and
// sets `content_type`. `data_offsets`, when given, receives where each file's bytes begin
// in the body.
std::string MultipartBody(const std::string& field, const std::vector<FilePart>& files,
                          std::string* content_type, std::vector<size_t>* data_offsets = nullptr);

// Percent-encodes a query value (everything but ASCII letters, digits and - . _ ~).
std::string QueryEscape(std::string_view s);

class Api {
 public:
  Api(ClientConfig config, Endpoint endpoint)
      : config_(std::move(config)), endpoint_(std::move(endpoint)) {}

  const ClientConfig& config() const { return config_; }

  // One request with the bearer token. A network failure is kUnavailable; any answer
  // (whatever its status) is a success here.
  Result<HttpResponse> Send(const std::string& method, const std::string& target,
                            const std::string& content_type = {}, std::string body = {},
                            const Progress& progress = {}) const;

  // A request whose answer must be JSON. A 4xx/5xx answer becomes its AnswerFailure with
  // the answer's `error` text; a 2xx answer that is not a JSON object is kRefused; `raw`
  // receives the answer's body as sent.
  Result<json::Value> Json(const std::string& method, const std::string& target,
                           const std::string& content_type = {}, std::string body = {},
                           std::string* raw = nullptr, const Progress& progress = {}) const;

 private:
  ClientConfig config_;
  Endpoint endpoint_;
};

}  // namespace crv::client
