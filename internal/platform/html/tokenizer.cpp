// The HTML tokenizer: the WHATWG tokenization state machine over an in-memory byte string.
//
// Design notes:
//   * The whole input is in memory, so look-ahead ("DOCTYPE", "[CDATA[", named references)
//     reads the bytes directly instead of buffering.
//   * Characters are not emitted one by one: they accumulate in text_ until a markup token
//     (tag, comment, doctype) completes, then the text token is returned first and the
//     markup token on the next call. Text runs are copied in bulk between the few bytes that
//     need attention in each state.
//   * Newline normalisation (CR LF and lone CR to LF) happens as bytes are read; spans always
//     refer to the raw input.
//   * Every token's span starts where the previous one ended, so the spans tile the input.
//     Every byte outside tags, comments and doctypes belongs to a text token, also bytes
//     that produce no characters ("</>", an empty CDATA section, a tag cut off by the end
//     of the input): such a text token may have empty data.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/platform/html/byte_scan.h"
#include "internal/platform/html/entities.h"
#include "internal/platform/html/html.h"

namespace crv::html {
namespace {

enum State : uint8_t {
  kData,
  kRcdata,
  kRawtext,
  kScriptData,
  kPlaintext,
  kTagOpen,
  kEndTagOpen,
  kTagName,
  kRcdataLessThan,
  kRcdataEndTagOpen,
  kRawtextLessThan,
  kRawtextEndTagOpen,
  kScriptDataLessThan,
  kScriptDataEndTagOpen,
  kScriptDataEscapeStart,
  kScriptDataEscapeStartDash,
  kScriptDataEscaped,
  kScriptDataEscapedDash,
  kScriptDataEscapedDashDash,
  kScriptDataEscapedLessThan,
  kScriptDataEscapedEndTagOpen,
  kAppropriateEndTagName,  // RCDATA, RAWTEXT, script data and escaped end tag names
  kScriptDataDoubleEscapeStart,
  kScriptDataDoubleEscaped,
  kScriptDataDoubleEscapedDash,
  kScriptDataDoubleEscapedDashDash,
  kScriptDataDoubleEscapedLessThan,
  kScriptDataDoubleEscapeEnd,
  kBeforeAttrName,
  kAttrName,
  kAfterAttrName,
  kBeforeAttrValue,
  kAttrValueDoubleQuoted,
  kAttrValueSingleQuoted,
  kAttrValueUnquoted,
  kAfterAttrValueQuoted,
  kSelfClosingStartTag,
  kBogusComment,
  kMarkupDeclarationOpen,
  kCommentStart,
  kCommentStartDash,
  kComment,
  kCommentLessThan,
  kCommentLessThanBang,
  kCommentLessThanBangDash,
  kCommentLessThanBangDashDash,
  kCommentEndDash,
  kCommentEnd,
  kCommentEndBang,
  kDoctype,
  kBeforeDoctypeName,
  kDoctypeName,
  kAfterDoctypeName,
  kAfterDoctypePublicKeyword,
  kBeforeDoctypePublicId,
  kDoctypePublicIdDoubleQuoted,
  kDoctypePublicIdSingleQuoted,
  kAfterDoctypePublicId,
  kBetweenDoctypePublicAndSystemIds,
  kAfterDoctypeSystemKeyword,
  kBeforeDoctypeSystemId,
  kDoctypeSystemIdDoubleQuoted,
  kDoctypeSystemIdSingleQuoted,
  kAfterDoctypeSystemId,
  kBogusDoctype,
  kCdataSection,
  kCdataSectionBracket,
  kCdataSectionEnd,
};

constexpr int kEof = -1;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

inline bool IsWhitespace(int c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
inline bool IsAlpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(int c) { return IsAlpha(c) || IsDigit(c); }
inline bool IsHexDigit(int c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline char Lower(int c) { return static_cast<char>(IsUpper(c) ? c + 0x20 : c); }
inline bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

// Byte classes that end a bulk copy. Each table marks the bytes a state must look at one by
// one; every other byte is copied as it stands.
// Tables of at most four bytes are also kept as a list, for the word-wide search.
struct StopTable {
  bool stop[256] = {};
  char any[4] = {};
  bool few = false;
  constexpr StopTable(std::string_view bytes, bool upper = false) {
    for (char c : bytes) stop[static_cast<unsigned char>(c)] = true;
    if (upper) {
      for (int c = 'A'; c <= 'Z'; ++c) stop[c] = true;
    }
    few = !upper && !bytes.empty() && bytes.size() <= 4;
    for (size_t i = 0; few && i < 4; ++i) any[i] = bytes[i < bytes.size() ? i : 0];
  }
};

constexpr std::string_view kNulCr{"\0\r", 2};
constexpr StopTable kDataStops{std::string_view{"<&\0\r", 4}};
constexpr StopTable kRawtextStops{std::string_view{"<\0\r", 3}};
constexpr StopTable kPlaintextStops{kNulCr};
constexpr StopTable kEscapedStops{std::string_view{"-<\0\r", 4}};
constexpr StopTable kCommentStops{std::string_view{"<-\0\r", 4}};
constexpr StopTable kTagNameStops{std::string_view{"\t\n\f />\0\r", 8}, true};
constexpr StopTable kAttrNameStops{std::string_view{"\t\n\f />=\0\r", 9}, true};
constexpr StopTable kDoubleQuotedStops{std::string_view{"\"&\0\r", 4}};
constexpr StopTable kSingleQuotedStops{std::string_view{"'&\0\r", 4}};
constexpr StopTable kUnquotedStops{std::string_view{"\t\n\f >&\0\r", 8}};
constexpr StopTable kBogusCommentStops{std::string_view{">\0\r", 3}};
constexpr StopTable kCdataStops{std::string_view{"]\r", 2}};

// Replacements for numeric references to the C1 control range (0x80-0x9F), as the standard's
// table gives them; 0 means "keep the code point".
constexpr uint16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       //
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void AppendUtf8(uint32_t cp, std::string* out) {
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

}  // namespace

struct Tokenizer::Impl {
  explicit Impl(std::string_view in, Options opts)
      : input(in), options(opts), spans(in.size() <= UINT32_MAX) {}

  std::string_view input;
  Options options;
  bool spans;  // whether attribute spans fit their 32-bit offsets
  size_t pos = 0;
  State state = kData;
  State return_state = kData;  // the text state a rejected end tag name goes back to
  bool allow_cdata = false;
  std::string last_start_tag;
  // The state a tokenizer used alone (switch_raw_text on) would read the next token in, and
  // whether every token so far was read in the state such a tokenizer would have used.
  State standalone_state = kData;
  bool same_as_standalone = true;

  Token text;               // the text run being gathered
  Token markup;             // the tag, comment or doctype being built
  Token eof;                // the error token
  size_t last_end = 0;      // end of the last token returned
  size_t markup_begin = 0;  // where the markup token being read starts (its "<")
  size_t temp_begin = 0;    // start of the letters of a candidate end tag name
  size_t text_end = 0;      // where the text ends when the input is used up
  std::string temp;         // the double-escape temporary buffer (lower case)
  bool markup_pending = false;
  bool eof_pending = false;
  bool finished = false;

  // What ends Run: a markup token to return, or the end of the input. kContinue is a
  // family function's answer to Run that the state has moved to another family.
  enum class Stop { kMarkup, kEof, kContinue };

  // Reads the code unit at pos with newline normalisation; *width is how many bytes it
  // takes (0 at the end of the input).
  int Peek(size_t* width) const {
    if (pos >= input.size()) {
      *width = 0;
      return kEof;
    }
    int c = static_cast<unsigned char>(input[pos]);
    *width = 1;
    if (c == '\r') {
      c = '\n';
      if (pos + 1 < input.size() && input[pos + 1] == '\n') *width = 2;
    }
    return c;
  }

  // Copies the run of bytes from pos up to the first byte in `stops` into *out.
  void CopyRun(const StopTable& stops, std::string* out) {
    const char* p = input.data() + pos;
    const char* end = input.data() + input.size();
    const char* q = p;
    if (stops.few) {
      q = internal::FindAnyOf4(p, end, stops.any[0], stops.any[1], stops.any[2], stops.any[3]);
    } else {
      while (q < end && !stops.stop[static_cast<unsigned char>(*q)]) ++q;
    }
    out->append(p, q - p);
    pos += q - p;
  }
  // Moves pos to the next `byte` (references and newlines in between need no decoding when
  // the text is not kept: neither can contain a "<"). False when there is none.
  bool SkipTo(char byte) {
    const void* found = std::memchr(input.data() + pos, byte, input.size() - pos);
    if (found == nullptr) {
      pos = input.size();
      return false;
    }
    pos = static_cast<const char*>(found) - input.data();
    return true;
  }
  // Whether the byte at pos is a CR (read as a newline); a LF itself is copied in runs.
  bool AtCr() const { return pos < input.size() && input[pos] == '\r'; }

  void NewTag(TokenType type) {
    markup.type = type;
    markup.name.clear();
    markup.data.clear();
    markup.attrs.clear();
    attr_chars.clear();
    attr_marks.clear();
  }
  void NewComment() {
    markup.type = TokenType::kComment;
    markup.name.clear();
    markup.data.clear();
    markup.attrs.clear();
    attr_marks.clear();
  }
  void NewDoctype() {
    markup.type = TokenType::kDoctype;
    markup.name.clear();
    markup.data.clear();
    markup.attrs.clear();
    attr_marks.clear();
    markup.has_name = false;
    markup.has_public_id = false;
    markup.has_system_id = false;
    markup.force_quirks = false;
    markup.public_id.clear();
    markup.system_id.clear();
  }
  // The attributes of the tag being read: names and values back to back in one buffer,
  // each attribute marking where its name and its value start (the value's mark is set by
  // its first character). The state machine only ever appends to the current attribute's
  // name and then to its value, so every write goes to the buffer's end. The token's views
  // are made when the tag is emitted, once the buffer no longer moves.
  // Each mark also holds the attribute's source spans and quote kind, set by the state
  // transitions that end the name and begin and end the value. Each transition stores one
  // offset, and a value-less attribute's value span is made when the tag is emitted: storing
  // pos into several neighbouring fields at once led the compiler to build a vector of pos
  // at the head of the main loop, on every iteration of every state (about 4 instructions
  // each, comments and text included). The offsets are 32-bit, as in Attribute; when the
  // input is too large for spans they are meaningless and FinishAttributes drops them.
  struct AttrMark {
    size_t name_begin;
    size_t value_begin;  // npos until the value has begun
    uint32_t src_name_begin;
    uint32_t src_name_end;
    uint32_t src_value_begin;  // set with a quote kind other than kNone
    uint32_t src_value_end;    // likewise
    AttrQuote quote;
  };
  std::string attr_chars;
  std::vector<AttrMark> attr_marks;

  // A new attribute whose name starts at input byte `src`.
  void NewAttribute(size_t src) {
    AttrMark& mark = attr_marks.emplace_back();
    mark.name_begin = attr_chars.size();
    mark.value_begin = std::string::npos;
    mark.src_name_begin = static_cast<uint32_t>(src);
    mark.quote = AttrQuote::kNone;
  }
  // The name ends at pos.
  void EndAttrName() { attr_marks.back().src_name_end = static_cast<uint32_t>(pos); }
  void BeginAttrValue(size_t src, AttrQuote quote) {
    AttrMark& mark = attr_marks.back();
    mark.src_value_begin = static_cast<uint32_t>(src);
    mark.quote = quote;
  }
  void EndAttrValue() { attr_marks.back().src_value_end = static_cast<uint32_t>(pos); }
  std::string& AttrName() { return attr_chars; }
  std::string& AttrValue() {
    AttrMark& mark = attr_marks.back();
    if (mark.value_begin == std::string::npos) mark.value_begin = attr_chars.size();
    return attr_chars;
  }
  void FinishAttributes() {
    markup.attrs.resize(attr_marks.size());
    const std::string_view chars = attr_chars;
    for (size_t i = 0; i < attr_marks.size(); ++i) {
      const AttrMark& mark = attr_marks[i];
      const size_t end = i + 1 < attr_marks.size() ? attr_marks[i + 1].name_begin : chars.size();
      const size_t name_end = mark.value_begin == std::string::npos ? end : mark.value_begin;
      Attribute& attr = markup.attrs[i];
      attr.ns = AttrNamespace::kNone;
      attr.quote = mark.quote;
      attr.name = chars.substr(mark.name_begin, name_end - mark.name_begin);
      attr.value = chars.substr(name_end, end - name_end);
      // An attribute without a value has an empty value span at the end of its name.
      const bool valued = mark.quote != AttrQuote::kNone;
      attr.name_begin = mark.src_name_begin;
      attr.name_end = mark.src_name_end;
      attr.value_begin = valued ? mark.src_value_begin : mark.src_name_end;
      attr.value_end = valued ? mark.src_value_end : mark.src_name_end;
    }
    if (!spans) {
      for (Attribute& attr : markup.attrs) {
        attr.name_begin = attr.name_end = attr.value_begin = attr.value_end = 0;
      }
    }
  }

  // The commonest tag, a lower-case name of letters and digits closed at once by ">"
  // ("<p>", "</td>"), read in one step: the name is taken whole and pos moves past the ">".
  // Anything else is left to the tag name state.
  bool SimpleTag() {
    size_t end = pos;
    while (end < input.size() &&
           ((input[end] >= 'a' && input[end] <= 'z') || (input[end] >= '0' && input[end] <= '9'))) {
      ++end;
    }
    if (end == pos || end >= input.size() || input[end] != '>') return false;
    markup.name.assign(input.data() + pos, end - pos);
    pos = end + 1;
    return true;
  }

  bool IsAppropriateEndTag() const { return markup.name == last_start_tag; }

  // Finishes the markup token that ends at pos and picks the state after it.
  Stop EmitMarkup() {
    state = kData;
    if (!attr_marks.empty()) FinishAttributes();
    standalone_state = kData;
    if (markup.type == TokenType::kStartTag || markup.type == TokenType::kSelfClosingTag) {
      last_start_tag = markup.name;
      standalone_state = RawTextStateFor(markup.name);
      if (options.switch_raw_text) state = standalone_state;
    }
    markup.end = pos;
    return Stop::kMarkup;
  }

  static State RawTextStateFor(std::string_view name) {
    switch (name.size()) {
      case 5:
        if (name == "title") return kRcdata;
        if (name == "style") return kRawtext;
        break;
      case 6:
        if (name == "script") return kScriptData;
        if (name == "iframe") return kRawtext;
        break;
      case 3:
        if (name == "xmp") return kRawtext;
        break;
      case 7:
        if (name == "noembed") return kRawtext;
        break;
      case 8:
        if (name == "textarea") return kRcdata;
        if (name == "noframes" || name == "noscript") return kRawtext;
        break;
      case 9:
        if (name == "plaintext") return kPlaintext;
        break;
    }
    return kData;
  }

  // The end of the input inside a tag: the tag is dropped; its bytes end the last text
  // token's span without adding characters.
  Stop EofInTag() {
    text_end = input.size();
    return Stop::kEof;
  }
  // The end of the input where everything read so far has been emitted.
  Stop EofAfterText() {
    text_end = input.size();
    return Stop::kEof;
  }
  // The end of the input inside a comment or doctype, which is emitted as it stands.
  Stop EofInMarkup() {
    eof_pending = true;
    markup.end = input.size();
    return Stop::kMarkup;
  }

  // Reads after an "&" (pos is just past it). Appends the decoded reference, or the bytes as
  // they stand when they are not a reference, to *out.
  void CharacterReference(bool in_attribute, std::string* out) {
    const size_t n = input.size();
    if (pos < n && IsAlnum(static_cast<unsigned char>(input[pos]))) {
      std::string_view value;
      size_t len = internal::MatchNamedReference(input.substr(pos), &value);
      if (len == 0) {
        out->push_back('&');  // the alphanumerics that follow are read as ordinary text
        return;
      }
      if (in_attribute && input[pos + len - 1] != ';' && pos + len < n &&
          (input[pos + len] == '=' || IsAlnum(static_cast<unsigned char>(input[pos + len])))) {
        // Historical: "&amp=" and "&ampx" inside attribute values stay as written.
        out->push_back('&');
        out->append(input.data() + pos, len);
        pos += len;
        return;
      }
      out->append(value);
      pos += len;
      return;
    }
    if (pos < n && input[pos] == '#') {
      size_t p = pos + 1;
      bool hex = false;
      if (p < n && (input[p] == 'x' || input[p] == 'X')) {
        hex = true;
        ++p;
      }
      const size_t digits_begin = p;
      uint32_t value = 0;
      while (p < n) {
        int c = static_cast<unsigned char>(input[p]);
        uint32_t d;
        if (IsDigit(c)) {
          d = c - '0';
        } else if (hex && IsHexDigit(c)) {
          d = (c | 0x20) - 'a' + 10;
        } else {
          break;
        }
        value = value * (hex ? 16 : 10) + d;
        if (value > 0x10FFFF) value = 0x110000;  // saturate: stays out of range
        ++p;
      }
      if (p == digits_begin) {
        // "&#" or "&#x" without digits: not a reference.
        out->push_back('&');
        out->append(input.data() + pos, p - pos);
        pos = p;
        return;
      }
      if (p < n && input[p] == ';') ++p;
      pos = p;
      if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        out->append(kReplacement);
      } else if (value >= 0x80 && value <= 0x9F && kC1Replacements[value - 0x80] != 0) {
        AppendUtf8(kC1Replacements[value - 0x80], out);
      } else {
        AppendUtf8(value, out);
      }
      return;
    }
    out->push_back('&');
  }

  // Appends "</" and the letters read for a candidate end tag name to the text, when the
  // tag turns out not to be an appropriate end tag.
  void FlushEndTagCandidate() {
    text.data.append("</");
    text.data.append(input.data() + temp_begin, pos - temp_begin);
  }

  // The steps in the text states (data, RCDATA, RAWTEXT, script data and PLAINTEXT) and in
  // tag open and end tag open, so that a simple tag ends the text and is read in one go.
  [[gnu::always_inline]] Stop TextStates() {
    [[maybe_unused]] std::string& out = text.data;
    for (;;) {
      size_t w;
      const int c = Peek(&w);
      switch (state) {
        case kData:
          if (!options.text_data && c != '<') {
            if (SkipTo('<')) break;
            return EofAfterText();
          }
          if (c == '<') {
            markup_begin = pos;
            pos += w;
            state = kTagOpen;
          } else if (c == '&') {
            pos += w;
            CharacterReference(false, &out);
          } else if (c == kEof) {
            return EofAfterText();
          } else if (c == '\n' && AtCr()) {
            pos += w;
            out.push_back('\n');
          } else if (c == 0) {
            pos += w;
            out.push_back('\0');
          } else {
            CopyRun(kDataStops, &out);
          }
          break;
        case kRcdata:
          if (!options.text_data && c != '<') {
            if (SkipTo('<')) break;
            return EofAfterText();
          }
          if (c == '<') {
            markup_begin = pos;
            pos += w;
            state = kRcdataLessThan;
          } else if (c == '&') {
            pos += w;
            CharacterReference(false, &out);
          } else if (c == kEof) {
            return EofAfterText();
          } else if (c == '\n' && AtCr()) {
            pos += w;
            out.push_back('\n');
          } else if (c == 0) {
            pos += w;
            out.append(kReplacement);
          } else {
            CopyRun(kDataStops, &out);
          }
          break;
        case kRawtext:
        case kScriptData:
          if (!options.text_data && c != '<') {
            if (SkipTo('<')) break;
            return EofAfterText();
          }
          if (c == '<') {
            markup_begin = pos;
            pos += w;
            state = state == kRawtext ? kRawtextLessThan : kScriptDataLessThan;
          } else if (c == kEof) {
            return EofAfterText();
          } else if (c == '\n' && AtCr()) {
            pos += w;
            out.push_back('\n');
          } else if (c == 0) {
            pos += w;
            out.append(kReplacement);
          } else {
            CopyRun(kRawtextStops, &out);
          }
          break;
        case kPlaintext:
          if (!options.text_data) {
            pos = input.size();
            return EofAfterText();
          }
          if (c == kEof) {
            return EofAfterText();
          } else if (c == '\n' && AtCr()) {
            pos += w;
            out.push_back('\n');
          } else if (c == 0) {
            pos += w;
            out.append(kReplacement);
          } else {
            CopyRun(kPlaintextStops, &out);
          }
          break;
        case kTagOpen:
          if (c == '!') {
            pos += w;
            state = kMarkupDeclarationOpen;
          } else if (c == '/') {
            pos += w;
            state = kEndTagOpen;
          } else if (IsAlpha(c)) {
            NewTag(TokenType::kStartTag);
            if (SimpleTag()) return EmitMarkup();
            state = kTagName;
          } else if (c == '?') {
            NewComment();
            state = kBogusComment;
          } else {
            out.push_back('<');
            state = kData;
          }
          break;
        case kEndTagOpen:
          if (IsAlpha(c)) {
            NewTag(TokenType::kEndTag);
            if (SimpleTag()) return EmitMarkup();
            state = kTagName;
          } else if (c == '>') {
            pos += w;  // "</>" is dropped
            state = kData;
          } else if (c == kEof) {
            out.append("</");
            state = kData;
          } else {
            NewComment();
            state = kBogusComment;
          }
          break;
        default: return Stop::kContinue;  // the state left the family
      }
    }
  }

  // The steps in end tags inside RCDATA, RAWTEXT and script data, and the script data escapes.
  [[gnu::always_inline]] Stop RawTextEndTagStates() {
    [[maybe_unused]] std::string& out = text.data;
    for (;;) {
      size_t w;
      const int c = Peek(&w);
      switch (state) {
        case kRcdataLessThan:
        case kRawtextLessThan:
          if (c == '/') {
            pos += w;
            state = state == kRcdataLessThan ? kRcdataEndTagOpen : kRawtextEndTagOpen;
          } else {
            out.push_back('<');
            state = state == kRcdataLessThan ? kRcdata : kRawtext;
          }
          break;
        case kRcdataEndTagOpen:
        case kRawtextEndTagOpen:
        case kScriptDataEndTagOpen:
        case kScriptDataEscapedEndTagOpen: {
          State text_state = state == kRcdataEndTagOpen       ? kRcdata
                             : state == kRawtextEndTagOpen    ? kRawtext
                             : state == kScriptDataEndTagOpen ? kScriptData
                                                              : kScriptDataEscaped;
          if (IsAlpha(c)) {
            NewTag(TokenType::kEndTag);
            temp_begin = pos;
            return_state = text_state;
            state = kAppropriateEndTagName;
          } else {
            out.append("</");
            state = text_state;
          }
          break;
        }
        case kAppropriateEndTagName:
          if (IsAlpha(c)) {
            pos += w;
            markup.name.push_back(Lower(c));
          } else if (IsWhitespace(c) && IsAppropriateEndTag()) {
            pos += w;
            state = kBeforeAttrName;
          } else if (c == '/' && IsAppropriateEndTag()) {
            pos += w;
            state = kSelfClosingStartTag;
          } else if (c == '>' && IsAppropriateEndTag()) {
            pos += w;
            return EmitMarkup();
          } else {
            FlushEndTagCandidate();
            state = return_state;
          }
          break;

        case kScriptDataLessThan:
          if (c == '/') {
            pos += w;
            state = kScriptDataEndTagOpen;
          } else if (c == '!') {
            pos += w;
            out.append("<!");
            state = kScriptDataEscapeStart;
          } else {
            out.push_back('<');
            state = kScriptData;
          }
          break;
        case kScriptDataEscapeStart:
          if (c == '-') {
            pos += w;
            out.push_back('-');
            state = kScriptDataEscapeStartDash;
          } else {
            state = kScriptData;
          }
          break;
        case kScriptDataEscapeStartDash:
          if (c == '-') {
            pos += w;
            out.push_back('-');
            state = kScriptDataEscapedDashDash;
          } else {
            state = kScriptData;
          }
          break;
        case kScriptDataEscaped:
        case kScriptDataEscapedDash:
        case kScriptDataEscapedDashDash:
          if (c == '-') {
            pos += w;
            out.push_back('-');
            state =
                state == kScriptDataEscaped ? kScriptDataEscapedDash : kScriptDataEscapedDashDash;
          } else if (c == '<') {
            markup_begin = pos;
            pos += w;
            state = kScriptDataEscapedLessThan;
          } else if (c == '>' && state == kScriptDataEscapedDashDash) {
            pos += w;
            out.push_back('>');
            state = kScriptData;
          } else if (c == kEof) {
            return EofAfterText();
          } else if (c == 0) {
            pos += w;
            out.append(kReplacement);
            state = kScriptDataEscaped;
          } else if (c == '\n' && AtCr()) {
            pos += w;
            out.push_back('\n');
            state = kScriptDataEscaped;
          } else {
            state = kScriptDataEscaped;
            CopyRun(kEscapedStops, &out);
          }
          break;
        case kScriptDataEscapedLessThan:
          if (c == '/') {
            pos += w;
            state = kScriptDataEscapedEndTagOpen;
          } else if (IsAlpha(c)) {
            temp.clear();
            out.push_back('<');
            state = kScriptDataDoubleEscapeStart;
          } else {
            out.push_back('<');
            state = kScriptDataEscaped;
          }
          break;
        case kScriptDataDoubleEscapeStart:
        case kScriptDataDoubleEscapeEnd:
          if (IsWhitespace(c) || c == '/' || c == '>') {
            pos += w;
            out.push_back(static_cast<char>(c));
            bool is_script = temp == "script";
            if (state == kScriptDataDoubleEscapeStart) {
              state = is_script ? kScriptDataDoubleEscaped : kScriptDataEscaped;
            } else {
              state = is_script ? kScriptDataEscaped : kScriptDataDoubleEscaped;
            }
          } else if (IsAlpha(c)) {
            pos += w;
            temp.push_back(Lower(c));
            out.push_back(static_cast<char>(c));
          } else {
            state = state == kScriptDataDoubleEscapeStart ? kScriptDataEscaped
                                                          : kScriptDataDoubleEscaped;
          }
          break;
        case kScriptDataDoubleEscaped:
        case kScriptDataDoubleEscapedDash:
        case kScriptDataDoubleEscapedDashDash:
          if (c == '-') {
            pos += w;
            out.push_back('-');
            state = state == kScriptDataDoubleEscaped ? kScriptDataDoubleEscapedDash
                                                      : kScriptDataDoubleEscapedDashDash;
          } else if (c == '<') {
            pos += w;
            out.push_back('<');
            state = kScriptDataDoubleEscapedLessThan;
          } else if (c == '>' && state == kScriptDataDoubleEscapedDashDash) {
            pos += w;
            out.push_back('>');
            state = kScriptData;
          } else if (c == kEof) {
            return EofAfterText();
          } else if (c == 0) {
            pos += w;
            out.append(kReplacement);
            state = kScriptDataDoubleEscaped;
          } else if (c == '\n' && AtCr()) {
            pos += w;
            out.push_back('\n');
            state = kScriptDataDoubleEscaped;
          } else {
            state = kScriptDataDoubleEscaped;
            CopyRun(kEscapedStops, &out);
          }
          break;
        case kScriptDataDoubleEscapedLessThan:
          if (c == '/') {
            pos += w;
            out.push_back('/');
            temp.clear();
            state = kScriptDataDoubleEscapeEnd;
          } else {
            state = kScriptDataDoubleEscaped;
          }
          break;
        default: return Stop::kContinue;  // the state left the family
      }
    }
  }

  // The steps inside a tag: its name, its attributes and the self-closing flag.
  [[gnu::always_inline]] Stop TagStates() {
    [[maybe_unused]] std::string& out = text.data;
    for (;;) {
      size_t w;
      const int c = Peek(&w);
      switch (state) {
        case kTagName:
          if (IsWhitespace(c)) {
            pos += w;
            state = kBeforeAttrName;
          } else if (c == '/') {
            pos += w;
            state = kSelfClosingStartTag;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (IsUpper(c)) {
            pos += w;
            markup.name.push_back(Lower(c));
          } else if (c == 0) {
            pos += w;
            markup.name.append(kReplacement);
          } else if (c == kEof) {
            return EofInTag();
          } else {
            CopyRun(kTagNameStops, &markup.name);
          }
          break;
        case kBeforeAttrName:
          if (IsWhitespace(c)) {
            pos += w;
          } else if (c == '/' || c == '>' || c == kEof) {
            state = kAfterAttrName;
          } else if (c == '=') {
            NewAttribute(pos);
            pos += w;
            AttrName().push_back('=');
            state = kAttrName;
          } else {
            NewAttribute(pos);
            state = kAttrName;
          }
          break;
        case kAttrName:
          if (IsWhitespace(c) || c == '/' || c == '>' || c == kEof) {
            EndAttrName();
            state = kAfterAttrName;
          } else if (c == '=') {
            EndAttrName();
            pos += w;
            state = kBeforeAttrValue;
          } else if (IsUpper(c)) {
            pos += w;
            AttrName().push_back(Lower(c));
          } else if (c == 0) {
            pos += w;
            AttrName().append(kReplacement);
          } else {
            CopyRun(kAttrNameStops, &AttrName());
          }
          break;
        case kAfterAttrName:
          if (IsWhitespace(c)) {
            pos += w;
          } else if (c == '/') {
            pos += w;
            state = kSelfClosingStartTag;
          } else if (c == '=') {
            pos += w;
            state = kBeforeAttrValue;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == kEof) {
            return EofInTag();
          } else {
            NewAttribute(pos);
            state = kAttrName;
          }
          break;
        case kBeforeAttrValue:
          if (IsWhitespace(c)) {
            pos += w;
          } else if (c == '"') {
            pos += w;
            BeginAttrValue(pos, AttrQuote::kDouble);
            state = kAttrValueDoubleQuoted;
          } else if (c == '\'') {
            pos += w;
            BeginAttrValue(pos, AttrQuote::kSingle);
            state = kAttrValueSingleQuoted;
          } else if (c == '>') {
            BeginAttrValue(pos, AttrQuote::kUnquoted);
            EndAttrValue();
            pos += w;
            return EmitMarkup();
          } else {
            BeginAttrValue(pos, AttrQuote::kUnquoted);
            state = kAttrValueUnquoted;
          }
          break;
        case kAttrValueDoubleQuoted:
        case kAttrValueSingleQuoted:
          if (c == (state == kAttrValueDoubleQuoted ? '"' : '\'')) {
            EndAttrValue();
            pos += w;
            state = kAfterAttrValueQuoted;
          } else if (c == '&') {
            pos += w;
            CharacterReference(true, &AttrValue());
          } else if (c == 0) {
            pos += w;
            AttrValue().append(kReplacement);
          } else if (c == '\n' && AtCr()) {
            pos += w;
            AttrValue().push_back('\n');
          } else if (c == kEof) {
            return EofInTag();
          } else {
            CopyRun(state == kAttrValueDoubleQuoted ? kDoubleQuotedStops : kSingleQuotedStops,
                    &AttrValue());
          }
          break;
        case kAttrValueUnquoted:
          if (IsWhitespace(c)) {
            EndAttrValue();
            pos += w;
            state = kBeforeAttrName;
          } else if (c == '&') {
            pos += w;
            CharacterReference(true, &AttrValue());
          } else if (c == '>') {
            EndAttrValue();
            pos += w;
            return EmitMarkup();
          } else if (c == 0) {
            pos += w;
            AttrValue().append(kReplacement);
          } else if (c == kEof) {
            return EofInTag();
          } else {
            CopyRun(kUnquotedStops, &AttrValue());
          }
          break;
        case kAfterAttrValueQuoted:
          if (IsWhitespace(c)) {
            pos += w;
            state = kBeforeAttrName;
          } else if (c == '/') {
            pos += w;
            state = kSelfClosingStartTag;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == kEof) {
            return EofInTag();
          } else {
            state = kBeforeAttrName;
          }
          break;
        case kSelfClosingStartTag:
          if (c == '>') {
            pos += w;
            if (markup.type == TokenType::kStartTag) markup.type = TokenType::kSelfClosingTag;
            return EmitMarkup();
          } else if (c == kEof) {
            return EofInTag();
          } else {
            state = kBeforeAttrName;
          }
          break;
        default: return Stop::kContinue;  // the state left the family
      }
    }
  }

  // The steps in markup declarations, comments and bogus comments.
  [[gnu::always_inline]] Stop CommentStates() {
    [[maybe_unused]] std::string& out = text.data;
    for (;;) {
      size_t w;
      const int c = Peek(&w);
      switch (state) {
        case kBogusComment:
          if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == kEof) {
            return EofInMarkup();
          } else if (c == 0) {
            pos += w;
            markup.data.append(kReplacement);
          } else if (c == '\n' && AtCr()) {
            pos += w;
            markup.data.push_back('\n');
          } else {
            CopyRun(kBogusCommentStops, &markup.data);
          }
          break;
        case kMarkupDeclarationOpen: {
          std::string_view rest = input.substr(pos);
          if (rest.starts_with("--")) {
            pos += 2;
            NewComment();
            state = kCommentStart;
          } else if (rest.size() >= 7 && AsciiEqualsIgnoreCase(rest.substr(0, 7), "doctype")) {
            pos += 7;
            state = kDoctype;
          } else if (allow_cdata && rest.starts_with("[CDATA[")) {
            same_as_standalone = false;  // a tokenizer alone reads a bogus comment
            pos += 7;
            state = kCdataSection;
          } else {
            NewComment();
            state = kBogusComment;
          }
          break;
        }
        case kCommentStart:
          if (c == '-') {
            pos += w;
            state = kCommentStartDash;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else {
            state = kComment;
          }
          break;
        case kCommentStartDash:
          if (c == '-') {
            pos += w;
            state = kCommentEnd;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == kEof) {
            return EofInMarkup();
          } else {
            markup.data.push_back('-');
            state = kComment;
          }
          break;
        case kComment:
          if (c == '<') {
            pos += w;
            markup.data.push_back('<');
            state = kCommentLessThan;
          } else if (c == '-') {
            pos += w;
            state = kCommentEndDash;
          } else if (c == 0) {
            pos += w;
            markup.data.append(kReplacement);
          } else if (c == '\n' && AtCr()) {
            pos += w;
            markup.data.push_back('\n');
          } else if (c == kEof) {
            return EofInMarkup();
          } else {
            CopyRun(kCommentStops, &markup.data);
          }
          break;
        case kCommentLessThan:
          if (c == '!') {
            pos += w;
            markup.data.push_back('!');
            state = kCommentLessThanBang;
          } else if (c == '<') {
            pos += w;
            markup.data.push_back('<');
          } else {
            state = kComment;
          }
          break;
        case kCommentLessThanBang:
          if (c == '-') {
            pos += w;
            state = kCommentLessThanBangDash;
          } else {
            state = kComment;
          }
          break;
        case kCommentLessThanBangDash:
          if (c == '-') {
            pos += w;
            state = kCommentLessThanBangDashDash;
          } else {
            state = kCommentEndDash;
          }
          break;
        case kCommentLessThanBangDashDash: state = kCommentEnd; break;
        case kCommentEndDash:
          if (c == '-') {
            pos += w;
            state = kCommentEnd;
          } else if (c == kEof) {
            return EofInMarkup();
          } else {
            markup.data.push_back('-');
            state = kComment;
          }
          break;
        case kCommentEnd:
          if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == '!') {
            pos += w;
            state = kCommentEndBang;
          } else if (c == '-') {
            pos += w;
            markup.data.push_back('-');
          } else if (c == kEof) {
            return EofInMarkup();
          } else {
            markup.data.append("--");
            state = kComment;
          }
          break;
        case kCommentEndBang:
          if (c == '-') {
            pos += w;
            markup.data.append("--!");
            state = kCommentEndDash;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == kEof) {
            return EofInMarkup();
          } else {
            markup.data.append("--!");
            state = kComment;
          }
          break;
        default: return Stop::kContinue;  // the state left the family
      }
    }
  }

  // The steps in doctypes.
  [[gnu::always_inline]] Stop DoctypeStates() {
    [[maybe_unused]] std::string& out = text.data;
    for (;;) {
      size_t w;
      const int c = Peek(&w);
      switch (state) {
        case kDoctype:
          if (IsWhitespace(c)) {
            pos += w;
            state = kBeforeDoctypeName;
          } else if (c == kEof) {
            NewDoctype();
            markup.force_quirks = true;
            return EofInMarkup();
          } else {
            state = kBeforeDoctypeName;
          }
          break;
        case kBeforeDoctypeName:
          if (IsWhitespace(c)) {
            pos += w;
          } else if (c == '>') {
            pos += w;
            NewDoctype();
            markup.force_quirks = true;
            return EmitMarkup();
          } else if (c == kEof) {
            NewDoctype();
            markup.force_quirks = true;
            return EofInMarkup();
          } else {
            pos += w;
            NewDoctype();
            markup.has_name = true;
            if (c == 0) {
              markup.name.append(kReplacement);
            } else {
              markup.name.push_back(Lower(c));
            }
            state = kDoctypeName;
          }
          break;
        case kDoctypeName:
          if (IsWhitespace(c)) {
            pos += w;
            state = kAfterDoctypeName;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == kEof) {
            markup.force_quirks = true;
            return EofInMarkup();
          } else {
            pos += w;
            if (c == 0) {
              markup.name.append(kReplacement);
            } else {
              markup.name.push_back(Lower(c));
            }
          }
          break;
        case kAfterDoctypeName:
          if (IsWhitespace(c)) {
            pos += w;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == kEof) {
            markup.force_quirks = true;
            return EofInMarkup();
          } else {
            std::string_view rest = input.substr(pos);
            if (rest.size() >= 6 && AsciiEqualsIgnoreCase(rest.substr(0, 6), "public")) {
              pos += 6;
              state = kAfterDoctypePublicKeyword;
            } else if (rest.size() >= 6 && AsciiEqualsIgnoreCase(rest.substr(0, 6), "system")) {
              pos += 6;
              state = kAfterDoctypeSystemKeyword;
            } else {
              markup.force_quirks = true;
              state = kBogusDoctype;
            }
          }
          break;
        case kAfterDoctypePublicKeyword:
        case kBeforeDoctypePublicId:
        case kAfterDoctypeSystemKeyword:
        case kBeforeDoctypeSystemId: {
          const bool is_public =
              state == kAfterDoctypePublicKeyword || state == kBeforeDoctypePublicId;
          const bool after_keyword =
              state == kAfterDoctypePublicKeyword || state == kAfterDoctypeSystemKeyword;
          if (IsWhitespace(c)) {
            pos += w;
            if (after_keyword) state = is_public ? kBeforeDoctypePublicId : kBeforeDoctypeSystemId;
          } else if (c == '"' || c == '\'') {
            pos += w;
            if (is_public) {
              markup.has_public_id = true;
              markup.public_id.clear();
              state = c == '"' ? kDoctypePublicIdDoubleQuoted : kDoctypePublicIdSingleQuoted;
            } else {
              markup.has_system_id = true;
              markup.system_id.clear();
              state = c == '"' ? kDoctypeSystemIdDoubleQuoted : kDoctypeSystemIdSingleQuoted;
            }
          } else if (c == '>') {
            pos += w;
            markup.force_quirks = true;
            return EmitMarkup();
          } else if (c == kEof) {
            markup.force_quirks = true;
            return EofInMarkup();
          } else {
            markup.force_quirks = true;
            state = kBogusDoctype;
          }
          break;
        }
        case kDoctypePublicIdDoubleQuoted:
        case kDoctypePublicIdSingleQuoted:
        case kDoctypeSystemIdDoubleQuoted:
        case kDoctypeSystemIdSingleQuoted: {
          const bool is_public =
              state == kDoctypePublicIdDoubleQuoted || state == kDoctypePublicIdSingleQuoted;
          const int quote =
              state == kDoctypePublicIdDoubleQuoted || state == kDoctypeSystemIdDoubleQuoted ? '"'
                                                                                             : '\'';
          std::string& id = is_public ? markup.public_id : markup.system_id;
          if (c == quote) {
            pos += w;
            state = is_public ? kAfterDoctypePublicId : kAfterDoctypeSystemId;
          } else if (c == '>') {
            pos += w;
            markup.force_quirks = true;
            return EmitMarkup();
          } else if (c == kEof) {
            markup.force_quirks = true;
            return EofInMarkup();
          } else {
            pos += w;
            if (c == 0) {
              id.append(kReplacement);
            } else {
              id.push_back(static_cast<char>(c));
            }
          }
          break;
        }
        case kAfterDoctypePublicId:
        case kBetweenDoctypePublicAndSystemIds:
          if (IsWhitespace(c)) {
            pos += w;
            state = kBetweenDoctypePublicAndSystemIds;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == '"' || c == '\'') {
            pos += w;
            markup.has_system_id = true;
            markup.system_id.clear();
            state = c == '"' ? kDoctypeSystemIdDoubleQuoted : kDoctypeSystemIdSingleQuoted;
          } else if (c == kEof) {
            markup.force_quirks = true;
            return EofInMarkup();
          } else {
            markup.force_quirks = true;
            state = kBogusDoctype;
          }
          break;
        case kAfterDoctypeSystemId:
          if (IsWhitespace(c)) {
            pos += w;
          } else if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == kEof) {
            markup.force_quirks = true;
            return EofInMarkup();
          } else {
            state = kBogusDoctype;  // not force-quirks
          }
          break;
        case kBogusDoctype:
          if (c == '>') {
            pos += w;
            return EmitMarkup();
          } else if (c == kEof) {
            return EofInMarkup();
          } else {
            pos += w;
          }
          break;
        default: return Stop::kContinue;  // the state left the family
      }
    }
  }

  // The steps in CDATA sections.
  [[gnu::always_inline]] Stop CdataStates() {
    [[maybe_unused]] std::string& out = text.data;
    for (;;) {
      size_t w;
      const int c = Peek(&w);
      switch (state) {
        case kCdataSection:
          if (c == ']') {
            pos += w;
            state = kCdataSectionBracket;
          } else if (c == kEof) {
            return EofAfterText();
          } else if (c == '\n' && AtCr()) {
            pos += w;
            out.push_back('\n');
          } else {
            CopyRun(kCdataStops, &out);
          }
          break;
        case kCdataSectionBracket:
          if (c == ']') {
            pos += w;
            state = kCdataSectionEnd;
          } else {
            out.push_back(']');
            state = kCdataSection;
          }
          break;
        case kCdataSectionEnd:
          if (c == ']') {
            pos += w;
            out.push_back(']');
          } else if (c == '>') {
            pos += w;
            state = kData;
          } else {
            out.append("]]");
            state = kCdataSection;
          }
          break;
        default: return Stop::kContinue;  // the state left the family
      }
    }
  }

  Stop Run();
};

// The state machine. Each family function takes steps while the state stays in its family
// and returns when it leaves (kContinue) or a token is done: a step inside a family costs
// one switch, as before the split, and only the moves between families (a few per token)
// come back here.
Tokenizer::Impl::Stop Tokenizer::Impl::Run() {
  for (;;) {
    Stop stop;
    switch (state) {
      case kData:
      case kRcdata:
      case kRawtext:
      case kScriptData:
      case kPlaintext:
      case kTagOpen:
      case kEndTagOpen: stop = TextStates(); break;
      case kRcdataLessThan:
      case kRawtextLessThan:
      case kRcdataEndTagOpen:
      case kRawtextEndTagOpen:
      case kScriptDataEndTagOpen:
      case kScriptDataEscapedEndTagOpen:
      case kAppropriateEndTagName:
      case kScriptDataLessThan:
      case kScriptDataEscapeStart:
      case kScriptDataEscapeStartDash:
      case kScriptDataEscaped:
      case kScriptDataEscapedDash:
      case kScriptDataEscapedDashDash:
      case kScriptDataEscapedLessThan:
      case kScriptDataDoubleEscapeStart:
      case kScriptDataDoubleEscapeEnd:
      case kScriptDataDoubleEscaped:
      case kScriptDataDoubleEscapedDash:
      case kScriptDataDoubleEscapedDashDash:
      case kScriptDataDoubleEscapedLessThan: stop = RawTextEndTagStates(); break;
      case kTagName:
      case kBeforeAttrName:
      case kAttrName:
      case kAfterAttrName:
      case kBeforeAttrValue:
      case kAttrValueDoubleQuoted:
      case kAttrValueSingleQuoted:
      case kAttrValueUnquoted:
      case kAfterAttrValueQuoted:
      case kSelfClosingStartTag: stop = TagStates(); break;
      case kBogusComment:
      case kMarkupDeclarationOpen:
      case kCommentStart:
      case kCommentStartDash:
      case kComment:
      case kCommentLessThan:
      case kCommentLessThanBang:
      case kCommentLessThanBangDash:
      case kCommentLessThanBangDashDash:
      case kCommentEndDash:
      case kCommentEnd:
      case kCommentEndBang: stop = CommentStates(); break;
      case kDoctype:
      case kBeforeDoctypeName:
      case kDoctypeName:
      case kAfterDoctypeName:
      case kAfterDoctypePublicKeyword:
      case kBeforeDoctypePublicId:
      case kAfterDoctypeSystemKeyword:
      case kBeforeDoctypeSystemId:
      case kDoctypePublicIdDoubleQuoted:
      case kDoctypePublicIdSingleQuoted:
      case kDoctypeSystemIdDoubleQuoted:
      case kDoctypeSystemIdSingleQuoted:
      case kAfterDoctypePublicId:
      case kBetweenDoctypePublicAndSystemIds:
      case kAfterDoctypeSystemId:
      case kBogusDoctype: stop = DoctypeStates(); break;
      case kCdataSection:
      case kCdataSectionBracket:
      case kCdataSectionEnd: stop = CdataStates(); break;
    }
    if (stop != Stop::kContinue) return stop;
  }
}

Tokenizer::Tokenizer(std::string_view input, Options options)
    : impl_(std::make_unique<Impl>(input, options)) {
  impl_->eof.type = TokenType::kError;
  impl_->eof.begin = impl_->eof.end = input.size();
}

Tokenizer::~Tokenizer() = default;

const Token& Tokenizer::Next() {
  Impl& t = *impl_;
  if (t.markup_pending) {
    t.markup_pending = false;
    t.markup.begin = t.last_end;
    t.last_end = t.markup.end;
    return t.markup;
  }
  if (t.finished) {
    t.eof.begin = t.last_end;
    t.eof.end = t.input.size();
    t.last_end = t.input.size();
    return t.eof;
  }
  t.text.data.clear();
  // Whoever drives the states chose the one this read starts in.
  if (t.state != t.standalone_state) t.same_as_standalone = false;
  Impl::Stop stop = t.Run();
  size_t text_end;
  if (stop == Impl::Stop::kMarkup) {
    text_end = t.markup_begin;
    t.markup_pending = true;
    if (t.eof_pending) t.finished = true;
  } else {
    text_end = t.text_end;
    t.finished = true;
  }
  if (text_end > t.last_end) {
    if (!t.options.text_data) t.text.data.clear();  // pieces of rejected markup
    t.text.type = TokenType::kText;
    t.text.begin = t.last_end;
    t.text.end = text_end;
    t.last_end = text_end;
    return t.text;
  }
  return Next();  // no text before it: returns the markup or error token (one level deep)
}

void Tokenizer::SetState(TokenizerState state) {
  switch (state) {
    case TokenizerState::kData: impl_->state = kData; break;
    case TokenizerState::kRcdata: impl_->state = kRcdata; break;
    case TokenizerState::kRawtext: impl_->state = kRawtext; break;
    case TokenizerState::kScriptData: impl_->state = kScriptData; break;
    case TokenizerState::kPlaintext: impl_->state = kPlaintext; break;
    case TokenizerState::kCdataSection: impl_->state = kCdataSection; break;
  }
}

void Tokenizer::SetLastStartTag(std::string_view name) { impl_->last_start_tag.assign(name); }

void Tokenizer::SetAllowCdata(bool allow) { impl_->allow_cdata = allow; }

bool Tokenizer::SameAsStandalone() const { return impl_->same_as_standalone; }

std::string_view Tokenizer::input() const { return impl_->input; }

}  // namespace crv::html

namespace crv::html {

std::string SerializeStartTag(const Token& tag) {
  std::string out = "<";
  out.append(tag.name);
  for (const Attribute& a : tag.attrs) {
    out.push_back(' ');
    out.append(a.name);
    out.append("=\"");
    for (char c : a.value) {
      switch (c) {
        case '&': out.append("&amp;"); break;
        case '\'': out.append("&#39;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&#34;"); break;
        default: out.push_back(c);
      }
    }
    out.push_back('"');
  }
  out.push_back('>');
  return out;
}

}  // namespace crv::html
