// Hashes of text that comes from outside (tag names, attribute names and values), for hash
// tables whose cost an attacker must not steer. SipHash-1-3 under a 128-bit key drawn from
// the kernel's random source once per process: without the key, no one can choose inputs
// that pile up in one bucket or one stretch of a table. Values differ from run to run, so
// they must never be stored or decide a result; they only place entries.
// Reached through text.h.
//
// Thread-safety: every function may be called from any thread (the key is drawn once, under
// the language's guarantee for function-local statics).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace crv::text {
namespace internal {

struct HashKey {
  uint64_t k0;
  uint64_t k1;
};
HashKey DrawKey();
// The process's key, drawn on first use.
inline const HashKey& ProcessHashKey() {
  static const HashKey key = DrawKey();
  return key;
}

// Eight bytes with ASCII upper-case letters lowered: a byte's low seven bits plus 0x3F reach
// 0x80 from "A" up, plus 0x25 from "Z" + 1 up, without carrying into the next byte; bytes
// with the high bit set are left alone.
inline uint64_t FoldAsciiWord(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low7 = w & (0x7F * kOnes);
  const uint64_t from_a = low7 + (0x80 - 'A') * kOnes;
  const uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t upper = from_a & ~past_z & ~w & (0x80 * kOnes);
  return w | (upper >> 2);
}

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = Rotl(v1, 13);
  v1 ^= v0;
  v0 = Rotl(v0, 32);
  v2 += v3;
  v3 = Rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Rotl(v1, 17);
  v1 ^= v2;
  v2 = Rotl(v2, 32);
}

// SipHash-1-3 of the bytes (ASCII letters lowered first when FoldAscii), words read in the
// machine's byte order.
template <bool FoldAscii>
uint64_t SipHash13(std::string_view s) {
  const HashKey& key = ProcessHashKey();
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull;
  uint64_t v1 = key.k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull;
  uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t m;
    std::memcpy(&m, p, 8);
    if (FoldAscii) m = FoldAsciiWord(m);
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  uint64_t tail = 0;
  if (n != 0) std::memcpy(&tail, p, n);
  if (FoldAscii) tail = FoldAsciiWord(tail);
  const uint64_t m = tail ^ (static_cast<uint64_t>(s.size()) << 56);
  v3 ^= m;
  SipRound(v0, v1, v2, v3);
  v0 ^= m;
  v2 ^= 0xFF;
  SipRound(v0, v1, v2, v3);
  SipRound(v0, v1, v2, v3);
  SipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace internal

// The keyed hash of the bytes of `s`.
inline uint64_t KeyedHash(std::string_view s) { return internal::SipHash13<false>(s); }

// The keyed hash of `s` with ASCII letters lowered: names equal without ASCII case hash
// equal.
inline uint64_t KeyedHashFoldAscii(std::string_view s) { return internal::SipHash13<true>(s); }

// KeyedHash as the hash of std::unordered_map / std::unordered_set of strings (transparent,
// so string views find string keys).
struct KeyedStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return static_cast<size_t>(KeyedHash(s)); }
};

}  // namespace crv::text
