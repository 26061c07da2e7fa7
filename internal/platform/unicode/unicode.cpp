/*
 * Decodes and encodes UTF-8 and answers questions about code points (range membership, white
 * space, simple lower case) from two-level tables expanded from generated lists on first use. The
 * string functions advance by the length DecodeFirst returns, which is at least 1 for non-empty
 * input, so they get past invalid bytes too. Callers of the tables check kMaxCodePoint first,
 * because the lookups have no bounds check. TrimSpace and Fields return views into the caller's
 * text, which must outlive them.
 */
#include "internal/platform/unicode/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "internal/platform/unicode/unicode_tables.h"

namespace crv::unicode {
namespace {

using internal::CaseRun;
using internal::CodeRange;

constexpr std::size_t kBlockBits = 8;
constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;  // code points per block
constexpr std::size_t kBlockCount = (kMaxCodePoint + 1) / kBlockSize;

// Two-level membership table built once from a generated range list. Most 256-code-point
// blocks are wholly in or wholly out of a property (CJK ideographs, unassigned planes), so
// the first level answers for them directly and only mixed blocks keep a bitmap.
class BitTable {
 public:
  BitTable(const CodeRange* ranges, std::size_t n) : stage1_(kBlockCount, kNone) {
    // A flat bitmap of the whole code space, needed only while building; it is freed when the
    // constructor returns.
    std::vector<std::uint64_t> bits((kMaxCodePoint + 1) / 64, 0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::uint32_t cp = ranges[i].first; cp <= ranges[i].last; ++cp) {
        bits[cp / 64] |= std::uint64_t{1} << (cp % 64);
      }
    }
    for (std::size_t b = 0; b < kBlockCount; ++b) {
      Block block;
      // Four 64-bit words make one block of 256 code points, hence the step of b * 4.
      std::copy_n(bits.begin() + b * 4, 4, block.begin());
      const bool none = std::all_of(block.begin(), block.end(), [](auto w) { return w == 0; });
      const bool all = std::all_of(block.begin(), block.end(), [](auto w) { return ~w == 0; });
      if (none) continue;
      if (all) {
        stage1_[b] = kAll;
        continue;
      }
      // Entries 0 and 1 mean none and all, so bitmap indices are stored shifted by kFirstBlock.
      // The size is read before the push, which makes it the index of the block about to be added.
      stage1_[b] = static_cast<std::uint16_t>(kFirstBlock + blocks_.size());
      blocks_.push_back(block);
    }
  }

  // The code point must not exceed kMaxCodePoint. U+00A0 looks in block 0; if that block is mixed,
  // its low part 160 selects word 2, bit 32.
  bool Contains(char32_t cp) const {
    const std::uint16_t e = stage1_[cp >> kBlockBits];
    if (e < kFirstBlock) return e == kAll;
    const std::uint32_t low = cp & (kBlockSize - 1);
    return (blocks_[e - kFirstBlock][low / 64] >> (low % 64)) & 1;
  }

 private:
  using Block = std::array<std::uint64_t, kBlockSize / 64>;
  static constexpr std::uint16_t kNone = 0, kAll = 1, kFirstBlock = 2;
  std::vector<std::uint16_t> stage1_;
  std::vector<Block> blocks_;
};

// Two-level table of lower-case deltas, expanded once from the generated runs; blocks
// without any cased letter share the "no mapping" entry.
class DeltaTable {
 public:
  DeltaTable(const CaseRun* runs, std::size_t n) : stage1_(kBlockCount, kNoMapping) {
    for (std::size_t i = 0; i < n; ++i) {
      // A stride of 2 gives the delta to every other code point, as in alphabets that alternate
      // upper and lower case. A stride of 0 would never leave the loop.
      for (std::uint32_t cp = runs[i].first; cp <= runs[i].last; cp += runs[i].stride) {
        std::uint16_t& e = stage1_[cp >> kBlockBits];
        if (e == kNoMapping) {
          // Stored as index plus one so that 0 can keep meaning "no mapping"; Map subtracts it
          // again. The reference e points into stage1_, so growth of blocks_ does not invalidate
          // it.
          e = static_cast<std::uint16_t>(blocks_.size() + 1);
          blocks_.emplace_back();
          blocks_.back().fill(0);
        }
        blocks_[e - 1][cp & (kBlockSize - 1)] = runs[i].delta;
      }
    }
  }

  char32_t Map(char32_t cp) const {
    const std::uint16_t e = stage1_[cp >> kBlockBits];
    if (e == kNoMapping) return cp;
    // Added in signed 64 bits because a delta may be negative. Code points without a mapping in a
    // shared block have delta 0 and come back unchanged.
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) +
                                 blocks_[e - 1][cp & (kBlockSize - 1)]);
  }

 private:
  static constexpr std::uint16_t kNoMapping = 0;
  std::vector<std::uint16_t> stage1_;
  std::vector<std::array<std::int32_t, kBlockSize>> blocks_;
};

