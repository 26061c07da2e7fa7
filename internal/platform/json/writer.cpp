/*
 * Produces JSON text, compact or indented, by appending to one output string. Writer tracks the
 * open containers on a stack, whether a key still waits for its value, and whether the top-level
 * value is complete; these decide which call is allowed next. The first misuse is stored, later
 * calls then write nothing, and Finish reports it, so a chain of calls needs one check at its end.
 * Serialize walks a Value through these same calls, and AppendQuoted escapes keys and strings
 * alike.
 */
#include <array>
#include <charconv>
#include <cmath>

#include "internal/platform/json/json.h"
#include "internal/platform/json/number.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::json {

namespace {

// ASCII bytes copied unchanged: printable characters other than `"` `\` `<` `>` `&`.
constexpr bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Bytes from 0x80 up are false here, which sends them to the UTF-8 check in AppendQuoted.
constexpr auto kPlainTable = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = IsPlainAscii(static_cast<unsigned char>(c));
  return t;
}();

// U+2028 and U+2029 (E2 80 A8, E2 80 A9) end lines in JavaScript source.
bool IsLineSeparator(std::string_view s, size_t i) {
  // Reads three bytes from `i`, so the caller must first know that a three-byte sequence stands
  // there. The mask drops the lowest bit, which lets A8 and A9 both match.
  return static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
}

}  // namespace

void AppendQuoted(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run that needs no change in one go: most text is such a run.
    size_t j = i;
    // When a non-ASCII byte stops the scan, this tells why: 0 for an invalid byte, 3 for a line
    // separator. After an ASCII stop it may be left from an earlier character, so the code below
    // tests for ASCII first.
    size_t len = 0;
    while (j < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (kPlainTable[c]) {
        ++j;
        continue;
      }
      if (c < 0x80) break;
      len = unicode::ValidSequenceLength(s.substr(j));
      if (len == 0 || (len == 3 && IsLineSeparator(s, j))) break;
      j += len;
    }
    out->append(s.data() + i, j - i);
    i = j;
    if (i == s.size()) break;

    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default: {  // other control characters and < > &
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out->append(esc, 6);
        }
      }
      ++i;
    } else if (len == 0) {
      out->append("\xEF\xBF\xBD");
      ++i;
    } else {
      out->append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
    }
  }
  out->push_back('"');
}

void Writer::Fail(std::string message) {
  // The first error is kept, because later ones may only follow from it.
  if (error_.empty()) error_ = std::move(message);
}

void Writer::NewLine() {
  out_.push_back('\n');
  // Indentation follows the number of open containers at this moment, so the End methods pop their
  // level before calling this and the closing bracket lines up with the line that opened it.
  out_.append(2 * stack_.size(), ' ');
}

// Gate for each value, scalar or container: on false the caller must write nothing. In an array it
// also writes the comma and counts the element. In an object Key has already done both, so it only
// uses up the pending key.
bool Writer::BeforeValue() {
  if (!ok()) return false;
  if (done_) {
    Fail("JSON writer: more than one top-level value");
    return false;
  }
  // The first top-level value needs no separator. Whoever writes it sets done_ once it is
  // complete.
  if (stack_.empty()) return true;
  Level& top = stack_.back();
  if (top.object) {
    if (!key_pending_) {
      Fail("JSON writer: object member without a key");
      return false;
    }
    key_pending_ = false;
    return true;
  }
  if (top.count > 0) out_.push_back(',');
  if (style_ == Style::kIndented) NewLine();
  ++top.count;
  return true;
}

Writer& Writer::BeginObject() {
  if (BeforeValue()) {
    out_.push_back('{');
    stack_.push_back({true, 0});
  }
  return *this;
}

Writer& Writer::BeginArray() {
  if (BeforeValue()) {
    out_.push_back('[');
    stack_.push_back({false, 0});
  }
  return *this;
}

Writer& Writer::EndObject() {
  if (!ok()) return *this;
  // A pending key is refused as well, since closing now would give `{"a":}`.
  if (stack_.empty() || !stack_.back().object || key_pending_) {
    Fail("JSON writer: EndObject without an open object");
    return *this;
  }
  const size_t count = stack_.back().count;
  stack_.pop_back();
  // An empty object stays on one line as `{}`.
  if (count > 0 && style_ == Style::kIndented) NewLine();
  out_.push_back('}');
  if (stack_.empty()) done_ = true;
  return *this;
}

