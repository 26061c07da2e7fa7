// The paper format: turns the bytes of one uploaded or published HTML paper into a
// Document, or rejects it with one short English message that reaches the user unchanged.
//
//   Result<Document> doc = crv::paper::Parse(bytes);
//
// Two formats are accepted: template v3 (head meta fields, one article of six sections) and
// the legacy format (a JSON metadata script and free, conservative HTML). Both end in the
// same Document: metadata, the HTML and plain text of the six sections, the element ids and
// the typed references (citations of other papers, attachments, in-paper navigation).
//
// Thread-safety: Parse is pure and keeps no state between calls; its compiled patterns and
// tables are built once and only read afterwards, so any number of threads may call it at
// once. A Document is a plain value, safe to share read-only between threads.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"

namespace crv::paper {

// The six sections of every paper, in their fixed order. The order also orders
// Document::References.
inline constexpr std::array<std::string_view, 6> sectionNames = {
    "title", "keywords", "abstract", "conclusion", "argument", "audit"};

// One finding of corpus validation; also the wrapper of a parse failure.
struct Issue {
  std::string Code;     // fixed machine-readable code
  std::string Message;  // English message
  std::string Target;   // what the finding is about; empty for the whole paper
  friend bool operator==(const Issue&, const Issue&) = default;
};

// One outgoing link of a paper.
struct Reference {
  std::string Source;    // never filled by Parse
  std::string Target;    // "/crv/" + published file name; empty for navigation
  std::string Strength;  // "strong", "medium" or "weak" for paper citations, else empty
  std::string Fragment;  // decoded fragment without "#"
  std::string Label;     // the element's plain text; empty for images and stylesheets
  std::string Kind;      // "paper", "attachment" or "navigation"
  std::string Section;   // the section it was found in, or "stylesheet"
  std::string SHA256;    // data-sha256 of paper and attachment references
  friend bool operator==(const Reference&, const Reference&) = default;
};

// A parsed paper. Parse fills every field; nothing changes it afterwards.
struct Document {
  // Always holds "format_version" (2 legacy, 3 template v3) and a normalised "subject";
  // the other entries come from the format (type, title, keywords, review, ...).
  json::Object Metadata;
  // Section name to the HTML serialisation of the section element's children.
  std::map<std::string, std::string> Sections;
  // Section name to the section's plain text (white-space runs joined by single spaces).
  std::map<std::string, std::string> Text;
  // Every non-empty element id of the file, head included; the value is always true.
  std::map<std::string, bool> IDs;
  // The references of the sections in sectionNames order (each in document order), then
  // the stylesheet links of head. Never absent; empty when there are none.
  std::vector<Reference> References;
};

// Parses the complete bytes of one HTML paper. The error is a plain Status whose message is
// one of the format's fixed messages ("paper exceeds 32 MiB", "missing title", ...).
Result<Document> Parse(std::string_view data);

// JSON forms: members in field order, "target" of an Issue and "strength" and "sha256" of a
// Reference left out when empty.
void WriteJson(json::Writer& w, const Issue& issue);
void WriteJson(json::Writer& w, const Reference& reference);

}  // namespace crv::paper
