# Writes a C++ source file that holds the bytes of one text file, so that the program
# carries the text without reading anything at run time.
#
#   cmake -DIN=<file> -DFUNCTION=<name> -DOUT=<file.cpp> -P embed_text.cmake
#
# The generated file defines std::string_view crv::client::<name>().
cmake_minimum_required(VERSION 3.25)

file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
set(line_pattern "")
foreach(i RANGE 1 24)
  string(APPEND line_pattern "0x[0-9a-f][0-9a-f],")
endforeach()
string(REGEX REPLACE "(${line_pattern})" "\\1\n    " hex "${hex}")

file(WRITE "${OUT}.tmp"
"// Generated at build time by cmd/crv/embed_text.cmake. Do not edit.\n"
"#include <string_view>\n\n"
"namespace crv::client {\n"
"namespace {\n\n"
"// A final zero byte keeps the array non-empty; it is not part of the text.\n"
"const unsigned char kText[] = {\n    ${hex}0x00};\n\n"
"}  // namespace\n\n"
"std::string_view ${FUNCTION}() {\n"
"  return std::string_view(reinterpret_cast<const char*>(kText), sizeof(kText) - 1);\n"
"}\n\n"
"}  // namespace crv::client\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
