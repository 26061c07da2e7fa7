/*
 * Wraps libcrypto's SHA-256 and the kernel's random source, and converts bytes to and from hex and
 * base64url. The one-shot and incremental hashes share DigestText for their text form. Failures
 * split in two: a digest call that fails ends the process, while random and decoding errors go
 * back to the caller as a Status.
 */
#include "internal/platform/crypto/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "internal/platform/ascii/ascii.h"

namespace crv::crypto {
namespace {

// Relaxed order is enough because the flag guards no other data.
std::atomic<bool> g_random_fails{false};

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// libcrypto's digest calls fail only when memory runs out; there is no sensible way on
// from there, and a wrong digest would be far worse than stopping.
void CheckOpenSSL(int rc) {
  if (rc != 1) std::abort();
}

// The inverse of kBase64Url. "=" falls through to -1, which is how the decoder comes to refuse
// padding.
int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string DigestText(const Sha256Digest& d) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest out;
  unsigned int len = 0;
  CheckOpenSSL(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr));
  return out;
}

std::string Sha256Hex(std::string_view data) { return DigestText(Sha256(data)); }

// Owns the OpenSSL context; the constructor leaves it initialised, so Update can follow at once.
struct Sha256Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
  State() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) std::abort();
    Reset();
  }
  ~State() { EVP_MD_CTX_free(ctx); }
  void Reset() { CheckOpenSSL(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr)); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::Update(std::string_view data) {
  if (!state_) state_ = std::make_unique<State>();  // a moved-from hasher starts over
  CheckOpenSSL(EVP_DigestUpdate(state_->ctx, data.data(), data.size()));
}

Sha256Digest Sha256Hasher::Finish() {
  // A moved-from hasher has no state; finishing it gives the digest of empty input.
  if (!state_) state_ = std::make_unique<State>();
  Sha256Digest out;
  unsigned int len = 0;
  CheckOpenSSL(EVP_DigestFinal_ex(state_->ctx, out.data(), &len));
  // A finalised context takes no more data until it is initialised again, so this is what lets the
  // hasher be reused.
  state_->Reset();
  return out;
}

std::string Sha256Hasher::FinishHex() { return DigestText(Finish()); }

Result<std::string> RandomBytes(std::size_t n) {
  if (g_random_fails.load(std::memory_order_relaxed)) {
    return Status::FromErrno(EIO, "random source");
  }
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    // getrandom returns at most 32 MiB per call and may be interrupted; keep going.
    ssize_t got = getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      // An interrupted call delivered nothing, so filled is unchanged and the same range is asked
      // for again.
      if (errno == EINTR) continue;
      return Status::FromErrno(errno, "random source");
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

void SetRandomFailureForTesting(bool fail) {
  g_random_fails.store(fail, std::memory_order_relaxed);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Empty views may hold null pointers, so they are settled before the library call.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // A signed char of 0x80 or above would shift to a negative table index. Example: 0xAF gives
    // "af".
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kLowerHex[c >> 4]);
    out.push_back(kLowerHex[c & 0x0F]);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return Status::Error("odd length hex string");
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = ascii::HexValue(hex[i]);
    const int lo = ascii::HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return Status::Error("invalid hex digit");
    // Example: "4a" gives 4 << 4 | 10 = 74, the byte 'J'.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  // Rounds 4n/3 up to the exact output length: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kBase64Url[v >> 18 & 63]);
    out.push_back(kBase64Url[v >> 12 & 63]);
    out.push_back(kBase64Url[v >> 6 & 63]);
    out.push_back(kBase64Url[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // The missing low bytes count as zero, and only characters that carry input bits are written.
  // "f" is 0x66, so v is 0x660000 and the indexes are 25 and 32: "Zg".
  if (rest == 1) {
    const std::uint32_t v = byte(i) << 16;
    out.push_back(kBase64Url[v >> 18 & 63]);
    out.push_back(kBase64Url[v >> 12 & 63]);
  } else if (rest == 2) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out.push_back(kBase64Url[v >> 18 & 63]);
    out.push_back(kBase64Url[v >> 12 & 63]);
    out.push_back(kBase64Url[v >> 6 & 63]);
  }
  return out;
}

Result<std::string> Base64UrlDecode(std::string_view text) {
  // One leftover character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return Status::Error("invalid base64url length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = Base64UrlValue(c);
    if (v < 0) return Status::Error("invalid base64url character");
    // Old bits drop off the top of the unsigned accumulator; that is harmless, since at most the
    // lowest 12 are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  // The 2 or 4 bits left over from a partial group must be zero, so every byte string has
  // exactly one encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return Status::Error("invalid base64url trailing bits");
  }
  return out;
}

}  // namespace crv::crypto
