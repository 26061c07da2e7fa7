#include "internal/platform/hugepages/hugepages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace crv::hugepages {
namespace {

TEST(HugePages, MappedBlocksAreAlignedWritableAndCounted) {
  const size_t before = MappedBytes();
  void* block = Map(2 * kHugePageBytes);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePageBytes, 0u);
  EXPECT_EQ(MappedBytes(), before + 2 * kHugePageBytes);
  std::memset(block, 0xAB, 2 * kHugePageBytes);
  EXPECT_EQ(static_cast<unsigned char*>(block)[2 * kHugePageBytes - 1], 0xAB);
  Unmap(block, 2 * kHugePageBytes);
  EXPECT_EQ(MappedBytes(), before);
}

TEST(HugePages, AdviceLeavesContentsAlone) {
  // An unaligned heap buffer: only the whole huge pages inside it are advised.
  const size_t size = 5 * kHugePageBytes + 12345;
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memset(buffer.get(), 'x', size);
  Advise(buffer.get() + 1, size - 1);
  Advise(buffer.get(), 100);  // too short: nothing to do
  for (size_t i = 0; i < size; i += 4096) ASSERT_EQ(buffer[i], 'x');
}

}  // namespace
}  // namespace crv::hugepages
