// Aligned text tables for terminal output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace crv::client {

// Columns a text takes on a terminal: East Asian wide and fullwidth characters (CJK
// ideographs, kana, hangul, fullwidth forms) count two, control characters and combining
// marks none, everything else one. Malformed UTF-8 bytes count one each.
size_t DisplayWidth(std::string_view s);

// Rows of cells; the first row is the header. Every column but the last is padded with
// spaces to its widest cell plus two; lines end without trailing spaces. Line breaks and
// tabs inside a cell are shown as spaces so that one row stays one line.
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace crv::client
