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

// Failures carry their kind in the Status: a plain error is a network or TLS failure; an
// HTTP error is a refusal, by the server (its status and `error` text) or for a local
// reason (status 0); an OS error is a local file problem.
inline Status Refusal(std::string message) { return Status::Http(0, std::move(message)); }
int ExitStatusFor(const Status& s);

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

  // One request with the bearer token. A network failure is a plain error; any answer
  // (whatever its status) is a success here.
  Result<HttpResponse> Send(const std::string& method, const std::string& target,
                            const std::string& content_type = {}, std::string body = {},
                            const Progress& progress = {}) const;

  // A request whose answer must be JSON. A 4xx/5xx answer becomes an HTTP error with the
  // answer's `error` text; `raw` receives the answer's body as sent.
  Result<json::Value> Json(const std::string& method, const std::string& target,
                           const std::string& content_type = {}, std::string body = {},
                           std::string* raw = nullptr, const Progress& progress = {}) const;

 private:
  ClientConfig config_;
  Endpoint endpoint_;
};

}  // namespace crv::client
