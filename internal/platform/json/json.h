// JSON values, writing and lenient reading.
//
// Three pieces:
//   * Value: a decoded JSON value (null, bool, number, string, array, object). Objects are
//     maps: their keys are unique and kept in ascending byte order, which is also the order
//     in which they are written.
//   * Writer: a streaming writer for records written by hand, member by member, in the
//     order the caller chooses. Compact (API answers) or indented by two spaces (files).
//   * Reading: Parse turns text that is exactly one JSON value into a Value; Fields fills a
//     record's fields from a decoded object under the lenient rules (case-insensitive member
//     names, the last of repeated members wins, null leaves a field unchanged, unknown
//     members ignored, a value of the wrong JSON type fails the whole read).
//
// Writing rules, shared by every output: `<` `>` `&` are written as \u003c \u003e \u0026,
// U+2028 and U+2029 as \u2028 \u2029, `"` and `\` as \" and \\, the control characters
// \n \r \t by those escapes and every other one below U+0020 as \u00xx (lower-case hex);
// invalid UTF-8 is replaced by U+FFFD, one per invalid byte; everything else is copied as
// UTF-8. Numbers are written in the shortest form that reads back as the same double, as
// ECMAScript writes them: plain digits for magnitudes from 1e-6 up to below 1e21 (1, 1.5,
// 0.000001, 123456789012345680000), exponent form otherwise (1e-7, 1e+21, 1.5e+300); -0 is
// written as 0. NaN and infinities cannot be written: Finish reports the failure.
//
// Reading rules: white space (space, tab, CR, LF) may surround the value; anything else
// after it, an empty text or a byte order mark fails. Invalid UTF-8 inside strings is
// replaced by U+FFFD (one per invalid byte) rather than refused, and so is an escaped
// surrogate that is not part of a high-low pair (\ud800, \udc00). Nesting deeper than
// kMaxDepth arrays/objects fails, so hostile input cannot exhaust the stack of the
// recursive operations on Value (copy, compare, write, destroy): at the cap they need under
// 128 KiB of stack in an optimised build and under 1 MiB with AddressSanitizer.
//
// Thread-safety: all functions are pure. Values, Writers and Fields are plain objects: any
// number may be used at once, one object is not used from two threads while it changes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/platform/status/status.h"

namespace crv::json {

// Deepest nesting of arrays and objects that Parse accepts.
inline constexpr int kMaxDepth = 1000;

class Value;
using Array = std::vector<Value>;
// Keys compare as unsigned bytes (std::string's ordering), which is the written order.
using Object = std::map<std::string, Value>;

enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(Num{d}) {}
  // Integers are held as doubles (exact up to 2^53) and written as the double is; AsInt
  // gives back the exact integer.
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T i) : v_(Num{static_cast<double>(i)}) {
    if (std::in_range<int64_t>(i)) {
      std::get<Num>(v_).kind = Num::kExact;
      std::get<Num>(v_).i = static_cast<int64_t>(i);
    }
  }
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // Defined out of line: inlined moves of the variant set off false "may be used
  // uninitialized" warnings in GCC 12 wherever a Value is moved.
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Accessors; calling one for another type is a bug (checked by assert, then UB).
  bool as_bool() const { return std::get<bool>(v_); }
  double as_number() const { return std::get<Num>(v_).d; }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The number as an integer when it is a whole number within int64 range (an integer
  // literal such as 30, or a whole floating literal such as 30.0 or 3e1); nullopt for any
  // other value, numbers with a fraction and numbers out of range included.
  std::optional<int64_t> AsInt() const;

  // The string value, or `fallback` for any other type.
  std::string_view StringOr(std::string_view fallback = {}) const;

  // The member of an object with exactly this key; nullptr when absent or not an object.
  const Value* Find(std::string_view key) const;

  // Deep equality; numbers compare as doubles.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Decoder;
  friend class Fields;
  struct Num {
    double d = 0;
    // How AsInt judges the number. Parse marks integer literals that fit int64 as exact, so
    // AsInt is exact beyond 2^53, and integer literals beyond int64 as never integers
    // (their double may round onto -2^63). Other numbers are judged by their double.
    enum Kind : uint8_t { kDouble, kExact, kOutOfRange } kind = kDouble;
    int64_t i = 0;
  };
  std::variant<std::monostate, bool, Num, std::string, Array, Object> v_;
  // Position of this value among the object members of the parsed text (0 when not
  // parsed). Lets Fields apply case-insensitively equal members in source order.
  uint64_t seq_ = 0;
  // A parsed object's members that a later member of exactly the same name replaced, in
  // source order (null when there were none). The object holds the last of them, as for
  // every reader; Fields also checks the earlier ones, so that a repeat of the same
  // spelling is read as a repeat in another case is.
  std::shared_ptr<std::vector<std::pair<std::string, Value>>> replaced_;
};

