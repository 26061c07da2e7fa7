#include "internal/store/snapshot.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "internal/platform/timefmt/timefmt.h"
#include "internal/store/fail.h"
#include "internal/store/files.h"
#include "internal/store/names.h"
#include "internal/store/receipt.h"

namespace crv::store {
namespace {

// A record with the instant its published_at denotes, for ordering.
struct Dated {
  timefmt::Instant at;
  Record record;
};

// Compares two runs of decimal digits by value, whatever their length or leading zeros.
int compareDecimal(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The sequence number field of a published name: the text between its first and second "-".
std::string_view sequenceOf(std::string_view name) {
  std::size_t first = name.find('-');
  if (first == std::string_view::npos) return {};
  std::size_t second = name.find('-', first + 1);
  return name.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                 : second - first - 1);
}

// Newest first: later instant, then greater date part, then greater sequence number.
bool newerFirst(const Dated& a, const Dated& b) {
  if (a.at != b.at) return a.at > b.at;
  std::string_view na = a.record.Name, nb = b.record.Name;
  std::string_view da = na.substr(0, na.find('-')), db = nb.substr(0, nb.find('-'));
  if (da != db) return da > db;
  return compareDecimal(sequenceOf(na), sequenceOf(nb)) > 0;
}

}  // namespace

Result<std::vector<std::string>> listDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Status::FromErrno(errno, "open " + dir);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Status::FromErrno(err, "read " + dir);
  std::sort(names.begin(), names.end());
  return names;
}

Result<Snapshot> snapshot(const std::string& root) {
  const std::string receipts = root + "/receipts";
  const std::string published = root + "/crv/";
  Result<std::vector<std::string>> entries = listDir(receipts);
  if (!entries.ok()) return entries.status();

  Snapshot snap;
  std::vector<Dated> dated;
  for (const std::string& entry : *entries) {
    if (!entry.ends_with(".json")) continue;
    const std::string path = receipts + "/" + entry;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Status::FromErrno(errno, "lstat " + path);
    if (S_ISDIR(st.st_mode)) continue;

    Result<std::string> text = safeRead(path);
    if (!text.ok()) return text.status();
    Result<Receipt> receipt = decodeReceipt(*text);
    if (!receipt.ok()) return receipt.status();
    if (!isPaperName(receipt->paper) || receipt->published_at.empty()) {
      return Status::Error("invalid receipt");
    }
    Result<timefmt::Timestamp> at = timefmt::ParseRFC3339(receipt->published_at);
    if (!at.ok()) return Status::Error("invalid receipt publication time");

    // The paper's bytes as verified below: the document parsed is the one whose hash was
    // checked, even if the file changed in between.
    std::string paperBytes;
    for (const auto& [name, hash] : receipt->files) {
      if (!safeName(name) || !isPublishedName(name)) {
        return Status::Error("invalid receipt filename");
      }
      Result<std::string> bytes = safeRead(published + name);
      if (!bytes.ok() || Hash(*bytes) != hash) {
        return fail(409, "Published file integrity check failed");
      }
      auto [it, inserted] = snap.published.emplace(name, hash);
      if (!inserted && it->second != hash) return fail(409, "Receipt conflict");
      if (name == receipt->paper) paperBytes = std::move(*bytes);
    }

    auto paper = receipt->files.find(receipt->paper);
    if (paper == receipt->files.end()) return Status::Error("receipt missing paper hash");
    Result<paper::Document> doc = paper::Parse(paperBytes);
    if (!doc.ok()) return fail(409, "Published paper structure is invalid");

    dated.push_back(Dated{at->instant, Record{receipt->paper, paper->second,
                                              receipt->published_at, std::move(*doc)}});
  }

  std::sort(dated.begin(), dated.end(), newerFirst);
  snap.records.reserve(dated.size());
  for (Dated& d : dated) snap.records.push_back(std::move(d.record));
  return snap;
}

}  // namespace crv::store
