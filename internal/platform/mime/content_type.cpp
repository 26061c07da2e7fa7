/*
 * Maps a file name to a content type by looking up its last extension in one shared table. The
 * table starts from built-in entries, gains further extensions from the host's list, is built on
 * the first lookup that reaches it and is only read afterwards. Its keys keep the leading dot and
 * are lower-case, which the second try in the lookup relies on.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <unordered_map>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/mime/mime.h"

namespace crv::mime {
namespace {

using Table = std::unordered_map<std::string, std::string>;

Table BuildTable(const char* host_file) {
  Table table = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".wasm", "application/wasm"},
  };
  std::ifstream in(host_file);
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && ascii::IsSpace(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !ascii::IsSpace(line[i])) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // A type listed without extensions adds nothing. A line "text/x-c c cc" gives the type and the
    // keys ".c" and ".cc".
    if (fields.size() < 2) continue;
    std::string type = fields[0];
    if (type.rfind("text/", 0) == 0 && type.find(';') == std::string::npos) {
      type += "; charset=utf-8";
    }
    for (size_t f = 1; f < fields.size(); ++f) {
      std::string ext = "." + fields[f];
      ext = ascii::ToLower(ext);
      table.emplace(ext, type);  // built-in entries are kept
    }
  }
  return table;
}

// If the host file can't be opened, no lines are read and the built-in entries remain. The static
// is initialised once, even when several threads make the first call together.
const Table& TheTable() {
  static const Table table = BuildTable("/etc/mime.types");
  return table;
}

}  // namespace

std::string ContentTypeForName(std::string_view name) {
  size_t dot = name.rfind('.');
  // In "dir.d/file" the last dot belongs to the directory, so there is no extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  std::string ext(name.substr(dot));
  const Table& table = TheTable();
  auto it = table.find(ext);
  if (it == table.end()) {
    ext = ascii::ToLower(ext);
    it = table.find(ext);
  }
  return it == table.end() ? "application/octet-stream" : it->second;
}

}  // namespace crv::mime
