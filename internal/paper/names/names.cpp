/*
 * Forms and takes apart names by plain byte scanning. ParsePublished walks a name from left to
 * right with one offset, and the kind predicates merely ask about its result. SafeName holds the
 * character rule, IsExtension builds on it, and both ParsePublished and ParseUpload apply
 * IsExtension to the tail. The forming functions join their arguments without checking them, so a
 * well-formed result depends on the caller. CompareNewer and ReadSequence read fields more loosely
 * and also accept text that ParsePublished rejects.
 */
#include "internal/paper/names/names.h"

#include <cstdio>

#include "internal/platform/unicode/unicode.h"

namespace crv::names {

std::string PublishedPath(std::string_view name) {
  std::string path;
  path.reserve(kPublishedPath.size() + name.size());
  path.append(kPublishedPath).append(name);
  return path;
}

// The prefix is removed once, not repeatedly: "/crv//crv/x" gives "/crv/x".
std::string_view StripPublishedPath(std::string_view path) {
  if (path.starts_with(kPublishedPath)) path.remove_prefix(kPublishedPath.size());
  return path;
}
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A plain range test does not depend on the locale, and it is well defined for bytes above 0x7F,
// where std::isdigit on a negative char is not.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// The length of the run of decimal digits in `s` from `at`.
std::size_t digitRun(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && isDigit(s[end])) ++end;
  return end - at;
}

// True for empty text, so callers check the length as well.
bool allLowerHex(std::string_view s) {
  for (char c : s) {
    if (!isLowerHex(c)) return false;
  }
  return true;
}

