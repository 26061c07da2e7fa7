/*
 * Provides anonymous memory aligned for transparent huge pages, and gives the same advice for
 * buffers allocated elsewhere. Map and Unmap share a process-wide byte count that MappedBytes
 * reads, so a block must be unmapped with the size it was mapped with. The results of madvise are
 * ignored because ordinary pages hold the data just as well.
 */
#include "internal/platform/hugepages/hugepages.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace crv::hugepages {
namespace {
std::atomic<size_t> mapped_bytes{0};
}  // namespace

void Advise(const void* memory, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < 2 * kHugePageBytes) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(memory);
  // The start rounds up and the end down, so neighbouring memory is not advised: 4 MiB starting at
  // 1 MiB gives first = 2 MiB and last = 4 MiB, one page.
  const uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t last = (begin + bytes) & ~(kHugePageBytes - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

void* Map(size_t bytes) {
  // Over-map by one huge page and cut the ends off to get the alignment.
  const size_t span = bytes + kHugePageBytes;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
  // With bytes = 2 MiB and begin at 5 MiB, aligned is 6 MiB; 1 MiB is cut off the front and 1 MiB
  // off the tail.
  const uintptr_t aligned = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  const uintptr_t tail = begin + span - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  mapped_bytes.fetch_add(bytes, std::memory_order_relaxed);
  return reinterpret_cast<void*>(aligned);
}

void Unmap(void* memory, size_t bytes) {
  munmap(memory, bytes);
  mapped_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

size_t MappedBytes() { return mapped_bytes.load(std::memory_order_relaxed); }

}  // namespace crv::hugepages
