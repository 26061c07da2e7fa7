// Staging of a session's attachments.
#include <mutex>
#include <set>
#include <string_view>

#include "internal/paper/names/names.h"
#include "internal/store/files.h"
#include "internal/store/session.h"
#include "internal/store/store.h"

namespace crv::store {
namespace {

constexpr std::size_t kMaxAttachments = 256;
constexpr char kNameTooLong[] =
    "Upload name extension is too long; the published file name would exceed 255 bytes";

// The staged (and later published) name of the attachment at 1-based `position`; the
// upload name is a valid one (ValidUpload).
std::string attachmentName(const std::string& prefix, std::size_t position,
                           std::string_view upload_name) {
  const std::optional<names::UploadParts> upload = names::ParseUpload(upload_name);
  return names::AttachmentName(prefix, position, upload->sha256, upload->ext);
}

}  // namespace

Status ValidUpload(const Upload& upload, bool paper) {
  const std::optional<names::UploadParts> parts = names::ParseUpload(upload.name);
  if (!parts || upload.data.size() > paper::kMaxUploadBytes || Hash(upload.data) != parts->sha256) {
    return Status::InvalidArgument("Upload name must match complete SHA-256");
  }
  if (paper && parts->ext != ".html")
    return Status::InvalidArgument("Paper upload must end with .html");
  return Status::OK();
}

Result<std::vector<Attachment>> Store::Upload(std::string_view id,
                                              const std::vector<store::Upload>& uploads) {
  std::lock_guard<std::mutex> hold(mu);
  CRV_ASSIGN_OR_RETURN(Session session, loadSession(root, id, Now));
  if (session.state != kSessionReady) return Status::Conflict("Publication is not open");
  if (uploads.empty() || uploads.size() + session.attachments.size() > kMaxAttachments) {
    return Status::InvalidArgument("Invalid attachment count");
  }
  for (const store::Upload& upload : uploads) {
    CRV_RETURN_IF_ERROR(ValidUpload(upload, false));
  }
  // Every name this call will stage, with the position it will take, must fit in a
  // directory entry; checked for all before the first is written.
  std::set<std::string_view> named;
  for (const Attachment& a : session.attachments) named.insert(a.upload_name);
  std::size_t position = session.attachments.size();
  for (const store::Upload& upload : uploads) {
    if (!named.insert(upload.name).second) continue;  // staged already, or earlier in this call
    if (attachmentName(session.prefix, ++position, upload.name).size() > names::kMaxNameBytes) {
      return Status::InvalidArgument(kNameTooLong);
    }
  }

  CRV_ASSIGN_OR_RETURN(std::string dir, sessionPath(root, id));
  std::vector<Attachment> answer;
  for (const store::Upload& upload : uploads) {
    const Attachment* staged = nullptr;
    for (const Attachment& a : session.attachments) {
      if (a.upload_name == upload.name) staged = &a;
    }
    if (staged != nullptr) {
      answer.push_back(*staged);
      continue;
    }
    const std::string name =
        attachmentName(session.prefix, session.attachments.size() + 1, upload.name);
    Attachment attachment{names::PublishedPath(name), Hash(upload.data), upload.name};
    const std::string path = dir + "/" + name;
    if (crv::Status written = exclusive(path, upload.data); !written.ok()) {
      // A previous attempt may have written the file and stopped before recording it; a
      // failure of this attempt's own write or flush is reported as it is.
      if (!written.IsAlreadyExists()) return written;
      Result<std::string> existing = safeRead(path);
      if (!existing.ok() || Hash(*existing) != attachment.sha256) return written;
      CRV_RETURN_IF_ERROR(syncFile(path));
    }
    session.attachments.push_back(attachment);
    answer.push_back(std::move(attachment));
    CRV_RETURN_IF_ERROR(writeSession(root, session));
  }
  return answer;
}

}  // namespace crv::store
