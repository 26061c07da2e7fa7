// Internals of the paper format shared by its source files: the raw-tag scan and the rule
// sets of the two formats. Not part of the package's interface.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/tree.h"
#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"

namespace crv::paper {

// Limits of one paper.
inline constexpr int kMaxNesting = 256;
inline constexpr int kMaxElements = 100000;

// Meta name to content, for every meta element with a non-empty name.
using Metas = std::map<std::string, std::string, std::less<>>;
// Section name to the section element carrying that data-section value.
using SectionNodes = std::map<std::string, const Node*, std::less<>>;

// Whether the raw text of one start tag (from "<" to ">" as written in the input) names
// the same attribute twice, comparing names case-insensitively. Quoted values are skipped
// whole, so text inside them never counts as a name.
bool duplicateAttributes(std::string_view tag);

// The value of a meta field; empty when the name is absent.
std::string_view metaValue(const Metas& metas, std::string_view name);

// Checks the structure of a template v3 paper and fills doc.Metadata from it (template
// version, type, subject, title, authors, keywords, review, and period for newsletters),
// ending with the body's element and attribute rules.
Status parseV3(const Node& document, const Node& head, const Node& body, const Node& html,
               const Node& title, const Metas& metas, const SectionNodes& nodes,
               Document& doc);

// The element and attribute rules of a template v3 body.
Status checkV3Body(const Node& body, const Node& article, const Node& title_h1,
                   const Node& authors, const Node& review);

// The legacy branch: metadata script type, JSON decoding into doc.Metadata and the
// format_version entry. validateLegacy then holds the whole tree to the legacy rules.
Status readLegacy(const Node& script, Document& doc);
Status validateLegacy(const Node& document, const Node& head, const Node& script);

// Validates type, title, subject (trimmed and written back, "未分类" when absent),
// keywords, review and, for newsletters, the period.
Status validateMetadata(json::Object& metadata);
// The trimmed texts of the li children of a list element.
Result<std::vector<std::string>> listValues(const Node& list);
// Fails when a direct text child of `element` is not blank.
Status noStrayText(const Node& element);

// The elements a template v3 body permits, in their documented order, each with the
// attributes of its own (id, lang and title are everyone's).
std::vector<std::pair<std::string_view, std::vector<std::string_view>>> v3Vocabulary();

// The body rules of checkV3Body on every element, reporting each failure instead of
// stopping at the first. The structure nodes may be null when the file lacks them.
void eachV3BodyIssue(const Node& body, const Node* article, const Node* title_h1,
                     const Node* authors, const Node* review,
                     const std::function<void(const Node&, const Status&)>& report);

// Turns one a, img or link element into a Reference; nullopt for an accepted external web
// link, an error for anything the format refuses.
Result<std::optional<Reference>> reference(const Node& element, std::string_view section);
// The same with the element's plain text already known (`label` == plain(element)): a
// kept reference is appended to `references`.
Status appendReference(const Node& element, std::string_view section, std::string_view label,
                       std::vector<Reference>& references);

}  // namespace crv::paper