// Parses text that is exactly one JSON value, optionally surrounded by white space.
// Repeated object keys keep the last value. Errors are plain, "invalid JSON: ..." with the
// byte offset.
Result<Value> Parse(std::string_view text);

enum class Style {
  kCompact,   // no white space at all (API answers; append "\n" yourself or use Answer)
  kIndented,  // two spaces per level, "key": value, no final newline (files)
};

// Streaming writer. Structural misuse (a value where a key is due, unbalanced End*, a key
// outside an object) and non-finite numbers put the writer in a failed state that Finish
// reports; calls after a failure do nothing.
//
//   json::Writer w(json::Style::kIndented);
//   w.BeginObject();
//   w.Key("listen").String(cfg.listen);
//   w.OptionalString("assets_dir", cfg.assets_dir);  // omitted when empty
//   w.EndObject();
//   Result<std::string> text = std::move(w).Finish();
class Writer {
 public:
  explicit Writer(Style style = Style::kCompact) : style_(style) {}

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);
  Writer& String(std::string_view s);
  Writer& Int(int64_t i);
  Writer& Number(double d);
  Writer& Bool(bool b);
  Writer& Null();
  // Writes a whole Value (object keys in ascending byte order).
  Writer& Write(const Value& v);

  // Key and string value, both left out when `s` is empty (omitted-when-empty members).
  Writer& OptionalString(std::string_view key, std::string_view s);
  // Key and a list of strings; an empty list is written as [].
  Writer& Strings(std::string_view key, const std::vector<std::string>& list);

  bool ok() const { return error_.empty(); }
  // The text written, once exactly one complete value has been written; otherwise (or
  // after a failure) a plain error.
  Result<std::string> Finish() &&;

 private:
  bool BeforeValue();
  void Fail(std::string message);
  void NewLine();

  struct Level {
    bool object;
    size_t count;  // members or elements written so far
  };
  Style style_;
  std::string out_;
  std::vector<Level> stack_;
  bool key_pending_ = false;  // a Key was written and awaits its value
  bool done_ = false;         // the top-level value is complete
  std::string error_;
};

// Serialises a Value whole.
Result<std::string> Serialize(const Value& v, Style style);
// Compact form followed by one "\n": the body of an API answer.
Result<std::string> Answer(const Value& v);

// Appends `s` to `out` as a quoted JSON string under the writing rules above.
void AppendQuoted(std::string* out, std::string_view s);

// Lenient reading of a record: declare the fields, then read an object into them.
//
//   Config cfg;
//   Status s = json::Fields()
//                  .String("listen", &cfg.listen)
//                  .String("assets_dir", &cfg.assets_dir)
//                  .Decode(text);
//
// A member matches a field when its name equals the field's name ignoring ASCII case; the
// Kelvin sign U+212A also matches k/K and the long s U+017F matches s/S. Matching members
// are applied in source order, so the last one wins; null leaves the field as it was (an
// earlier matching member may have set it). A member of the wrong JSON type fails the read
// with a plain error naming the field; the fields may then be partly filled. Integer
// fields take whole numbers within int64 (30, 30.0 and 3e1 alike) and refuse 1.5, strings
// and numbers out of range.
class Fields {
 public:
  Fields& String(std::string_view name, std::string* out);
  Fields& Int(std::string_view name, int64_t* out);
  Fields& Number(std::string_view name, double* out);
  Fields& Bool(std::string_view name, bool* out);
  // A list of strings; the list replaces the field's contents. A null element becomes "".
  Fields& Strings(std::string_view name, std::vector<std::string>* out);
  // Any JSON value (null leaves it unchanged like every other field).
  Fields& Any(std::string_view name, Value* out);
  // A JSON object as a map; its members are added to (or replace those of) the map.
  Fields& Map(std::string_view name, Object* out);
  // Anything else (nested records, lists of records): `read` is called with each matching
  // member's value that is not null; its failure fails the read.
  Fields& Custom(std::string_view name, std::function<Status(const Value&)> read);

  // Fills the fields from `v`, which must be an object: null and every other kind fail.
  Status Read(const Value& v) const;
  // Parse, then Read.
  Status Decode(std::string_view text) const;

 private:
  struct Field {
    std::string name;
    std::function<Status(const Value&)> set;  // called for non-null values
  };
  std::vector<Field> fields_;
};

// Whether a member name matches an ASCII field name under the rules of Fields.
bool NameMatches(std::string_view member, std::string_view field);

}  // namespace crv::json
