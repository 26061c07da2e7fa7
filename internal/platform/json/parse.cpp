// Parsing through nlohmann-json's SAX interface: the tree is ours, so repeated keys, number
// forms and nesting depth are decided here, and no nlohmann exception leaves this file.
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/platform/json/json.h"
#include "internal/platform/json/surrogates.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::json {

class Decoder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  // Values are built in place in their final slot; nothing is moved afterwards.
  bool null() {
    Slot();
    return true;
  }
  bool boolean(bool b) {
    Slot()->v_.emplace<bool>(b);
    return true;
  }
  bool number_integer(number_integer_t i) {
    Slot()->v_.emplace<Value::Num>(Value::Num{static_cast<double>(i), Value::Num::kExact, i});
    return true;
  }
  bool number_unsigned(number_unsigned_t u) {
    if (u <= static_cast<number_unsigned_t>(INT64_MAX)) {
      const auto i = static_cast<int64_t>(u);
      Slot()->v_.emplace<Value::Num>(Value::Num{static_cast<double>(u), Value::Num::kExact, i});
    } else {
      Slot()->v_.emplace<Value::Num>(Value::Num{static_cast<double>(u), Value::Num::kOutOfRange});
    }
    return true;
  }
  bool number_float(number_float_t d, const string_t& literal) {
    // nlohmann reports integer literals beyond 64 bits as floating numbers.
    const bool integer_literal = literal.find_first_of(".eE") == string_t::npos;
    Slot()->v_.emplace<Value::Num>(
        Value::Num{d, integer_literal ? Value::Num::kOutOfRange : Value::Num::kDouble});
    return true;
  }
  bool string(string_t& s) {
    Slot()->v_.emplace<std::string>(std::move(s));
    return true;
  }
  bool binary(binary_t& /*unused*/) { return Fail("invalid JSON: binary value"); }

  bool start_object(std::size_t /*unknown size*/) {
    if (!CanOpen()) return false;
    Value* v = Slot();
    v->v_.emplace<Object>();
    stack_.push_back(v);
    return true;
  }
  bool start_array(std::size_t /*unknown size*/) {
    if (!CanOpen()) return false;
    Value* v = Slot();
    v->v_.emplace<Array>();
    stack_.push_back(v);
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    // 406 is nlohmann's "number overflow"; everything else is a syntax error.
    if (ex.id == 406)
      return Fail("invalid JSON: number out of range at byte " + std::to_string(position));
    return Fail("invalid JSON: syntax error at byte " + std::to_string(position));
  }

  // Values are built straight into `root`, so the parsed tree is never moved.
  explicit Decoder(Value* root) : root_(root) {}

  const std::string& error() const { return error_; }
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

 private:
  // A null value where the next value goes (the root, the end of the open array, or the
  // member of the open object under the last key); returns its address there.
  Value* Slot() {
    if (stack_.empty()) return root_;
    Value* parent = stack_.back();
    if (parent->is_array()) return &parent->as_array().emplace_back();
    // Objects keep the last of repeated keys, and remember where it stood in the text; the
    // member it replaces is kept aside for Fields.
    auto [it, inserted] = parent->as_object().try_emplace(key_);
    Value& slot = it->second;
    if (!inserted) {
      if (parent->replaced_ == nullptr) {
        parent->replaced_ = std::make_shared<std::vector<std::pair<std::string, Value>>>();
      }
      parent->replaced_->emplace_back(key_, std::move(slot));
      slot = Value();
    }
    slot.seq_ = ++seq_;
    return &slot;
  }
  // Addresses on the stack stay valid: a container's parent does not change while the
  // container is open, and map nodes never move.
  bool CanOpen() {
    if (stack_.size() < static_cast<size_t>(kMaxDepth)) return true;
    return Fail("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth));
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  Value* root_;
  std::vector<Value*> stack_;
  std::string key_;
  uint64_t seq_ = 0;
  std::string error_;
};

Result<Value> Parse(std::string_view text) {
  if (text.empty()) return Status::Error("invalid JSON: empty text");
  // nlohmann skips a leading byte order mark; it is not white space, so refuse it.
  if (text.starts_with("\xEF\xBB\xBF"))
    return Status::Error("invalid JSON: syntax error at byte 0");
  // nlohmann reads a NUL byte as the end of the input, so "{}\0anything" would pass as
  // "{}". A NUL is never valid JSON text (inside a string it must be escaped).
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Status::Error("invalid JSON: syntax error at byte " + std::to_string(nul));
  }
  // nlohmann refuses invalid UTF-8 in strings; replacing it first gives U+FFFD instead.
  // Outside strings any such byte is a syntax error either way.
  std::string repaired;
  if (!unicode::ValidUtf8(text)) {
    repaired = unicode::ToValidUtf8(text);
    text = repaired;
  }
  // nlohmann also refuses escaped lone surrogates; they become \ufffd the same way.
  if (std::optional<std::string> fixed = ReplaceLoneSurrogateEscapes(text)) {
    repaired = std::move(*fixed);
    text = repaired;
  }
  Result<Value> result = Value();
  Decoder decoder(&result.value());
  try {
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &decoder,
                                              nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) decoder.Fail("invalid JSON");  // keeps the handler's more precise message
  } catch (const std::exception& e) {
    decoder.Fail(std::string("invalid JSON: ") + e.what());
  }
  if (!decoder.error().empty()) return Status::Error(decoder.error());
  return result;
}

}  // namespace crv::json
