// Fuzzes media-type parsing and the multipart reader: no crash, no read outside the body,
// every part's data lies inside the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/mime/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  std::string_view header = input.substr(0, split);
  (void)crv::mime::ParseMediaType(header);
  std::string_view body =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  crv::mime::MultipartReader reader(body, "b");
  crv::mime::Part part;
  int guard = 0;
  while (reader.Next(&part) == crv::mime::MultipartReader::Outcome::kPart) {
    if (part.data.data() < body.data() ||
        part.data.data() + part.data.size() > body.data() + body.size()) {
      std::abort();
    }
    if (++guard > 1 << 20) std::abort();
  }
  return 0;
}
