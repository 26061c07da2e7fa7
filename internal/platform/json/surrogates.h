// Repair of escaped lone UTF-16 surrogates before parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace crv::json {

// `text` with every \uXXXX escape inside a JSON string that is a surrogate not part of a
// high-low pair replaced by \ufffd; nullopt when there is none (the text is then unchanged).
// Text outside strings is left alone: the parser judges it.
std::optional<std::string> ReplaceLoneSurrogateEscapes(std::string_view text);

}  // namespace crv::json
