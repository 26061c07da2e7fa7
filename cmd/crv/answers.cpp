#include "cmd/crv/answers.h"

#include <re2/re2.h>

namespace crv::client {

std::string Str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m == nullptr ? "" : std::string(m->StringOr(""));
}

const json::Array& Arr(const json::Value& v, std::string_view key) {
  static const json::Array empty;
  const json::Value* m = v.Find(key);
  return (m != nullptr && m->is_array()) ? m->as_array() : empty;
}

std::string BareName(std::string name) {
  if (name.rfind("/crv/", 0) == 0) return name.substr(5);
  if (name.rfind("/", 0) == 0) return name.substr(1);
  return name;
}

bool IsPaperName(const std::string& name) {
  static const RE2 re(R"(^[0-9]{6}-[0-9]{3,}-[a-f0-9]{6}\.html$)");
  return RE2::FullMatch(name, re);
}

}  // namespace crv::client
