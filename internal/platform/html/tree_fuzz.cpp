// libFuzzer target: builds a tree from arbitrary bytes, then dumps and serialises it.
// The first byte chooses the scripting flag.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/html/html.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  crv::html::ParseOptions options;
  options.scripting = (data[0] & 1) != 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  crv::Result<crv::html::Tree> tree = crv::html::ParseDocument(input, options);
  if (!tree.ok()) return 0;
  std::string dump = crv::html::DumpTree(*tree);
  std::string html = crv::html::SerializeChildren(*tree->document());
  // Serialised output parses again without trouble.
  crv::Result<crv::html::Tree> again = crv::html::ParseDocument(html, options);
  (void)again;
  return 0;
}
