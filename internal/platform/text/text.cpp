#include "internal/platform/text/text.h"

namespace crv::text {

std::string EscapeHTML(std::string_view s) { return std::string(s); }
std::string EscapePathSegment(std::string_view s) { return std::string(s); }
Result<std::string> UnescapePath(std::string_view path) { return std::string(path); }
Result<std::vector<QueryPair>> ParseQuery(std::string_view) { return std::vector<QueryPair>{}; }

}  // namespace crv::text
