#include "internal/platform/html/signature_counts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace crv::html::internal {
namespace {

// Random adds and removes against a std::map, over a key range small enough that probe
// runs wrap around the table and collide, which is where backward-shift deletion can go
// wrong.
TEST(SignatureCounts, AgreesWithAMapUnderRandomAddsAndRemoves) {
  std::mt19937_64 rng(7);
  for (uint64_t key_range : {3u, 40u, 5000u}) {
    SignatureCounts counts;
    std::map<uint64_t, uint32_t> model;
    for (int step = 0; step < 200000; ++step) {
      const uint64_t key = rng() % key_range * 0x10001;  // spread, but with repeats
      if (rng() % 3 == 0) {
        counts.Remove(key);
        if (auto it = model.find(key); it != model.end() && --it->second == 0) model.erase(it);
      } else {
        counts.Add(key);
        ++model[key];
      }
      if (step % 997 == 0) {
        for (uint64_t k = 0; k < key_range; ++k) {
          const uint64_t probe = k * 0x10001;
          auto it = model.find(probe);
          ASSERT_EQ(counts.Get(probe), it == model.end() ? 0u : it->second) << key_range;
        }
      }
    }
    counts.Clear();
    EXPECT_EQ(counts.Get(0), 0u);
    EXPECT_EQ(counts.Get(0x10001), 0u);
  }
}

}  // namespace
}  // namespace crv::html::internal
