// Layout of the generated Unicode tables (unicode_tables.cpp). Internal to crv_unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace crv::unicode::internal {

// An inclusive range of code points [first, last].
struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Code points first, first+stride, ..., last (stride 1 or 2) map to cp + delta.
struct CaseRun {
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

// Sorted by first, non-overlapping.
extern const CodeRange kOtherRanges[];
extern const std::size_t kOtherRangesSize;
extern const CodeRange kWhiteSpaceRanges[];
extern const std::size_t kWhiteSpaceRangesSize;
extern const CaseRun kLowerRuns[];
extern const std::size_t kLowerRunsSize;

}  // namespace crv::unicode::internal
