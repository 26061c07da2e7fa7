/*
 * Checks the extension lookup against a table of file names and expected types. The expected
 * values for built-in extensions hold on any host, because entries read from the host's list can't
 * replace built-in ones.
 */
#include <gtest/gtest.h>

#include "internal/platform/mime/mime.h"

namespace crv::mime {
namespace {

TEST(ContentTypeForName, BuiltInEntriesAndFallbacks) {
  // The last rows reach the fallback by different ways: no dot, an unknown extension, a dot before
  // a slash, and a lone ".", which is never a key.
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"250314-001-3fa9c2.html", "text/html; charset=utf-8"},
      {"a.HTM", "text/html; charset=utf-8"},  // retried in lower case
      {"x.css", "text/css; charset=utf-8"},
      {"x.js", "text/javascript; charset=utf-8"},
      {"x.mjs", "text/javascript; charset=utf-8"},
      {"x.json", "application/json"},
      {"x.xml", "text/xml; charset=utf-8"},
      {"x.pdf", "application/pdf"},
      {"x.PNG", "image/png"},
      {"x.jpg", "image/jpeg"},
      {"x.jpeg", "image/jpeg"},
      {"x.gif", "image/gif"},
      {"x.svg", "image/svg+xml"},
      {"x.webp", "image/webp"},
      {"x.avif", "image/avif"},
      {"x.wasm", "application/wasm"},
      {"no-extension", "application/octet-stream"},
      {"x.no-such-extension-anywhere", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentTypeForName(c.name), c.type) << c.name;
  }
}

}  // namespace
}  // namespace crv::mime
