/*
 * Answers questions about a Value: its integer, its string, a member by key, and deep equality
 * with another. The accessors test the type first and return nullopt, the fallback or nullptr on a
 * mismatch, so a caller can probe a value of unknown type.
 */
#include <cmath>

#include "internal/platform/json/json.h"

namespace crv::json {

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

std::optional<int64_t> Value::AsInt() const {
  if (!is_number()) return std::nullopt;
  const Num& n = std::get<Num>(v_);
  // The double may have been rounded: 9007199254740993 is held there as 9007199254740992.
  if (n.kind == Num::kExact) return n.i;
  if (n.kind == Num::kOutOfRange) return std::nullopt;
  // [-2^63, 2^63): both bounds are exact doubles, so the cast below is defined.
  if (std::trunc(n.d) != n.d || n.d < -9223372036854775808.0 || n.d >= 9223372036854775808.0) {
    // NaN ends here too, as it never equals itself, and infinities fail the range test.
    return std::nullopt;
  }
  return static_cast<int64_t>(n.d);
}

std::string_view Value::StringOr(std::string_view fallback) const {
  return is_string() ? std::string_view(as_string()) : fallback;
}

const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::kNull: return true;
    case Type::kBool: return a.as_bool() == b.as_bool();
    case Type::kNumber: return a.as_number() == b.as_number();
    case Type::kString: return a.as_string() == b.as_string();
    // Comparing containers comes back to this operator for each element.
    case Type::kArray: return a.as_array() == b.as_array();
    case Type::kObject: return a.as_object() == b.as_object();
  }
  return false;
}

}  // namespace crv::json
