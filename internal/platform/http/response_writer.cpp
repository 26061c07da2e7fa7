/*
 * Buffers an answer in memory; the first status recorded also fixes the headers to be sent.
 */
#include "internal/platform/http/http.h"

namespace crv::http {

void ResponseWriter::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  sent_headers_ = headers_;
}

void ResponseWriter::Write(std::string_view bytes) {
  if (status_ == 0) WriteHeader(200);
  body_.append(bytes);
}

}  // namespace crv::http
