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
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"

namespace crv::paper {

// The most bytes of one uploaded file, a paper or an attachment, and of one upload request
// with all its files together: 32 MiB.
inline constexpr std::size_t kMaxUploadBytes = std::size_t{32} << 20;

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

// ---------------------------------------------------------------------------------------
// Lint: the format's findings on an author's file, as many as can be found in one run, each
// placed in the file. The server keeps using Parse (its first failure is the answer); Lint
// is for authors, before anything is uploaded:
//
//   std::vector<LintIssue> issues = crv::paper::Lint(bytes, resolver);
//
// What Lint reports, each once, in file order:
//   * an encoding or size failure, alone (nothing else is read then);
//   * every finding of the token pass: repeated attributes, the counts of html, head,
//     body and title; a nesting or element-count failure ends the report there;
//   * every failure of the document's structure and metadata, of the template v3 or legacy
//     rules and of the body's elements and attributes, each placed at the element or
//     attribute it is about, by the checks Parse runs (where one failure makes the checks
//     that depend on it meaningless, those are skipped);
//   * every link or image URL the format refuses, and whatever the resolver says of a link;
//   * Parse's own first failure when none of the above carries its message.
// A file Lint finds nothing in is one Parse accepts once its links carry what the resolver
// gave them, and Parse's first failure on a file is always among Lint's findings. Messages
// are the format's own; hints say what to write instead where a message does not.
//
// Positions: a byte offset into `data`, the 1-based line (lines end at LF) and the 1-based
// column counted in code points (a CJK character is one column), as editors count them: a
// finding about an element is at its start tag (an element the parser implied, at what
// implied it), one about an attribute at its name or, when the value is what is wrong, at
// its value; a missing element is placed at its parent's start tag, a missing doctype at
// the start of the file. Findings with no place (a missing html tag, anything in an empty
// file) have Line 0.
//
// Cost: linear in the file, about three times what Parse costs (the file is tokenized,
// parsed into a tree of its own that the checks run over, and parsed by Parse).
// Thread-safety: as Parse; the resolver is called on the calling thread, once per link, in
// file order.

// One finding of Lint.
struct LintIssue {
  // Code "html" for the format's rules (the code the server gives a refused paper), else
  // the resolver's; Target names what the finding is about (element, attribute, id, the
  // link as written), empty for the whole file.
  Issue issue;
  size_t Offset = 0;
  int Line = 0;
  int Column = 0;
  std::vector<std::string> Hints;  // one sentence each
  friend bool operator==(const LintIssue&, const LintIssue&) = default;
};

// A link of the file as the author wrote it: the href of an a or link element or the src of
// an img element, with the citation attributes of the same element.
struct LintLink {
  std::string_view element;  // "a", "img" or "link"
  std::string_view url;      // as the HTML parser reads it (references decoded)
  bool has_cite = false;
  std::string_view cite;
  bool has_sha256 = false;
  std::string_view sha256;
};

// What a resolver makes of one link.
struct LintResolution {
  enum class Kind {
    kKeep,     // the link is checked as written (external, in-page, already published)
    kReplace,  // the link is checked as it will be published: `url` and `sha256`
    kRefuse,   // the link cannot be resolved: `issue` and `hints` are the finding
  };
  Kind kind = Kind::kKeep;
  std::string url;     // kReplace: the published URL, fragment included
  std::string sha256;  // kReplace: the linked file's digest
  Issue issue;         // kRefuse
  std::vector<std::string> hints;
};

// Resolves links against a corpus: the files beside the paper, the published papers.
// An empty resolver keeps every link (the file is checked as it would be uploaded). A
// kReplace whose digest differs from a data-sha256 the author wrote is reported (code
// "hash_mismatch", naming both digests).
using LintResolver = std::function<LintResolution(const LintLink&)>;

std::vector<LintIssue> Lint(std::string_view data, const LintResolver& resolve = {});

// JSON forms: members in field order, "target" of an Issue and "strength" and "sha256" of a
// Reference left out when empty.
void WriteJson(json::Writer& w, const Issue& issue);
void WriteJson(json::Writer& w, const Reference& reference);

}  // namespace crv::paper
