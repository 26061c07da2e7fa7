/*
 * Turns session records on disk into checked Session values and writes them back. Loading goes
 * from id to directory to bytes to decoded record, then lays the receipt and after it the clock
 * over the stored state. The order matters: a committed session is returned before its expiry is
 * even parsed. Writing goes through the same id check as reading.
 */
#include "internal/store/session.h"

#include <utility>

#include "internal/paper/names/names.h"
#include "internal/platform/json/json.h"
#include "internal/store/files.h"
#include "internal/store/layout.h"
#include "internal/store/receipt.h"

namespace crv::store {
namespace {

Status readAttachment(const json::Value& v, Attachment* out) {
  return json::Fields()
      .String("file", &out->file)
      .String("sha256", &out->sha256)
      .String("upload_name", &out->upload_name)
      .Read(v);
}

Status readResult(const json::Value& v, PublicationResult* out) {
  return json::Fields()
      .String("entry", &out->entry)
      .String("sha256", &out->sha256)
      .String("published_at", &out->published_at)
      .Bool("publication_committed", &out->publication_committed)
      .String("index_status", &out->index_status)
      .Strings("attachments", &out->attachments)
      .Strings("created", &out->created)
      .Read(v);
}

Result<Session> decodeSession(std::string_view text) {
  Session s;
  Status st = json::Fields()
                  .String("id", &s.id)
                  .String("prefix", &s.prefix)
                  .String("expires_at", &s.expires_at)
                  .String("state", &s.state)
                  .Custom("attachments",
                          [&s](const json::Value& v) -> Status {
                            if (!v.is_array()) return Status::Error("attachments: not an array");
                            // A repeated `attachments` member must replace the earlier list, not
                            // add to it.
                            s.attachments.clear();
                            for (const json::Value& item : v.as_array()) {
                              Attachment a;
                              // A null item stays an empty Attachment. Its empty `file` then fails
                              // the prefix check below, so the whole record is refused.
                              if (!item.is_null()) CRV_RETURN_IF_ERROR(readAttachment(item, &a));
                              s.attachments.push_back(std::move(a));
                            }
                            return Status::OK();
                          })
                  .Custom("result",
                          [&s](const json::Value& v) -> Status {
                            // Filled apart and moved in whole, so a failed or repeated `result`
                            // never leaves a mix of two.
                            PublicationResult r;
                            CRV_RETURN_IF_ERROR(readResult(v, &r));
                            s.result = std::move(r);
                            return Status::OK();
                          })
                  .Decode(text);
  if (!st.ok()) return st;
  // Publishing turns each `file` into a path under crv/ and the session directory, so a
  // record naming anything but a published file (only a damaged or hand-edited one can)
  // is refused here rather than written to.
  for (const Attachment& a : s.attachments) {
    // Must come before the substr below, which needs a string at least as long as the prefix.
    // "/crv/260102-001-01-abcdef.png" leaves "260102-001-01-abcdef.png" for the name check.
    if (!a.file.starts_with(names::kPublishedPath))
      return Status::Error("attachment: invalid file");
    const std::string_view name = std::string_view(a.file).substr(names::kPublishedPath.size());
    if (!names::IsPublishedName(name)) return Status::Error("attachment: invalid file");
  }
  return s;
}

}  // namespace

Result<std::string> sessionPath(const std::string& root, std::string_view id) {
  // The id becomes part of a path, so its form is checked before any path is built from it.
  if (!names::IsSessionID(id)) return Status::NotFound("Publication not found");
  return layout::SessionDir(root, id);
}

Result<Session> loadSession(const std::string& root, std::string_view id, const Clock& now) {
  CRV_ASSIGN_OR_RETURN(std::string dir, sessionPath(root, id));
  Result<std::string> text = safeRead(layout::SessionFile(dir));
  if (!text.ok()) return Status::NotFound("Publication not found");
  Result<Session> session = decodeSession(*text);
  // A record that carries another id than its directory is a conflict, like one that does not
  // decode.
  if (!session.ok() || session->id != id) return Status::Conflict("Invalid publication state");

  // The receipt, not session.json, decides whether the publication happened. A prefix
  // that could not name a file in receipts/ cannot have a receipt.
  const std::string receiptName = names::ReceiptName(session->prefix);
  if (!session->prefix.empty() && names::SafeName(receiptName)) {
    Result<std::string> bytes = safeRead(layout::ReceiptFile(root, receiptName));
    if (bytes.ok()) {
      Result<Receipt> receipt = decodeReceipt(*bytes);
      // An undecodable receipt, or one that names another session, is passed over and the stored
      // state stands.
      if (receipt.ok() && receipt->session_id == id) {
        // Replaces any result read from session.json; nothing is written back.
        session->result = resultFor(*receipt, session->attachments);
        session->state = kSessionCommitted;
      }
    }
  }
  if (session->state == kSessionCommitted) return session;

  Result<timefmt::Timestamp> expiry = timefmt::ParseRFC3339(session->expires_at);
  if (!expiry.ok()) return Status::Conflict("Invalid publication expiry");
  // The expiry instant itself counts as expired, hence the negated "before".
  if (!(now() < expiry->instant)) session->state = kSessionExpired;
  return session;
}

Status writeSession(const std::string& root, const Session& session) {
  CRV_ASSIGN_OR_RETURN(std::string dir, sessionPath(root, session.id));
  // The session directory must exist by now; Prepare makes it before calling here.
  return atomicJSON(layout::SessionFile(dir),
                    [&session](json::Writer& w) { WriteJson(w, session); });
}

}  // namespace crv::store
