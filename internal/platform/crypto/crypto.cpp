#include "internal/platform/crypto/crypto.h"

namespace crv::crypto {

struct Sha256Hasher::State {};
Sha256Digest Sha256(std::string_view) { return {}; }
std::string Sha256Hex(std::string_view) { return std::string(64, '0'); }
Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
void Sha256Hasher::Update(std::string_view) {}
Sha256Digest Sha256Hasher::Finish() { return {}; }
std::string Sha256Hasher::FinishHex() { return std::string(64, '0'); }
Result<std::string> RandomBytes(std::size_t n) { return std::string(n, '\0'); }
void SetRandomFailureForTesting(bool) {}
bool ConstantTimeEqual(std::string_view a, std::string_view b) { return a == b; }
std::string HexEncode(std::string_view) { return ""; }
Result<std::string> HexDecode(std::string_view) { return std::string(); }
std::string Base64UrlEncode(std::string_view) { return ""; }
Result<std::string> Base64UrlDecode(std::string_view) { return std::string(); }

}  // namespace crv::crypto
