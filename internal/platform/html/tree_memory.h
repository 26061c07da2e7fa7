// Bookkeeping of the memory that Trees map outside the heap, for measurements.
#pragma once

#include <cstddef>

namespace crv::html::internal {

// Bytes of big tree chunks currently mapped by this process (in trees and in the
// per-thread pools). The heap's own figures (mallinfo2) do not include them.
size_t MappedChunkBytes();

}  // namespace crv::html::internal