// Compares two runs of decimal digits by value, whatever their length or leading zeros.
int compareDecimal(std::string_view a, std::string_view b) {
  // Without leading zeros the longer run is the larger number, so nothing is converted and nothing
  // can overflow: "1000" beats "0999" by four digits to three. "000" and an empty field both strip
  // to nothing and compare equal.
  auto strip = [](std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The sequence field of a name: the text between its first and second "-".
std::string_view sequenceField(std::string_view name) {
  std::size_t first = name.find('-');
  if (first == std::string_view::npos) return {};
  std::size_t second = name.find('-', first + 1);
  return name.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

}  // namespace

bool SafeName(std::string_view name) {
  // This must come first: valid UTF-8 has no overlong forms, so a "/" cannot be hidden in other
  // bytes, and the byte tests below are enough.
  if (!unicode::ValidUtf8(name)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // U+0080-U+009F are encoded C2 80-C2 9F; in valid UTF-8, C2 is always a lead byte.
    if (c == 0xC2 && i + 1 < name.size()) {
      unsigned char next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool IsExtension(std::string_view ext) {
  return ext.empty() || (ext.size() >= 2 && ext[0] == '.' && SafeName(ext));
}

bool IsSha256(std::string_view text) { return text.size() == 64 && allLowerHex(text); }

std::optional<PublishedParts> ParsePublished(std::string_view name) {
  if (name.size() > kMaxNameBytes) return std::nullopt;
  // YYMMDD-
  if (name.size() < 7 || digitRun(name, 0) != 6 || name[6] != '-') return std::nullopt;
  // NNN-
  const std::size_t seq = digitRun(name, 7);
  // For "260102-001-01-9c0d4e.png" seq is 3 and `at` becomes 10, the second dash. The position is
  // then read at 11, the hex digits at 14 and the extension at 20.
  std::size_t at = 7 + seq;
  if (seq < 3 || at >= name.size() || name[at] != '-') return std::nullopt;
  PublishedParts parts;
  parts.prefix = name.substr(0, at);
  parts.date = name.substr(0, 6);
  parts.sequence = name.substr(7, seq);
  ++at;
  // NN- (attachments). A paper's six hex digits may all be decimal digits too, but they are
  // followed by ".html", never by "-".
  const std::size_t position = digitRun(name, at);
  // In "260102-001-3f2a1b.html" the run is just "3" and an "f" follows, so it is a paper. An empty
  // run before a dash counts as an attachment here and is refused by the length test below.
  const bool attachment = at + position < name.size() && name[at + position] == '-';
  if (attachment) {
    if (position < 2) return std::nullopt;
    parts.kind = Kind::kAttachment;
    parts.position = name.substr(at, position);
    // The dash being skipped was found inside the name, so `at` is at most name.size() and the
    // unsigned subtraction below cannot wrap.
    at += position + 1;
  }
  // hhhhhh
  if (name.size() - at < 6 || !allLowerHex(name.substr(at, 6))) return std::nullopt;
  parts.hex6 = name.substr(at, 6);
  parts.ext = name.substr(at + 6);
  // A seventh hex digit ends up here: "3f2a1bc.html" leaves "c.html" as the extension, which fits
  // neither kind.
  if (attachment ? !IsExtension(parts.ext) : parts.ext != ".html") return std::nullopt;
  return parts;
}

bool IsPaperName(std::string_view name) {
  std::optional<PublishedParts> parts = ParsePublished(name);
  return parts && parts->kind == Kind::kPaper;
}

bool IsAttachmentName(std::string_view name) {
  std::optional<PublishedParts> parts = ParsePublished(name);
  return parts && parts->kind == Kind::kAttachment;
}

bool IsPublishedName(std::string_view name) { return ParsePublished(name).has_value(); }

int CompareNewer(std::string_view a, std::string_view b) {
  std::string_view da = a.substr(0, a.find('-')), db = b.substr(0, b.find('-'));
  if (da != db) return da > db ? 1 : -1;
  return compareDecimal(sequenceField(a), sequenceField(b));
}

std::string Prefix(std::string_view date, std::int64_t sequence) {
  char number[24];
  std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(sequence));
  std::string out(date);
  out.append("-").append(number);
  return out;
}

std::string PaperName(std::string_view prefix, std::string_view sha256) {
  std::string out(prefix);
  out.append("-").append(sha256.substr(0, 6)).append(".html");
  return out;
}

std::string AttachmentName(std::string_view prefix, std::size_t position, std::string_view sha256,
                           std::string_view ext) {
  char number[24];  // room for any size_t
  std::snprintf(number, sizeof number, "%02zu", position);
  std::string out(prefix);
  out.append("-").append(number).append("-").append(sha256.substr(0, 6)).append(ext);
  return out;
}

std::string ReceiptName(std::string_view prefix) { return std::string(prefix) + ".json"; }

std::string UploadName(std::string_view sha256, std::string_view ext) {
  return std::string(sha256) + std::string(ext);
}

std::string SessionID(std::string_view random) {
  std::string out;
  out.reserve(random.size() * 2);
  // The unsigned type matters: a negative char would give a negative index after the shift.
  for (unsigned char c : random) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0x0F]);
  }
  return out;
}

std::optional<UploadParts> ParseUpload(std::string_view name) {
  // The length test also protects the substr(64) below, which throws on a shorter name but gives
  // an empty extension at exactly 64.
  if (name.size() < 64 || !IsSha256(name.substr(0, 64))) return std::nullopt;
  if (!IsExtension(name.substr(64))) return std::nullopt;
  return UploadParts{name.substr(0, 64), name.substr(64)};
}

bool IsSessionID(std::string_view id) { return id.size() == 32 && allLowerHex(id); }

bool IsReceiptEntry(std::string_view entry) { return entry.ends_with(".json"); }

bool ReadSequence(std::string_view entry, std::string_view* date, std::int64_t* sequence) {
  if (entry.size() < 10 || entry[6] != '-') return false;
  std::size_t end = 7;
  std::int64_t n = 0;
  while (end < entry.size() && isDigit(entry[end])) {
    const int digit = entry[end] - '0';
    // Tested before multiplying, so n never overflows. With n at 922337203685477580, a digit 7
    // passes and reaches INT64_MAX, while an 8 lowers the limit to 922337203685477579 and is
    // refused.
    if (n > (INT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
    ++end;
  }
  // The outputs are written after the last check, so a failed read leaves the caller's values
  // untouched.
  if (end == 7) return false;
  *date = entry.substr(0, 6);
  *sequence = n;
  return true;
}

}  // namespace crv::names
