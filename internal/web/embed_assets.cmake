# Writes a C++ source file holding the bytes of web assets, so that the program carries
# them without reading anything at run time.
#
#   cmake -DASSETS_DIR=<dir> -DNAMES=<name>,<name>,... -DOUT=<file.cpp> -P embed_assets.cmake
#
# The generated file defines crv::web::embeddedAsset (internal/web/embedded.h).
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" names "${NAMES}")

# Twenty-four bytes per line.
set(line_pattern "")
foreach(i RANGE 1 24)
  string(APPEND line_pattern "0x[0-9a-f][0-9a-f],")
endforeach()

set(arrays "")
set(lookups "")
set(index 0)
foreach(name IN LISTS names)
  file(READ "${ASSETS_DIR}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(${line_pattern})" "\\1\n    " hex "${hex}")
  # A final zero byte keeps the array non-empty for an empty file; it is not part of the
  # asset.
  string(APPEND arrays "// ${name}\nconst unsigned char kAsset${index}[] = {\n    ${hex}0x00};\n\n")
  string(APPEND lookups
    "  if (name == \"${name}\") {\n"
    "    return std::string_view(reinterpret_cast<const char*>(kAsset${index}), sizeof(kAsset${index}) - 1);\n"
    "  }\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUT}.tmp"
"// Generated at build time by internal/web/embed_assets.cmake from internal/web/assets/.\n"
"// Do not edit.\n"
"#include <cerrno>\n"
"#include <string_view>\n\n"
"#include \"internal/web/embedded.h\"\n\n"
"namespace crv::web {\n"
"namespace {\n\n"
"${arrays}"
"}  // namespace\n\n"
"Result<std::string_view> embeddedAsset(std::string_view name) {\n"
"${lookups}"
"  return Status::FromErrno(ENOENT);\n"
"}\n\n"
"}  // namespace crv::web\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
