// libFuzzer target for the tokenizer. The first byte picks the initial state and options;
// the rest is the document. Checks that the token spans tile the input, that tokenizing
// ends, that a tokenizer skipping text data finds the same markup, and runs the html5lib
// dump and start-tag serialisation over the tokens. Attribute spans must lie in order inside
// their tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/platform/html/html.h"
#include "internal/platform/html/tokenizer_dump.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using crv::html::TokenizerState;
  static constexpr TokenizerState kStates[] = {
      TokenizerState::kData,       TokenizerState::kRcdata,    TokenizerState::kRawtext,
      TokenizerState::kScriptData, TokenizerState::kPlaintext, TokenizerState::kCdataSection,
  };
  const uint8_t mode = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  crv::html::Tokenizer tokenizer(input, {.switch_raw_text = (mode & 0x10) != 0});
  tokenizer.SetState(kStates[(mode & 0x0F) % 6]);
  tokenizer.SetLastStartTag((mode & 0x40) ? "script" : "title");
  crv::html::Tokenizer spans(input, {.switch_raw_text = (mode & 0x10) != 0, .text_data = false});
  spans.SetState(kStates[(mode & 0x0F) % 6]);
  spans.SetLastStartTag((mode & 0x40) ? "script" : "title");
  size_t expected_begin = 0;
  for (size_t n = 0;; ++n) {
    // Flip CDATA handling now and then, as a tree builder entering foreign content does.
    tokenizer.SetAllowCdata((mode & 0x20) != 0 && n % 3 != 2);
    spans.SetAllowCdata((mode & 0x20) != 0 && n % 3 != 2);
    const crv::html::Token& t = tokenizer.Next();
    const crv::html::Token& u = spans.Next();
    Check(u.type == t.type && u.begin == t.begin && u.end == t.end && u.name == t.name);
    Check(u.type == crv::html::TokenType::kText ? u.data.empty() : u.data == t.data);
    Check(u.attrs.size() == t.attrs.size());
    for (size_t i = 0; i < u.attrs.size(); ++i) {
      Check(u.attrs[i].name == t.attrs[i].name && u.attrs[i].value == t.attrs[i].value);
    }
    Check(t.begin == expected_begin && t.begin <= t.end && t.end <= input.size());
    Check(t.type == crv::html::TokenType::kError || t.begin < t.end);
    Check(n <= input.size());
    expected_begin = t.end;
    if (t.type == crv::html::TokenType::kError) break;
    // Markup tokens start at their "<"; tags end at their ">".
    if (t.type != crv::html::TokenType::kText) Check(input[t.begin] == '<');
    if (t.type == crv::html::TokenType::kStartTag ||
        t.type == crv::html::TokenType::kSelfClosingTag ||
        t.type == crv::html::TokenType::kEndTag) {
      Check(input[t.end - 1] == '>');
    }
    if (t.type == crv::html::TokenType::kStartTag ||
        t.type == crv::html::TokenType::kSelfClosingTag) {
      Check(crv::html::SerializeStartTag(t).size() >= t.name.size() + 2);
    }
    // Attribute spans lie in order inside the tag; quoted values sit between their quotes.
    size_t previous_end = t.begin;
    for (const crv::html::Attribute& a : t.attrs) {
      Check(previous_end < a.name_begin && a.name_begin < a.name_end &&
            a.name_end <= a.value_begin && a.value_begin <= a.value_end && a.value_end < t.end);
      if (a.quote == crv::html::AttrQuote::kDouble || a.quote == crv::html::AttrQuote::kSingle) {
        const char quote = a.quote == crv::html::AttrQuote::kDouble ? '"' : '\'';
        Check(input[a.value_begin - 1] == quote && input[a.value_end] == quote);
      }
      if (a.quote == crv::html::AttrQuote::kNone) Check(a.value_begin == a.name_end);
      previous_end = a.value_end;
    }
  }
  Check(expected_begin == input.size());
  if (mode & 0x80) {
    Check(!crv::html::DumpTokensJson(input, kStates[(mode & 0x0F) % 6], "textarea").empty());
  }
  return 0;
}
