// Memory in transparent huge pages, for large buffers filled at once (a big document's
// tree, a long serialisation, a long plain text). A 4 KiB page fault is expensive, above
// all in a virtual machine; a buffer of tens of megabytes in 2 MiB pages takes a few dozen
// faults instead of thousands. Linux only; elsewhere the advice is a no-op and mapping
// falls back to the heap.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstddef>

namespace crv::hugepages {

inline constexpr size_t kHugePageBytes = 2 * 1024 * 1024;

// Advises the whole huge pages inside [memory, memory + bytes) for transparent huge pages.
// Meant for a buffer that is about to be written from end to end; does nothing for a
// buffer shorter than two huge pages, where the gain is too small.
void Advise(const void* memory, size_t bytes);

// Maps `bytes` (a multiple of kHugePageBytes) aligned to kHugePageBytes and advised for
// huge pages. Throws std::bad_alloc when the system refuses, as operator new does.
void* Map(size_t bytes);
void Unmap(void* memory, size_t bytes);

// Bytes currently mapped through Map, by the whole process.
size_t MappedBytes();

}  // namespace crv::hugepages
