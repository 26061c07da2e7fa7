/*
 * Sends authenticated requests to the server and turns what comes back into Status codes and, at
 * the end of a command, exit statuses. Api::Json builds on Api::Send: Send adds the headers and
 * returns whatever answer arrives, while Json parses the body and passes a status outside 2xx to
 * AnswerFailure. ExitStatusFor later maps the resulting code. MultipartBody and QueryEscape
 * prepare bodies and targets before a call and keep no state between calls.
 */
#include "cmd/crv/api.h"

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/crypto/crypto.h"

namespace crv::client {

int ExitStatusFor(const Status& s) {
  switch (s.code()) {
    case StatusCode::kOk: return kExitOk;
    case StatusCode::kUnavailable: return kExitNetwork;
    // An errno failure, such as a paper that cannot be opened, shares kUnknown with plain errors;
    // is_os() tells the local problem (exit 1) from the presumed network one (exit 3).
    case StatusCode::kUnknown: return s.is_os() ? kExitRefused : kExitNetwork;
    case StatusCode::kInvalidArgument:
    case StatusCode::kNotFound:
    case StatusCode::kConflict:
    case StatusCode::kTooLarge:
    case StatusCode::kUnsupportedMediaType:
    case StatusCode::kRefused:
    case StatusCode::kInternal: return kExitRefused;
  }
  return kExitRefused;
}

Status AnswerFailure(int http_status, std::string message) {
  StatusCode code = StatusCode::kRefused;
  switch (http_status) {
    case 400: code = StatusCode::kInvalidArgument; break;
    case 404: code = StatusCode::kNotFound; break;
    case 409: code = StatusCode::kConflict; break;
    case 413: code = StatusCode::kTooLarge; break;
    case 415: code = StatusCode::kUnsupportedMediaType; break;
    default:
      // Unlisted statuses below 500, such as 302, 401 or 499, keep the kRefused set above.
      if (http_status >= 500) code = StatusCode::kInternal;
  }
  return Status::WithCode(code, std::move(message));
}

std::string MultipartBody(const std::string& field, const std::vector<FilePart>& files,
                          std::string* content_type, std::vector<size_t>* data_offsets) {
  Result<std::string> random = crypto::RandomBytes(16);
  std::string boundary =
      "crv-" + (random.ok() ? crypto::HexEncode(*random) : std::string("8f1c2b7e5a"));
  *content_type = "multipart/form-data; boundary=" + boundary;
  size_t size = 0;
  // The 256 bytes per file are room for the part's headers. The sum is only a reservation: longer
  // names make the string grow, not fail.
  for (const FilePart& f : files) size += f.data.size() + 256;
  std::string body;
  body.reserve(size + 64);
  for (const FilePart& f : files) {
    std::string name;
    for (char c : f.filename) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + field + "\"; filename=\"" + name + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    // Taken after the blank line and before the data, so the offset is the index of the file's
    // first byte, also for an empty file.
    if (data_offsets != nullptr) data_offsets->push_back(body.size());
    body.append(f.data);
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: 0xE5 as a negative char would index before the start of `hex`. Here
  // it gives 14 and 5, so "%E5".
  for (unsigned char c : s) {
    if (ascii::IsAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<HttpResponse> Api::Send(const std::string& method, const std::string& target,
                               const std::string& content_type, std::string body,
                               const Progress& progress) const {
  HttpRequest request;
  request.method = method;
  request.target = target;
  request.headers.emplace_back("Authorization", "Bearer " + config_.token);
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("User-Agent", "crv");
  if (!content_type.empty()) request.headers.emplace_back("Content-Type", content_type);
  request.body = std::move(body);
  return SendRequest(endpoint_, config_.timeout_seconds, request, progress);
}

Result<json::Value> Api::Json(const std::string& method, const std::string& target,
                              const std::string& content_type, std::string body, std::string* raw,
                              const Progress& progress) const {
  CRV_ASSIGN_OR_RETURN(HttpResponse answer,
                       Send(method, target, content_type, std::move(body), progress));
  // Filled before the status is looked at, so a caller sees a refusal's body too; a network
  // failure has already returned and leaves `raw` untouched.
  if (raw != nullptr) *raw = answer.body;
  // A parse failure is not reported yet, because an error answer need not be JSON; its message
  // then falls back to the HTTP status.
  Result<json::Value> value = json::Parse(answer.body);
  // Success is a 2xx answer; the API never redirects, so anything else is a refusal.
  if (answer.status < 200 || answer.status >= 300) {
    std::string message;
    if (value.ok()) {
      if (const json::Value* e = value->Find("error"); e != nullptr && e->is_string()) {
        message = e->as_string();
      }
    }
    if (message.empty()) message = "the server answered HTTP " + std::to_string(answer.status);
    return AnswerFailure(answer.status, message);
  }
  if (!value.ok() || !value->is_object()) {
    return Status::Refused("the server's answer to " + target + " is not a JSON object");
  }
  return value;
}

}  // namespace crv::client
