// Test helpers for the tokenizer tests: a small JSON reader for the html5lib data (it keeps
// lone surrogate escapes as their 3-byte encoded forms, which general JSON libraries
// refuse) and loaders for the html5lib tokenizer cases.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace crv::html::testing {

// A JSON value of any kind. Only the field that belongs to kind carries meaning; the others keep
// their defaults. Canonical initialises this struct by position, so the order of the fields
// matters.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string str;
  std::vector<Json> items;                            // array elements
  std::vector<std::pair<std::string, Json>> members;  // object members, in source order

  // Returns the first member with this key, so the earliest of duplicate keys wins. A value that
  // is not an object has no members and gives nullptr. The pointer is good only until members
  // changes.
  const Json* Find(std::string_view key) const {
    for (const auto& m : members) {
      if (m.first == key) return &m.second;
    }
    return nullptr;
  }
};

// Appends cp as one to four UTF-8 bytes. Surrogates are not rejected: 0xD83D takes the three-byte
// branch and becomes ED A0 BD, the form the dump decodes back to a lone escape.
inline void AppendCodePoint(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Recursive-descent reader over a borrowed text, with i_ as the one shared position. The private
// methods return false on malformed input and may leave i_ and the output partly advanced, so a
// failed read is not resumed, except where String restores i_ itself.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // Reads one value; false on malformed text.
  bool Read(Json* out) {
    // Strings and containers are appended to, so out should be a fresh Json.
    if (!Value(out, 0)) return false;
    Space();
    // Only white space may follow the value; anything else makes the text malformed.
    return i_ == s_.size();
  }

  // Decodes the body of a JSON string (without quotes): escapes, with surrogate pairs
  // joined and lone surrogates kept as 3-byte forms.
  static bool DecodeString(std::string_view body, std::string* out) {
    // The body is wrapped in quotes so that String can do the decoding. Bare quotes get a
    // backslash, as they would otherwise end the string early, while existing backslashes stay so
    // that their escapes are decoded.
    std::string quoted = "\"";
    for (char c : body) {
      if (c == '"') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
    JsonReader r(quoted);
    // The string has to end exactly at the quote added above. A body ending in a lone backslash
    // escapes that quote and so fails.
    return r.String(out) && r.i_ == quoted.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  // Expects i_ just past the "u". On a bad digit i_ has already moved, so a caller that wants to
  // go on must restore it.
  bool Hex4(uint32_t* v) {
    if (i_ + 4 > s_.size()) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      *v <<= 4;
      if (c >= '0' && c <= '9')
        *v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        *v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        *v |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }
  // Appends the decoded string to out without clearing it, and leaves i_ after the closing quote.
  // Bytes other than escapes are copied as they are, so UTF-8 in the file passes through
  // unchanged.
  bool String(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(&cp)) return false;
          // A high surrogate is joined only with a complete escape right behind it, which takes
          // six more characters. For D83D and DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 6 <= s_.size() && s_[i_] == '\\' &&
              s_[i_ + 1] == 'u') {
            size_t save = i_;
            i_ += 2;
            uint32_t low;
            if (Hex4(&low) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = save;
            }
          }
          AppendCodePoint(cp, out);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // Picks the kind from the first character after white space and leaves i_ just behind the value.
  bool Value(Json* out, int depth) {
    // Bounds the recursion, so deeply nested input is refused before it can exhaust the stack. The
    // outermost value has depth 0.
    if (depth > 64) return false;
    Space();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '"') {
      out->kind = Json::kString;
      return String(&out->str);
    }
    if (c == '[') {
      out->kind = Json::kArray;
      ++i_;
      Space();
      // The empty array is handled up front because the loop demands a value on each pass. That
      // also makes a trailing comma an error.
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        // The element is created first and filled in place. The recursive call grows only the
        // element's own vectors, so the reference stays valid.
        out->items.emplace_back();
        if (!Value(&out->items.back(), depth + 1)) return false;
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '{') {
      out->kind = Json::kObject;
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        Space();
        std::string key;
        if (!String(&key)) return false;
        Space();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        // Members are appended without looking for the key, so duplicates are all kept in source
        // order.
        out->members.emplace_back(std::move(key), Json{});
        if (!Value(&out->members.back().second, depth + 1)) return false;
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    // The words are matched as prefixes. In "truex" the "x" is left over, and the caller then
    // fails for want of a comma, a bracket or the end of the text.
    if (s_.substr(i_, 4) == "true") {
      out->kind = Json::kBool;
      out->boolean = true;
      i_ += 4;
      return true;
    }
    if (s_.substr(i_, 5) == "false") {
      out->kind = Json::kBool;
      i_ += 5;
      return true;
    }
    if (s_.substr(i_, 4) == "null") {
      out->kind = Json::kNull;
      i_ += 4;
      return true;
    }
    size_t start = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
    }
    // A character that starts no kind of value ends up here with nothing consumed.
    if (start == i_) return false;
    out->kind = Json::kNumber;
    out->number = std::stod(std::string(s_.substr(start, i_ - start)));
    return true;
  }

  // A view, so the text must outlive the reader. The Json results own copies of their strings.
  std::string_view s_;
  size_t i_ = 0;
};

