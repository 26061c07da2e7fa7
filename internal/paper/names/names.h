// The grammar of every file name the system forms or reads, in one place: the paper format,
// the store, the server and the client form and check names only through this header.
//
//   prefix      YYMMDD-NNN                 six date digits, "-", a sequence number of three
//                                          or more digits
//   paper       <prefix>-hhhhhh.html       hhhhhh: the first six lower-case hexadecimal digits
//                                          of the file's SHA-256
//   attachment  <prefix>-NN-hhhhhh<ext>    NN: its position in the publication, two or more
//                                          digits
//   receipt     <prefix>.json              in receipts/
//   upload      <sha256><ext>              the full SHA-256, 64 lower-case hexadecimal digits
//   session id  32 lower-case hexadecimal digits
//   <ext>       empty, or "." and one or more characters of a safe name (SafeName below)
//
// A published name (paper or attachment) is at most kMaxNameBytes long. Everything is
// anchored and case-sensitive; hexadecimal digits are lower case only.
//
// Every function is a pure function of its arguments, safe to call from any number of
// threads at once. The matchers are hand-written, linear in the length of the name and
// allocate nothing; the views a parse returns point into the name it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crv::names {

// What a published file's name follows in its URL path (attachment `file` values, results,
// reference targets): "/crv/" + name.
inline constexpr std::string_view kPublishedPath = "/crv/";

// kPublishedPath + name.
std::string PublishedPath(std::string_view name);
// `path` without a leading kPublishedPath; `path` itself when it has none.
std::string_view StripPublishedPath(std::string_view path);

// The longest name the file system keeps for one directory entry, in bytes. A file is
// staged and published under the same name, so no longer published name is ever formed or
// accepted.
inline constexpr std::size_t kMaxNameBytes = 255;

// The longest prefix Prefix can form: six date digits, "-", and a sequence number of up to
// 19 digits (INT64_MAX).
inline constexpr std::size_t kMaxPrefixBytes = 6 + 1 + 19;

// A paper's name adds "-", six hexadecimal digits and ".html" to its prefix, so every
// paper name that can be formed fits in a directory entry.
static_assert(kMaxPrefixBytes + 1 + 6 + 5 <= kMaxNameBytes);

// The random bytes behind a session id (SessionID spells them in hex).
inline constexpr std::size_t kSessionIDBytes = 16;

// ---- Characters -------------------------------------------------------------------------

// True when `name` is valid UTF-8 without "/", "\" or control characters (U+0000-U+001F,
// U+007F-U+009F). The empty name passes. The character rule of every name the store
// writes; a published name or an upload name that passes its grammar passes this too.
bool SafeName(std::string_view name);

// True when `ext` is an extension: empty, or "." followed by one or more characters with
// SafeName("." + rest) true. ".tar.gz" is one extension.
bool IsExtension(std::string_view ext);

// Exactly 64 lower-case hexadecimal digits.
bool IsSha256(std::string_view text);

// ---- Published names ----------------------------------------------------------------------

enum class Kind : std::uint8_t { kPaper, kAttachment };

// The parts of a published name, each a view into the parsed name.
struct PublishedParts {
  Kind kind = Kind::kPaper;
  std::string_view prefix;    // "YYMMDD-NNN": date, "-", sequence
  std::string_view date;      // six digits
  std::string_view sequence;  // three or more digits, as written
  std::string_view position;  // attachments: two or more digits, as written; papers: empty
  std::string_view hex6;      // six lower-case hexadecimal digits
  std::string_view ext;       // papers: ".html"; attachments: "" or an extension
};

// The parts of `name` when it is a paper's or an attachment's name (at most kMaxNameBytes
// long); nullopt otherwise. An attachment's extension may be ".html" too: a position makes
// a name an attachment's.
std::optional<PublishedParts> ParsePublished(std::string_view name);

// ParsePublished(name) succeeds, with the kind said.
bool IsPaperName(std::string_view name);
bool IsAttachmentName(std::string_view name);
bool IsPublishedName(std::string_view name);

// Orders published names as the corpus lists them, newest first: positive when `a` has the
// later date part (the text before the first "-"), or the same date part and the greater
// sequence number (the digits between the first and second "-", by value: 1000 after 999,
// 010 after 009); zero when both are equal; negative otherwise. Names need not be
// well-formed: a missing field reads as empty.
int CompareNewer(std::string_view a, std::string_view b);

// ---- Forming ------------------------------------------------------------------------------

// "YYMMDD-NNN": `date` (six digits, not checked), "-", `sequence` written with at least
// three digits, zero-padded. `sequence` must not be negative.
std::string Prefix(std::string_view date, std::int64_t sequence);

// A paper's name: prefix, "-", the first six characters of `sha256`, ".html".
std::string PaperName(std::string_view prefix, std::string_view sha256);

// An attachment's name: prefix, "-", `position` written with at least two digits
// (zero-padded), "-", the first six characters of `sha256`, then `ext` unchanged. The result
// may be longer than kMaxNameBytes: the caller checks that bound before using it.
std::string AttachmentName(std::string_view prefix, std::size_t position, std::string_view sha256,
                           std::string_view ext);

// The receipt's file name of a publication: prefix + ".json".
std::string ReceiptName(std::string_view prefix);

// An upload's name: `sha256` followed by `ext`.
std::string UploadName(std::string_view sha256, std::string_view ext);

// A session id: `random` (kSessionIDBytes bytes) in lower-case hexadecimal.
std::string SessionID(std::string_view random);

// ---- Reading other names ------------------------------------------------------------------

// The parts of an upload name, views into it.
struct UploadParts {
  std::string_view sha256;  // 64 lower-case hexadecimal digits
  std::string_view ext;     // "" or an extension
};

// The parts of `name` when it is an upload name; nullopt otherwise. No length bound: the
// name an upload is staged under is the attachment name formed from it.
std::optional<UploadParts> ParseUpload(std::string_view name);

// A session id: exactly 32 lower-case hexadecimal digits.
bool IsSessionID(std::string_view id);

// Whether the entry of receipts/ named `entry` is read as a receipt: any name ending in
// ".json" (README.txt and x.JSON are not).
bool IsReceiptEntry(std::string_view entry);

// Reads a directory entry of crv/ or receipts/ the way the sequence counter does: at least
// ten bytes, six bytes of any kind (the date), "-", and one or more decimal digits (the
// sequence); the rest is ignored. False for names that do not read that way (such as
// .pending- temporaries) and for numbers beyond INT64_MAX, which no counter can have
// handed out. On success sets `date` (a view into `entry`) and `sequence`.
bool ReadSequence(std::string_view entry, std::string_view* date, std::int64_t* sequence);

}  // namespace crv::names
