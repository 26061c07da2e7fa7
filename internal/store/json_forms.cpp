/*
 * Writes the store's records as JSON objects whose members appear in the order of the calls. The
 * session form nests the other two, so a change to the attachment or result form also changes
 * every session that contains one.
 */
#include "internal/store/store.h"

namespace crv::store {

void WriteJson(json::Writer& w, const Attachment& attachment) {
  w.BeginObject();
  w.Key("file").String(attachment.file);
  w.Key("sha256").String(attachment.sha256);
  w.Key("upload_name").String(attachment.upload_name);
  w.EndObject();
}

void WriteJson(json::Writer& w, const PublicationResult& result) {
  w.BeginObject();
  w.Key("entry").String(result.entry);
  w.Key("sha256").String(result.sha256);
  w.Key("published_at").String(result.published_at);
  w.Key("publication_committed").Bool(result.publication_committed);
  w.Key("index_status").String(result.index_status);
  w.Strings("attachments", result.attachments);
  w.Strings("created", result.created);
  w.EndObject();
}

void WriteJson(json::Writer& w, const Session& session) {
  w.BeginObject();
  w.Key("id").String(session.id);
  w.Key("prefix").String(session.prefix);
  w.Key("expires_at").String(session.expires_at);
  w.Key("state").String(session.state);
  w.Key("attachments").BeginArray();
  for (const Attachment& a : session.attachments) WriteJson(w, a);
  w.EndArray();
  // Without a result the member is left out altogether, not written as null. The key must directly
  // precede the object that the nested call writes.
  if (session.result) {
    w.Key("result");
    WriteJson(w, *session.result);
  }
  w.EndObject();
}

}  // namespace crv::store
