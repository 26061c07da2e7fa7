#include "internal/platform/buildid/buildid.h"

#include <gtest/gtest.h>

namespace crv::buildid {
namespace {

// The toolchain writes a build id by default; it is stable within a run and is hex.
TEST(BuildID, PresentStableAndHex) {
  const std::string_view id = Current();
  ASSERT_GE(id.size(), 16u) << "the test program has no build id";
  EXPECT_EQ(id.size() % 2, 0u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string_view::npos) << id;
  EXPECT_EQ(Current().data(), id.data());
}

}  // namespace
}  // namespace crv::buildid
