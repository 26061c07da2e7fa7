/*
 * Lets callers pull a body in pieces or whole, whatever supplies the bytes. BodyReader forwards
 * Read and finished to a Source held by shared pointer, and ReadAll loops over Read; StringSource
 * serves a body already in memory. Failures travel as Status messages, which BodyErrorOf maps back
 * to an enum by comparing text.
 */
#include <algorithm>
#include <cstring>

#include "internal/platform/http/body_source.h"
#include "internal/platform/http/http.h"

namespace crv::http {
namespace {

class StringSource final : public BodyReader::Source {
 public:
  explicit StringSource(std::string body) : body_(std::move(body)) {}

  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, body_.size() - pos_);
    if (k > 0) std::memcpy(buf, body_.data() + pos_, k);
    pos_ += k;
    // Handing out the last byte does not finish the body; only a later non-empty request that gets
    // nothing does.
    if (k == 0 && n > 0) finished_ = true;
    return k;
  }
  bool finished() const override { return finished_; }

 private:
  std::string body_;
  size_t pos_ = 0;
  bool finished_ = false;
};

}  // namespace

BodyError BodyErrorOf(const Status& status) {
  if (status.ok()) return BodyError::kNone;
  // The whole message must match, so a known text with added context becomes kOther.
  if (status.message() == kBodyEndedEarly) return BodyError::kEndedEarly;
  if (status.message() == kBodyTimedOut) return BodyError::kTimedOut;
  if (status.message() == kBodyMalformed) return BodyError::kMalformed;
  return BodyError::kOther;
}

BodyReader::BodyReader() : source_(std::make_shared<StringSource>(std::string())) {}
BodyReader::BodyReader(std::shared_ptr<Source> source) : source_(std::move(source)) {}
BodyReader BodyReader::FromString(std::string body) {
  return BodyReader(std::make_shared<StringSource>(std::move(body)));
}
BodyReader::BodyReader(BodyReader&&) noexcept = default;
BodyReader& BodyReader::operator=(BodyReader&&) noexcept = default;
BodyReader::~BodyReader() = default;

Result<size_t> BodyReader::Read(char* buf, size_t n) {
  // A moved-from reader has no source and acts as an empty, finished body.
  if (!source_) return size_t{0};
  return source_->Read(buf, n);
}

Result<std::string> BodyReader::ReadAll(size_t limit) {
  std::string out;
  // limit + 1 bytes at most, so a caller can tell "exactly limit" from "too long".
  const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  char chunk[16 * 1024];
  while (out.size() < cap) {
    size_t want = std::min(sizeof chunk, cap - out.size());
    Result<size_t> got = Read(chunk, want);
    // An error discards the bytes gathered so far.
    if (!got.ok()) return got.status();
    if (*got == 0) break;
    out.append(chunk, *got);
  }
  return out;
}

bool BodyReader::finished() const { return !source_ || source_->finished(); }

}  // namespace crv::http
