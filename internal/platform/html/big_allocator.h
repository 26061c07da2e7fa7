// Memory for the parser's large arrays (trees of big documents, the stack of open elements
// and the lists beside it): a block of a few megabytes is mapped on its own, aligned to 2 MiB
// and advised for transparent huge pages, so filling it takes one page fault per 2 MiB
// instead of one per 4 KiB. Page faults are what a large parse otherwise spends most of its
// time on. Smaller blocks come from the ordinary heap.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace crv::html::internal {

inline constexpr size_t kHugePageBytes = 2 * 1024 * 1024;
// Blocks from this size on are mapped; their size is rounded up to whole huge pages.
inline constexpr size_t kBigBlockBytes = kHugePageBytes / 2;

// Maps `bytes` (a multiple of kHugePageBytes) aligned to kHugePageBytes; throws
// std::bad_alloc when the system refuses.
void* MapHuge(size_t bytes);
void UnmapHuge(void* p, size_t bytes);

// Advises the whole huge pages inside [p, p + bytes) for transparent huge pages: for a
// large buffer from the ordinary heap (a long string, say) that is about to be filled.
void AdviseHuge(void* p, size_t bytes);

// Bytes currently mapped through MapHuge, by the whole process.
size_t MappedHugeBytes();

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
    return static_cast<T*>(MapHuge(Rounded(bytes)));
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kBigBlockBytes) {
      ::operator delete(p);
    } else {
      UnmapHuge(p, Rounded(bytes));
    }
  }
  template <typename U>
  bool operator==(const BigAllocator<U>&) const { return true; }
};

template <typename T>
using BigVector = std::vector<T, BigAllocator<T>>;

}  // namespace crv::html::internal
