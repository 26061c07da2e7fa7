/*
 * Lays out rows of text as columns for a terminal where characters differ in width. Each code
 * point is looked up in two range tables and counts zero, one or two columns; DisplayWidth adds
 * these up. FormatTable first cleans and measures all cells, then pads them, since a column's
 * width is known only after its last row.
 */
#include "cmd/crv/table.h"

#include <algorithm>

#include "internal/platform/unicode/unicode.h"

namespace crv::client {
namespace {

// Both ends are included. The tables of these ranges must stay sorted and free of overlaps,
// because inRanges searches them by halving.
struct Range {
  char32_t first;
  char32_t last;
};

// East Asian Width W and F ranges (the blocks in practical use; unassigned gaps inside
// them are counted wide as terminals do).
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1AFF0, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F260, 0x1F265},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks and other characters that take no column of their own.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Finds the first range that starts after `cp` and tests the one before it. For 0x4E2D that is
// {0xA000, 0xA4CF}, so {0x4E00, 0x9FFF} is tested and contains it. A code point below the first
// range has none before it, hence the check against the beginning.
template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t cp) {
  const Range* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                     [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(ranges) && cp <= (it - 1)->last;
}

int charWidth(char32_t cp) {
  // Control characters, including DEL and the block after it, print nothing of their own.
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  if (inRanges(kZero, cp)) return 0;
  if (inRanges(kWide, cp)) return 2;
  return 1;
}

// A line break inside a cell would split the row, and a tab would move the cursor by an amount
// DisplayWidth cannot know. Each becomes one space, so "\r\n" gives two.
std::string oneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

}  // namespace

// For example "a中" is 1 + 2 = 3 columns, though it is 4 bytes in UTF-8.
size_t DisplayWidth(std::string_view s) {
  size_t width = 0;
  while (!s.empty()) {
    unicode::Decoded d = unicode::DecodeFirst(s);
    width += static_cast<size_t>(charWidth(d.code_point));
    s.remove_prefix(static_cast<size_t>(d.length));
  }
  return width;
}

std::string FormatTable(const std::vector<std::vector<std::string>>& rows) {
  // Rows may differ in length; the longest sets the number of columns.
  size_t columns = 0;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<std::vector<std::string>> cells;
  std::vector<size_t> widths(columns, 0);
  for (const auto& row : rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < row.size(); ++i) {
      line.push_back(oneLine(row[i]));
      // Measured after oneLine, because a tab counts as zero columns but the space that replaces
      // it as one.
      widths[i] = std::max(widths[i], DisplayWidth(line.back()));
    }
    cells.push_back(std::move(line));
  }
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // The subtraction cannot go below 2, as the width is the maximum over the same cells. In a
      // column 4 wide, "ab" gets 4 + 2 - 2 = 4 spaces. The last cell of a row is not padded.
      if (i + 1 < line.size()) text.append(widths[i] + 2 - DisplayWidth(line[i]), ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Spaces at the end, such as the padding before an empty last cell, have been cut by now. A
    // row without cells still gives an empty line.
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace crv::client
