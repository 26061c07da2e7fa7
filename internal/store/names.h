// The four name patterns that guard every file name the store reads or writes. Each is
// anchored and case-sensitive, accepts only lower-case hexadecimal digits, and is compiled
// once, on first use, then shared read-only by all threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace crv::store {

// What a published file's name follows in its URL path (attachment `file` values, Result
// entries, reference targets): "/crv/" + name.
inline constexpr std::string_view kPublishedPath = "/crv/";

// The longest name the file system keeps for one directory entry, in bytes. A file is
// staged and published under the same name, so every name the store generates is bounded
// by it before anything is written.
inline constexpr std::size_t kMaxNameBytes = 255;

// The longest prefix allocate can hand out: six date digits, "-", and a sequence number of
// up to 19 digits (INT64_MAX). A paper's name adds "-", six hex digits and ".html".
inline constexpr std::size_t kMaxPrefixBytes = 6 + 1 + 19;

// Any published file name, paper or attachment: 260102-001-3f2a1b.html, 260102-001-01-9c0d4e.png.
bool isPublishedName(std::string_view name);

// A published paper's file name: 260102-001-3f2a1b.html.
bool isPaperName(std::string_view name);

// A publication id: 32 lower-case hexadecimal digits.
bool isSessionID(std::string_view id);

// An upload name: the file's SHA-256 in lower-case hex, optionally followed by an
// extension that begins with a dot. On a match, fills `sha256` and `ext` (empty when
// there is none) and returns true.
bool parseUploadName(std::string_view name, std::string* sha256, std::string* ext);

}  // namespace crv::store
