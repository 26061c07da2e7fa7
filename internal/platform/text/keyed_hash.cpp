#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "internal/platform/text/keyed_hash.h"

namespace crv::text::internal {

HashKey DrawKey() {
  HashKey key{};
  unsigned char* out = reinterpret_cast<unsigned char*>(&key);
  size_t filled = 0;
  while (filled < sizeof key) {
    const ssize_t got = getrandom(out + filled, sizeof key - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled < sizeof key) {
    // No kernel randomness (a very old kernel or a sandbox): a key that still differs from
    // run to run is better than a fixed one.
    const uint64_t now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k0 ^= now * 0x9E3779B97F4A7C15ull;
    key.k1 ^= reinterpret_cast<uintptr_t>(&key) * 0xC2B2AE3D27D4EB4Full;
  }
  return key;
}

}  // namespace crv::text::internal
