// An allocator for the parser's large arrays (the stack of open elements and the lists
// beside it): a block of a megabyte or more is mapped in huge pages, so filling it takes one
// page fault per 2 MiB instead of one per 4 KiB. Smaller blocks come from the ordinary heap.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "internal/platform/hugepages/hugepages.h"

namespace crv::html::internal {

using hugepages::kHugePageBytes;
// Blocks from this size on are mapped; their size is rounded up to whole huge pages.
inline constexpr size_t kBigBlockBytes = kHugePageBytes / 2;

template <typename T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <typename U>
  BigAllocator(const BigAllocator<U>&) {}

  static size_t Rounded(size_t bytes) {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  }
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kBigBlockBytes) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(hugepages::Map(Rounded(bytes)));
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kBigBlockBytes) {
      ::operator delete(p);
    } else {
      hugepages::Unmap(p, Rounded(bytes));
    }
  }
  template <typename U>
  bool operator==(const BigAllocator<U>&) const {
    return true;
  }
};

template <typename T>
using BigVector = std::vector<T, BigAllocator<T>>;

}  // namespace crv::html::internal
