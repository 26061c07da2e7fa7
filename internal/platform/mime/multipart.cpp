#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "internal/platform/ascii/ascii.h"
#include "internal/platform/mime/mime.h"

namespace crv::mime {
namespace {

// The line starting at pos: its text without the line ending, and where the next line
// starts. A last line without a line ending is returned with next == npos.
struct Line {
  std::string_view text;
  size_t next;
};

Line LineAt(std::string_view body, size_t pos) {
  size_t nl = body.find('\n', pos);
  if (nl == std::string_view::npos) return {body.substr(pos), std::string_view::npos};
  size_t end = nl;
  if (end > pos && body[end - 1] == '\r') --end;
  return {body.substr(pos, end - pos), nl + 1};
}

}  // namespace

std::string_view Part::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii::EqualFold(key, name)) return value;
  }
  return {};
}

MultipartReader::MultipartReader(std::string_view body, std::string_view boundary)
    : body_(body), delimiter_("--" + std::string(boundary)) {}

bool MultipartReader::ValidBoundary(std::string_view b) {
  if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
  for (unsigned char c : b) {
    if (!ascii::IsAlnum(static_cast<char>(c)) && std::strchr("'()+_,-./:=? ", c) == nullptr)
      return false;
  }
  return true;
}

MultipartReader::Outcome MultipartReader::Next(Part* part) {
  if (done_) return Outcome::kEnd;
  // Classifies a delimiter line: 1 = next part follows, 2 = closing delimiter, 0 = not one.
  auto delimiter_kind = [&](std::string_view line) {
    if (line.substr(0, delimiter_.size()) != delimiter_) return 0;
    std::string_view rest = line.substr(delimiter_.size());
    if (rest.substr(0, 2) == "--")
      return ascii::TrimRight(rest.substr(2), ascii::IsBlank).empty() ? 2 : 0;
    return ascii::TrimRight(rest, ascii::IsBlank).empty() ? 1 : 0;
  };

  if (!started_) {
    // Skip the preamble up to the first delimiter line.
    started_ = true;
    size_t pos = 0;
    while (true) {
      Line line = LineAt(body_, pos);
      int kind = delimiter_kind(line.text);
      if (kind == 2) {
        done_ = true;
        return Outcome::kEnd;
      }
      if (kind == 1 && line.next != std::string_view::npos) {
        pos_ = line.next;
        break;
      }
      if (line.next == std::string_view::npos) return Outcome::kMalformed;
      pos = line.next;
    }
  }

  // Part headers, up to an empty line.
  part->headers.clear();
  part->data = {};
  size_t pos = pos_;
  while (true) {
    Line line = LineAt(body_, pos);
    if (line.next == std::string_view::npos) return Outcome::kMalformed;
    pos = line.next;
    if (pos - pos_ > kMaxPartHeaderBytes) return Outcome::kMalformed;
    if (line.text.empty()) break;
    if (ascii::IsBlank(line.text.front())) {
      // A folded continuation of the previous field.
      if (part->headers.empty()) return Outcome::kMalformed;
      std::string_view more = line.text;
      while (!more.empty() && ascii::IsBlank(more.front())) more.remove_prefix(1);
      part->headers.back().second += ' ';
      part->headers.back().second += ascii::TrimRight(more, ascii::IsBlank);
      continue;
    }
    size_t colon = line.text.find(':');
    if (colon == std::string_view::npos || colon == 0) return Outcome::kMalformed;
    std::string_view name = line.text.substr(0, colon);
    for (char c : name) {
      if (c <= ' ' || c >= 0x7f) return Outcome::kMalformed;
    }
    std::string_view value = line.text.substr(colon + 1);
    while (!value.empty() && ascii::IsBlank(value.front())) value.remove_prefix(1);
    part->headers.emplace_back(std::string(name),
                               std::string(ascii::TrimRight(value, ascii::IsBlank)));
  }

  // Part data, up to a line break followed by a delimiter line.
  const std::boyer_moore_horspool_searcher searcher(delimiter_.begin(), delimiter_.end());
  size_t search = pos;
  while (true) {
    auto it = std::search(body_.begin() + search, body_.end(), searcher);
    if (it == body_.end()) return Outcome::kDataCut;
    size_t at = static_cast<size_t>(it - body_.begin());
    // The delimiter must open a line: it follows "\n" (the CR, if any, belongs to it too).
    if (at > pos && body_[at - 1] == '\n') {
      size_t data_end = at - 1;
      if (data_end > pos && body_[data_end - 1] == '\r') --data_end;
      Line line = LineAt(body_, at);
      int kind = delimiter_kind(line.text);
      if (kind == 1 && line.next == std::string_view::npos) return Outcome::kDataCut;
      if (kind != 0) {
        part->data = body_.substr(pos, data_end - pos);
        if (kind == 2) {
          done_ = true;  // the epilogue is ignored
        } else {
          pos_ = line.next;
        }
        return Outcome::kPart;
      }
    } else if (at == pos) {
      // An empty part: the delimiter right after the blank line that ends the headers.
      // The line break before it is the one that ended the header block.
      Line line = LineAt(body_, at);
      int kind = delimiter_kind(line.text);
      if (kind != 0 && !(kind == 1 && line.next == std::string_view::npos)) {
        part->data = body_.substr(pos, 0);
        if (kind == 2) {
          done_ = true;
        } else {
          pos_ = line.next;
        }
        return Outcome::kPart;
      }
    }
    search = at + 1;
  }
}

std::string BaseName(std::string_view name) {
  if (name.empty()) return "";
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name == "/") return "/";
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace crv::mime
