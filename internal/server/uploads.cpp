// Reading a multipart/form-data upload. The whole body is read into one buffer and
// walked part by part with every rule checked, before any file reaches the store.
//
// Memory: a request holds its upload once. The body buffer is filled as the bytes arrive
// (pages the client never sends are never touched), and while each file is copied out of
// it the pages that lay wholly inside that file's data are handed back to the kernel, so
// the body and the copies together stay within about one body's size plus a little.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/platform/mime/mime.h"
#include "internal/server/handlers.h"

namespace crv::server {
namespace {

constexpr size_t kMaxPaperFiles = 1;
constexpr size_t kMaxAttachmentFiles = 256;
constexpr size_t kReadChunk = 64 * 1024;

// Reads up to `declared` bytes of the body: all of it, or what arrived before the
// connection ended or timed out. A short body is judged by the multipart rules afterwards,
// which tell a cut inside a file from broken framing.
std::string readDeclared(http::BodyReader& body, size_t declared) {
  std::string out;
  out.reserve(declared);
  char chunk[kReadChunk];
  while (out.size() < declared) {
    Result<size_t> n = body.Read(chunk, std::min(sizeof chunk, declared - out.size()));
    if (!n.ok() || *n == 0) break;
    out.append(chunk, *n);
  }
  return out;
}

// Returns the memory pages lying wholly inside `data` (a view into a buffer this request
// owns and will not read there again) to the kernel. The bytes read as zero afterwards.
void releasePages(std::string_view data) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t begin = reinterpret_cast<uintptr_t>(data.data());
  uintptr_t end = begin + data.size();
  begin = (begin + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// Copies a file out of the body, handing each stretch of the body back as soon as it has
// been copied, so the file and its source are never both whole in memory.
std::string copyOut(std::string_view data) {
  constexpr size_t kStep = 1 << 20;
  std::string out;
  out.reserve(data.size());
  for (size_t at = 0; at < data.size(); at += kStep) {
    std::string_view piece = data.substr(at, kStep);
    out.append(piece);
    // From the start of the data, so a page straddling two pieces is released too.
    releasePages(data.substr(0, at + piece.size()));
  }
  return out;
}

}  // namespace

Result<std::vector<store::Upload>> uploads(http::Request& r, std::string_view field,
                                           bool attachments) {
  Result<mime::MediaType> media = mime::ParseMediaType(r.headers.Get("Content-Type"));
  if (!media.ok() || media->type != "multipart/form-data") {
    return Status::UnsupportedMediaType("Expected multipart/form-data file upload");
  }
  if (!r.content_length.has_value() || r.has_transfer_encoding) {
    return Status::InvalidArgument("Content-Length is required; chunked upload is unsupported");
  }
  // The body is never longer than its declared length, so this check also bounds what is
  // read below.
  if (*r.content_length > paper::kMaxUploadBytes) return Status::TooLarge("Request exceeds 32 MiB");
  auto boundary = media->params.find("boundary");
  if (boundary == media->params.end() || !mime::MultipartReader::ValidBoundary(boundary->second)) {
    return Status::InvalidArgument("Invalid multipart body");
  }

  std::string body = readDeclared(r.body, static_cast<size_t>(*r.content_length));
  mime::MultipartReader reader(body, boundary->second);
  const size_t max_files = attachments ? kMaxAttachmentFiles : kMaxPaperFiles;
  std::vector<store::Upload> files;
  for (;;) {
    mime::Part part;
    mime::MultipartReader::Outcome outcome = reader.Next(&part);
    if (outcome == mime::MultipartReader::Outcome::kEnd) {
      if (files.empty()) return Status::InvalidArgument("File is required");
      return files;
    }
    if (outcome == mime::MultipartReader::Outcome::kMalformed) {
      return Status::InvalidArgument("Invalid multipart body");
    }

    // A part that cannot be read as form-data has neither a field name nor a file name.
    Result<mime::MediaType> disposition = mime::ParseMediaType(part.Header("Content-Disposition"));
    std::string name, raw_filename;
    if (disposition.ok() && disposition->type == "form-data") {
      auto n = disposition->params.find("name");
      if (n != disposition->params.end()) name = n->second;
      auto f = disposition->params.find("filename");
      if (f != disposition->params.end()) raw_filename = f->second;
    }
    const std::string filename = mime::BaseName(raw_filename);
    if (name != field || filename.empty())
      return Status::InvalidArgument("Unexpected multipart field");
    if (!disposition.ok() || raw_filename != filename) {
      return Status::InvalidArgument("Unsafe upload filename");
    }
    if (outcome == mime::MultipartReader::Outcome::kDataCut) {
      return Status::InvalidArgument("Incomplete upload");
    }

    store::Upload file{filename, copyOut(part.data)};
    CRV_RETURN_IF_ERROR(store::ValidUpload(file, !attachments));
    files.push_back(std::move(file));
    if (files.size() > max_files) return Status::InvalidArgument("Invalid file count");
  }
}

}  // namespace crv::server
