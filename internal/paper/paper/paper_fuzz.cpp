// Parse on arbitrary bytes: it must answer every input with exactly one of a Document or a
// message, never crash, and a Document must hold what Parse promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/paper/paper/paper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  crv::Result<crv::paper::Document> doc = crv::paper::Parse(input);
  if (doc.ok()) {
    if (doc->Sections.size() != 6 || doc->Text.size() != 6 ||
        !doc->Metadata.contains("format_version") || !doc->Metadata.contains("subject")) {
      std::abort();
    }
  } else if (doc.message().empty()) {
    std::abort();
  }
  return 0;
}