Writer& Writer::EndArray() {
  if (!ok()) return *this;
  if (stack_.empty() || stack_.back().object) {
    Fail("JSON writer: EndArray without an open array");
    return *this;
  }
  const size_t count = stack_.back().count;
  stack_.pop_back();
  if (count > 0 && style_ == Style::kIndented) NewLine();
  out_.push_back(']');
  if (stack_.empty()) done_ = true;
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  if (!ok()) return *this;
  // The pending-key test refuses two keys in a row.
  if (stack_.empty() || !stack_.back().object || key_pending_) {
    Fail("JSON writer: key outside an object");
    return *this;
  }
  Level& top = stack_.back();
  if (top.count > 0) out_.push_back(',');
  if (style_ == Style::kIndented) NewLine();
  ++top.count;
  AppendQuoted(&out_, key);
  out_.append(style_ == Style::kIndented ? ": " : ":");
  key_pending_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  if (BeforeValue()) {
    AppendQuoted(&out_, s);
    if (stack_.empty()) done_ = true;
  }
  return *this;
}

Writer& Writer::Int(int64_t i) {
  if (BeforeValue()) {
    // The longest int64, -9223372036854775808, takes 20 characters.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
    if (stack_.empty()) done_ = true;
  }
  return *this;
}

Writer& Writer::Number(double d) {
  if (!ok()) return *this;
  // Tested before BeforeValue, so a refused number leaves no comma behind; AppendNumber requires a
  // finite argument.
  if (!std::isfinite(d)) {
    Fail("JSON writer: cannot write NaN or an infinite number");
    return *this;
  }
  if (BeforeValue()) {
    AppendNumber(&out_, d);
    if (stack_.empty()) done_ = true;
  }
  return *this;
}

Writer& Writer::Bool(bool b) {
  if (BeforeValue()) {
    out_.append(b ? "true" : "false");
    if (stack_.empty()) done_ = true;
  }
  return *this;
}

Writer& Writer::Null() {
  if (BeforeValue()) {
    out_.append("null");
    if (stack_.empty()) done_ = true;
  }
  return *this;
}

Writer& Writer::Write(const Value& v) {
  switch (v.type()) {
    case Type::kNull: return Null();
    case Type::kBool: return Bool(v.as_bool());
    case Type::kNumber: return Number(v.as_number());
    case Type::kString: return String(v.as_string());
    case Type::kArray:
      BeginArray();
      for (const Value& e : v.as_array()) {
        // After an error further calls would write nothing, so the rest of the tree is not walked.
        if (!ok()) break;
        Write(e);
      }
      return EndArray();
    case Type::kObject:
      BeginObject();
      for (const auto& [key, member] : v.as_object()) {
        if (!ok()) break;
        Key(key).Write(member);
      }
      return EndObject();
  }
  return *this;
}

Writer& Writer::OptionalString(std::string_view key, std::string_view s) {
  // An empty string drops the key too, so a reader sees a missing member and not an empty one.
  if (!s.empty()) Key(key).String(s);
  return *this;
}

Writer& Writer::Strings(std::string_view key, const std::vector<std::string>& list) {
  // The array is written even for an empty list, unlike the member in OptionalString.
  Key(key).BeginArray();
  for (const std::string& s : list) String(s);
  return EndArray();
}

// Callable only on an rvalue because it moves the text out: the writer is spent afterwards.
Result<std::string> Writer::Finish() && {
  if (!ok()) return Status::Error(error_);
  if (!done_) return Status::Error("JSON writer: incomplete value");
  return std::move(out_);
}

Result<std::string> Serialize(const Value& v, Style style) {
  Writer w(style);
  w.Write(v);
  return std::move(w).Finish();
}

Result<std::string> Answer(const Value& v) {
  Result<std::string> text = Serialize(v, Style::kCompact);
  // The newline is added on success only; an error passes through unchanged.
  if (text.ok()) text->push_back('\n');
  return text;
}

}  // namespace crv::json
