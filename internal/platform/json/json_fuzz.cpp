// Arbitrary bytes through the parser and the writer: whatever parses writes back in both
// styles and reads back as the same value, any text quotes into a string that reads back
// as the text with invalid UTF-8 replaced, and lenient record reading never misbehaves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/json/json.h"
#include "internal/platform/unicode/unicode.h"

using namespace crv::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  std::string quoted;
  AppendQuoted(&quoted, s);
  crv::Result<Value> text = Parse(quoted);
  if (!text.ok() || !text->is_string() || text->as_string() != crv::unicode::ToValidUtf8(s))
    std::abort();

  crv::Result<Value> v = Parse(s);
  if (v.ok()) {
    for (Style style : {Style::kCompact, Style::kIndented}) {
      crv::Result<std::string> out = Serialize(*v, style);
      if (!out.ok()) std::abort();
      crv::Result<Value> back = Parse(*out);
      if (!back.ok() || !(*back == *v)) std::abort();
    }
  }

  std::string str;
  int64_t i = 0;
  std::vector<std::string> list;
  Object map;
  (void)Fields().String("a", &str).Int("b", &i).Strings("c", &list).Map("d", &map).Decode(s);
  return 0;
}
