// Reading the server's JSON answers and the published names in them. Internal to the
// package.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/json/json.h"

namespace crv::client {

// The text member `key` of an answer object, or "" when it is absent or not text.
std::string Str(const json::Value& v, std::string_view key);

// The array member `key` of an answer object, or an empty array.
const json::Array& Arr(const json::Value& v, std::string_view key);

// A published file's name without the "/crv/" (or "/") in front of it.
std::string BareName(std::string name);

// Whether `name` is a published paper's name (YYMMDD-NNN-hhhhhh.html).
bool IsPaperName(const std::string& name);

}  // namespace crv::client
