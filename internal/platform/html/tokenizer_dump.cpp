/*
 * Drives a Tokenizer from first token to error token and builds the JSON text by appending to a
 * single string. Character data is held back in a buffer and written only when a token of another
 * type arrives, so a run of text tokens becomes one entry. Strings taken from the input go through
 * one escaping routine that keeps the result pure ASCII, even for malformed bytes. The state-name
 * lookup lets callers turn a test's state name into the value the dump starts in.
 */
#include "internal/platform/html/tokenizer_dump.h"

#include <cstdio>
#include <unordered_set>

namespace crv::html {
namespace {

// The buffer holds a backslash, "u", four digits and the terminator, 7 bytes in all, so unit must
// be at most 0xFFFF. Larger code points are split into surrogates by the caller.
void AppendEscape(uint32_t unit, std::string* out) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", unit);
  out->append(buf);
}

// Writes s as a JSON string. Bytes are decoded as UTF-8, accepting encoded surrogates as
// the tests produce them; bytes that do not decode come out as U+FFFD.
void AppendJsonString(std::string_view s, std::string* out) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '"') {
        out->append("\\\"");
      } else if (b == '\\') {
        out->append("\\\\");
      } else if (b < 0x20 || b == 0x7F) {
        AppendEscape(b, out);
      } else {
        out->push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. Zero marks a stray continuation byte (0x80 to
    // 0xBF), which cannot start a character.
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    uint32_t cp = len == 4 ? (b & 0x07) : len == 3 ? (b & 0x0F) : (b & 0x1F);
    // The length check comes before the loop, so the continuation bytes are read only when all of
    // them lie inside s.
    bool ok = len != 0 && b < 0xF8 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cb & 0x3F);
    }
    if (!ok || cp > 0x10FFFF) {
      AppendEscape(0xFFFD, out);
      // Only one byte is skipped, so decoding resumes at the very next one. A cut-off E2 82 at the
      // end of s therefore gives two U+FFFD escapes.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // JSON escapes hold 16 bits, so this becomes a surrogate pair. For F0 9F 98 80, cp is
      // 0x1F600; less 0x10000 it is 0xF600, which gives D83D and DE00.
      cp -= 0x10000;
      AppendEscape(0xD800 + (cp >> 10), out);
      AppendEscape(0xDC00 + (cp & 0x3FF), out);
    } else {
      AppendEscape(cp, out);
    }
    i += len;
  }
  out->push_back('"');
}

}  // namespace

bool ParseTokenizerStateName(std::string_view name, TokenizerState* state) {
  static constexpr struct {
    std::string_view name;
    TokenizerState state;
  } kStates[] = {
      {"Data state", TokenizerState::kData},
      {"RCDATA state", TokenizerState::kRcdata},
      {"RAWTEXT state", TokenizerState::kRawtext},
      {"Script data state", TokenizerState::kScriptData},
      {"PLAINTEXT state", TokenizerState::kPlaintext},
      {"CDATA section state", TokenizerState::kCdataSection},
  };
  // The match is exact, including case and the word "state". On a miss *state keeps its old value.
  for (const auto& s : kStates) {
    if (s.name == name) {
      *state = s.state;
      return true;
    }
  }
  return false;
}

std::string DumpTokensJson(std::string_view input, TokenizerState state,
                           std::string_view last_start_tag) {
  Tokenizer tokenizer(input);
  tokenizer.SetState(state);
  if (!last_start_tag.empty()) tokenizer.SetLastStartTag(last_start_tag);
  std::string out = "[";
  std::string pending_text;  // merged character tokens not yet written
  bool first = true;
  auto begin_token = [&] {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('[');
  };
  auto flush_text = [&] {
    // Text tokens can carry no characters, as for "</>" in the input. They leave no entry in the
    // output.
    if (pending_text.empty()) return;
    begin_token();
    out.append("\"Character\",");
    AppendJsonString(pending_text, &out);
    out.push_back(']');
    pending_text.clear();
  };
  for (;;) {
    const Token& t = tokenizer.Next();
    if (t.type == TokenType::kText) {
      pending_text.append(t.data);
      continue;
    }
    // Held text has to be written before the token that ended it, including the error token, or it
    // would be lost or out of order.
    flush_text();
    switch (t.type) {
      // The error token is the only way out of the loop and closes the outer array. Empty input
      // gives "[]".
      case TokenType::kError: out.push_back(']'); return out;
      case TokenType::kText: break;
      case TokenType::kStartTag:
      case TokenType::kSelfClosingTag: {
        begin_token();
        out.append("\"StartTag\",");
        AppendJsonString(t.name, &out);
        out.append(",{");
        bool first_attr = true;
        // The views point into the names held by t, so the set lives only for this token and is
        // gone before the next call to Next.
        std::unordered_set<std::string_view> seen;  // later duplicates are dropped
        for (size_t i = 0; i < t.attrs.size(); ++i) {
          if (!seen.insert(t.attrs[i].name).second) continue;
          if (!first_attr) out.push_back(',');
          first_attr = false;
          AppendJsonString(t.attrs[i].name, &out);
          out.push_back(':');
          AppendJsonString(t.attrs[i].value, &out);
        }
        out.push_back('}');
        if (t.type == TokenType::kSelfClosingTag) out.append(",true");
        out.push_back(']');
        break;
      }
      case TokenType::kEndTag:
        begin_token();
        out.append("\"EndTag\",");
        AppendJsonString(t.name, &out);
        out.push_back(']');
        break;
      case TokenType::kComment:
        begin_token();
        out.append("\"Comment\",");
        AppendJsonString(t.data, &out);
        out.push_back(']');
        break;
      case TokenType::kDoctype:
        begin_token();
        out.append("\"DOCTYPE\",");
        if (t.has_name) {
          AppendJsonString(t.name, &out);
        } else {
          out.append("null");
        }
        out.push_back(',');
        if (t.has_public_id) {
          AppendJsonString(t.public_id, &out);
        } else {
          out.append("null");
        }
        out.push_back(',');
        if (t.has_system_id) {
          AppendJsonString(t.system_id, &out);
        } else {
          out.append("null");
        }
        // The last field states correctness, the inverse of force_quirks.
        out.append(t.force_quirks ? ",false]" : ",true]");
        break;
    }
  }
}

}  // namespace crv::html