// Built on first use; C++ guarantees thread-safe initialisation of these statics.
const BitTable& OtherTable() {
  static const BitTable table(internal::kOtherRanges, internal::kOtherRangesSize);
  return table;
}
const BitTable& WhiteSpaceTable() {
  static const BitTable table(internal::kWhiteSpaceRanges, internal::kWhiteSpaceRangesSize);
  return table;
}
const DeltaTable& LowerTable() {
  static const DeltaTable table(internal::kLowerRuns, internal::kLowerRunsSize);
  return table;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// An invalid first byte gives the replacement character with length 1, whereas a real U+FFFD in
// the text has length 3. Callers use the length to tell them apart; length 0 occurs only for empty
// input.
Decoded DecodeFirst(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const std::size_t length = ValidSequenceLength(s);
  if (length == 0) return {kReplacementChar, 1};
  // The payload bits of the lead byte, by sequence length, then six from each of the rest.
  static constexpr unsigned char kLeadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // For E6 95 B0 the lead byte leaves 6, the second byte makes it 0x195 and the third 0x6570.
  char32_t cp = static_cast<unsigned char>(s[0]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {cp, static_cast<int>(length)};
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values beyond the Unicode range have no valid UTF-8 form, so U+FFFD is written
  // in their place.
  if (cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeFirst(s.substr(i));
    // Each invalid byte is replaced separately, so FF FF grows to six bytes and the output can
    // exceed the space reserved. A genuine U+FFFD takes the other branch and is copied.
    if (d.code_point == kReplacementChar && d.length == 1) {
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::size_t CountCodePoints(std::string_view s) {
  std::size_t n = 0;
  // An invalid byte counts as one code point, the same as in ToValidUtf8.
  for (std::size_t i = 0; i < s.size(); ++n) i += DecodeFirst(s.substr(i)).length;
  return n;
}

bool IsOther(char32_t cp) {
  if (cp > kMaxCodePoint) return true;
  // Printable ASCII is by far the most common input.
  if (cp >= 0x20 && cp < 0x7F) return false;
  return OtherTable().Contains(cp);
}

bool IsWhiteSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  if (cp > kMaxCodePoint) return false;
  return WhiteSpaceTable().Contains(cp);
}

char32_t SimpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  if (cp > kMaxCodePoint) return cp;
  return LowerTable().Map(cp);
}

// Calls fn in ascending offset order, only for pieces whose bytes change. The lower view points at
// a local buffer that is reused or gone after the call, so fn must copy what it wants to keep.
void ForEachLowerChange(std::string_view s, const std::function<void(const LowerChange&)>& fn) {
  std::string lower;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') {
        const char c = static_cast<char>(b + ('a' - 'A'));
        fn(LowerChange{i, 1, std::string_view(&c, 1)});
      }
      ++i;
      continue;
    }
    const Decoded d = DecodeFirst(s.substr(i));
    const std::size_t length = static_cast<std::size_t>(d.length);
    lower.clear();
    AppendUtf8(lower, SimpleLower(d.code_point));
    // Compares encoded bytes, so an invalid byte is also reported, with U+FFFD as its replacement.
    if (s.substr(i, length) != lower) fn(LowerChange{i, length, lower});
    i += length;
  }
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  // Copies the unchanged gap before each change, then the new bytes, which works because changes
  // arrive in order. For "aBc" the change at 1 appends "a" and "b", and the tail "c" follows after
  // the loop.
  ForEachLowerChange(s, [&](const LowerChange& c) {
    out.append(s.substr(from, c.at - from)).append(c.lower);
    from = c.at + c.length;
  });
  out.append(s.substr(from));
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Decoded d = DecodeFirst(s.substr(begin));
    if (!IsWhiteSpace(d.code_point)) break;
    begin += d.length;
  }
  // Walk backwards to the start of the last code point: at most three continuation
  // bytes precede a lead byte.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // Stops at begin, so the backward walk cannot re-enter the part already trimmed.
    while (start > begin && end - start < 4 &&
           IsContinuation(static_cast<unsigned char>(s[start]))) {
      --start;
    }
    Decoded d = DecodeFirst(s.substr(start, end - start));
    // The length test protects stray bytes: in "a \x80" the walk back reaches the space, but the
    // two-byte span decodes with length 1, so trimming stops. Without it the stray byte would be
    // dropped along with the space.
    if (static_cast<std::size_t>(d.length) != end - start || !IsWhiteSpace(d.code_point)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // npos means that no field is open, so runs of white space produce no empty fields.
  std::size_t field_start = std::string_view::npos;
  while (i < s.size()) {
    Decoded d = DecodeFirst(s.substr(i));
    if (IsWhiteSpace(d.code_point)) {
      if (field_start != std::string_view::npos) {
        out.push_back(s.substr(field_start, i - field_start));
        field_start = std::string_view::npos;
      }
    } else if (field_start == std::string_view::npos) {
      field_start = i;
    }
    i += d.length;
  }
  // The last field has no white space after it to close it, so it is added here.
  if (field_start != std::string_view::npos) out.push_back(s.substr(field_start));
  return out;
}

}  // namespace crv::unicode
