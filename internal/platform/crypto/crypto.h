// Cryptographic primitives over OpenSSL's libcrypto, and byte encodings.
//
//   Sha256 / Sha256Hex / Sha256Hasher   SHA-256 (FIPS 180-4), one-shot and incremental.
//   RandomBytes                          the operating system's secure random source.
//   ConstantTimeEqual                    comparison of secrets without timing leaks.
//   HexEncode / HexDecode                lower-case hexadecimal (decoding takes either case).
//   Base64UrlEncode / Base64UrlDecode    RFC 4648 section 5 alphabet, no padding.
//
// Byte strings are held in std::string / std::string_view.
//
// Thread-safety: every free function may be called from any thread. A Sha256Hasher is
// a single-owner object: one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/status/status.h"

namespace crv::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// SHA-256 of `data` as 32 raw bytes.
Sha256Digest Sha256(std::string_view data);

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// Incremental SHA-256: Update any number of times, then Finish once. After Finish the
// hasher starts over, as if newly made.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::string_view data);
  Sha256Digest Finish();
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// `n` bytes from the operating system's cryptographically secure random source
// (getrandom). A failure of the source is an OS error value (Status::FromErrno with the
// context "random source"), never a weaker fallback.
Result<std::string> RandomBytes(std::size_t n);

// FOR TESTS ONLY. While switched on, every RandomBytes call in this process fails as the
// operating system would, with the error "random source: Input/output error" (EIO). Lets
// tests exercise the paths that must survive a failing random source. Safe to flip from
// any thread.
void SetRandomFailureForTesting(bool fail);

// True when `a` and `b` hold the same bytes. For equal lengths the time taken does not
// depend on where they differ; different lengths compare unequal.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Lower-case hexadecimal, two digits per byte.
std::string HexEncode(std::string_view bytes);
// Hexadecimal of either case back to bytes; odd length or a non-hex digit is an error.
Result<std::string> HexDecode(std::string_view hex);

// Unpadded base64url (A-Z a-z 0-9 - _).
std::string Base64UrlEncode(std::string_view bytes);
// Unpadded base64url back to bytes. "=" padding, characters outside the alphabet, a
// length that leaves one stray character, and non-zero unused trailing bits are errors.
Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace crv::crypto