// A canonical text of a JSON value: object members sorted by key, for comparisons that
// ignore member order.
inline std::string Canonical(const Json& j) {
  switch (j.kind) {
    case Json::kNull: return "null";
    case Json::kBool: return j.boolean ? "true" : "false";
    // std::to_string prints six decimals, so 1 and 1.0 both give "1.000000" and compare equal.
    case Json::kNumber: return std::to_string(j.number);
    case Json::kString: {
      std::string out = "\"";
      for (char c : j.str) {
        // Without these escapes a quote inside a string could look like its end, and two different
        // values could share one text.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      return out + "\"";
    }
    case Json::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < j.items.size(); ++i) out += (i ? "," : "") + Canonical(j.items[i]);
      return out + "]";
    }
    case Json::kObject: {
      std::vector<std::string> parts;
      // The key is wrapped in a string Json so that it is quoted and escaped just like a value.
      for (const auto& m : j.members)
        parts.push_back(Canonical(Json{Json::kString, false, 0, m.first, {}, {}}) + ":" +
                        Canonical(m.second));
      // Sorting the finished "key:value" texts also gives duplicate keys a fixed order, by value.
      std::sort(parts.begin(), parts.end());
      std::string out = "{";
      for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
      return out + "}";
    }
  }
  return "";
}

// One html5lib tokenizer case, run in one initial state.
struct TokenizerCase {
  std::string file;  // base name of the .test file
  std::string description;
  std::string state;  // html5lib state name
  // Stays empty when the test names none; DumpTokensJson then leaves the tokenizer's last start
  // tag unset.
  std::string last_start_tag;
  std::string input;  // bytes as the tests feed them (surrogates as 3-byte forms)
  Json output;        // expected tokens
};

inline std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps line endings as stored. A file that does not open gives an empty string,
  // which JsonReader rejects, and so the loader reports it.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Applies the html5lib "doubleEscaped" rule: strings holding \u escapes are decoded again.
inline void UndoDoubleEscape(Json* j) {
  if (j->kind == Json::kString && j->str.find("\\u") != std::string::npos) {
    std::string decoded;
    // A string that does not decode keeps its original text.
    if (JsonReader::DecodeString(j->str, &decoded)) j->str = std::move(decoded);
  }
  for (Json& item : j->items) UndoDoubleEscape(&item);
  for (auto& m : j->members) UndoDoubleEscape(&m.second);
}

// Merges adjacent ["Character", ...] tokens of a token list.
inline Json MergeCharacters(const Json& tokens) {
  Json out;
  out.kind = Json::kArray;
  for (const Json& t : tokens.items) {
    bool is_char = t.kind == Json::kArray && t.items.size() == 2 && t.items[0].str == "Character";
    if (is_char && !out.items.empty()) {
      Json& last = out.items.back();
      if (last.kind == Json::kArray && last.items.size() == 2 && last.items[0].str == "Character") {
        // Appends to the copy held in out, so tokens itself is not changed. This matches the
        // merging in DumpTokensJson, so the two lists can be compared entry by entry.
        last.items[1].str += t.items[1].str;
        continue;
      }
    }
    out.items.push_back(t);
  }
  return out;
}

// Loads every case of every .test file in dir, one entry per initial state. Returns false
// when a file cannot be read.
inline bool LoadTokenizerCases(const std::filesystem::path& dir, std::vector<TokenizerCase>* cases,
                               std::string* error) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".test") files.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting makes the case order the same on each run.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    Json suite;
    // The temporary string from ReadFile lives until the end of this full expression, so the
    // reader's view is valid throughout Read. On failure, cases from earlier files stay in *cases.
    if (!JsonReader(ReadFile(path)).Read(&suite)) {
      *error = "cannot read " + path.string();
      return false;
    }
    const Json* tests = suite.Find("tests");
    if (!tests) tests = suite.Find("xmlViolationTests");
    // A file with neither list adds no cases and is not an error.
    if (!tests) continue;
    for (const Json& t : tests->items) {
      TokenizerCase c;
      c.file = path.filename().string();
      if (const Json* d = t.Find("description")) c.description = d->str;
      if (const Json* l = t.Find("lastStartTag")) c.last_start_tag = l->str;
      Json input = *t.Find("input");
      c.output = *t.Find("output");
      const Json* dbl = t.Find("doubleEscaped");
      if (dbl && dbl->boolean) {
        UndoDoubleEscape(&input);
        UndoDoubleEscape(&c.output);
      }
      c.input = input.str;
      // Merging comes after the decoding above. The other way round, a high surrogate escape
      // ending one token and a low one starting the next would be joined into one character.
      c.output = MergeCharacters(c.output);
      std::vector<std::string> states = {"Data state"};
      if (const Json* s = t.Find("initialStates")) {
        // A given list replaces the default, so an empty one yields no case for this test.
        states.clear();
        for (const Json& st : s->items) states.push_back(st.str);
      }
      for (const std::string& st : states) {
        c.state = st;
        // Each state gets its own full copy of the case, so a test with two initial states adds
        // two entries that differ only in state.
        cases->push_back(c);
      }
    }
  }
  return true;
}

}  // namespace crv::html::testing
