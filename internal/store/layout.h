// Where things live in a data directory: every path the store forms under its root is
// formed here, so the layout is written down once (see store.h for what each holds).
//
//   <root>/crv/<name>                    a published paper or attachment
//   <root>/receipts/<prefix>.json        a publication's receipt
//   <root>/.server/writer.lock           the single-writer lock
//   <root>/.server/sequences.json        the daily sequence counters
//   <root>/.server/parsed.json           the papers the last opening found to parse
//   <root>/.server/sessions/<id>/        a publication session: session.json and the staged
//                                        attachments under their published names
//
// `root` is the data directory's absolute path without a trailing slash; the names appended
// are checked by the caller (names.h) before a path is formed. Thread-safe; each call makes
// one string.
#pragma once

#include <string>
#include <string_view>

namespace crv::store::layout {

inline constexpr std::string_view kPublishedDir = "crv";
inline constexpr std::string_view kReceiptsDir = "receipts";
inline constexpr std::string_view kStateDir = ".server";

inline std::string Join(std::string_view a, std::string_view b) {
  std::string path;
  path.reserve(a.size() + 1 + b.size());
  path.append(a).append(1, '/').append(b);
  return path;
}

inline std::string PublishedDir(std::string_view root) { return Join(root, kPublishedDir); }
inline std::string PublishedFile(std::string_view root, std::string_view name) {
  return Join(PublishedDir(root), name);
}

inline std::string ReceiptsDir(std::string_view root) { return Join(root, kReceiptsDir); }
// `entry` is the receipt's file name (names::ReceiptName).
inline std::string ReceiptFile(std::string_view root, std::string_view entry) {
  return Join(ReceiptsDir(root), entry);
}

inline std::string StateDir(std::string_view root) { return Join(root, kStateDir); }
inline std::string WriterLockFile(std::string_view root) {
  return Join(StateDir(root), "writer.lock");
}
inline std::string SequencesFile(std::string_view root) {
  return Join(StateDir(root), "sequences.json");
}
inline std::string ParsedFile(std::string_view root) { return Join(StateDir(root), "parsed.json"); }
inline std::string SessionsDir(std::string_view root) { return Join(StateDir(root), "sessions"); }
inline std::string SessionDir(std::string_view root, std::string_view id) {
  return Join(SessionsDir(root), id);
}
inline std::string SessionFile(std::string_view session_dir) {
  return Join(session_dir, "session.json");
}

}  // namespace crv::store::layout
