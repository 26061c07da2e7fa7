// Internals of the paper format shared by its source files: the raw-tag scan, the rule
// sets of the two formats and where their failures go. Not part of the package's interface.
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
#include "internal/platform/html/html.h"
#include "internal/platform/json/json.h"
#include "internal/platform/status/status.h"
#include "internal/platform/text/text.h"

namespace crv::paper {

// Limits of one paper.
inline constexpr int kMaxNesting = 256;
inline constexpr int kMaxElements = 100000;

// One failure of the format's checks as Lint collects it: the message, and the element
// or attribute it is about. The attribute is one of the node's; `at_value` places the
// finding at its value (what is wrong is the value) rather than its name. Without a node,
// `offset` places it in the checked bytes, and without either it is about the whole file.
struct Fault {
  std::string message;
  const Node* node = nullptr;
  const html::Attribute* attribute = nullptr;
  bool at_value = false;
  size_t offset = std::string_view::npos;
  std::string target;  // set when the finding names something other than its place
};

// Where the format's checks send a failure. Parse's checks stop at the first: a failure
// is the Status they return. Lint's collect every one: a failure is recorded, and the
// checks go on wherever what follows does not depend on what failed. Only a failure looks
// at the mode (and the token pass's repeated-attribute check, once per tag), so Parse's
// success path costs what it did. A collecting Checks belongs to one run of the checks.
//
//   CRV_RETURN_IF_ERROR(checks.Fail("...", &node));  // going on when collecting
//   return checks.Fail("...", &node);                // this check ends here either way
//   return checks.Stop("...", &node);                // and the caller's checks too
class Checks {
 public:
  // First-failure mode.
  Checks() = default;
  // Collect-all mode: every failure is appended to `collected`.
  explicit Checks(std::vector<Fault>* collected) : collected_(collected) {}

  bool collecting() const { return collected_ != nullptr; }

  // A failure the checks can go past: the error when stopping at the first, else OK once
  // recorded.
  Status Fail(std::string message, const Node* node, const html::Attribute* attribute = nullptr,
              bool at_value = false) const {
    if (collected_ == nullptr) return Status::Error(std::move(message));
    Record(std::move(message), node, attribute, at_value);
    return Status::OK();
  }
  // The same for a failure some other check returned; it is passed on unchanged.
  Status Fail(Status failure, const Node* node, const html::Attribute* attribute = nullptr,
              bool at_value = false) const {
    if (collected_ == nullptr) return failure;
    Record(failure.message(), node, attribute, at_value);
    return Status::OK();
  }
  // A failure that what follows depends on: an error in both modes (recorded when
  // collecting), so the caller stops too.
  Status Stop(std::string message, const Node* node, const html::Attribute* attribute = nullptr,
              bool at_value = false) const {
    if (collected_ != nullptr) Record(message, node, attribute, at_value);
    return Status::Error(std::move(message));
  }
  // A failure about a node that names something else (a repeated id: the id).
  Status FailNaming(std::string message, const Node* node, const html::Attribute* attribute,
                    std::string_view target) const {
    if (collected_ == nullptr) return Status::Error(std::move(message));
    Record(std::move(message), node, attribute, false, std::string_view::npos, target);
    return Status::OK();
  }
  // A failure placed at a byte offset of the checked input (the token pass's findings);
  // npos: about the whole file. StopAt ends the caller's checks too.
  Status FailAt(std::string message, size_t offset, std::string_view target = {}) const {
    if (collected_ == nullptr) return Status::Error(std::move(message));
    Record(std::move(message), nullptr, nullptr, false, offset, target);
    return Status::OK();
  }
  Status StopAt(std::string message, size_t offset) const {
    if (collected_ != nullptr) Record(message, nullptr, nullptr, false, offset);
    return Status::Error(std::move(message));
  }

 private:
  void Record(std::string message, const Node* node, const html::Attribute* attribute,
              bool at_value, size_t offset = std::string_view::npos,
              std::string_view target = {}) const {
    Fault f;
    f.message = std::move(message);
    f.node = node;
    f.attribute = attribute;
    f.at_value = at_value;
    f.offset = offset;
    f.target = std::string(target);
    collected_->push_back(std::move(f));
  }

  std::vector<Fault>* collected_ = nullptr;
};

// The checks of the token pass, fed one token at a time, the error token last: repeated
// attributes, nesting and element count, which bound all later work, and the counts of
// the four structural tags. When collecting, a repeated attribute is reported by name at
// the repeat, a count at the second tag of the name or, for a missing one, at the tag of
// its parent; nesting, element count and a broken token still end the pass.
class TokenChecks {
 public:
  explicit TokenChecks(std::string_view data, Checks checks = {});
  Status Add(const html::Token& tok);

 private:
  Status StartTag(const html::Token& tok);
  Status Finish(const html::Token& tok);
  Status Repeated(const html::Token& tok, bool raw_repeat);

  std::string_view data_;
  Checks checks_;
  text::NameSet</*FoldCase=*/false> seen_;
  int html_count_ = 0, head_count_ = 0, body_count_ = 0, title_count_ = 0;
  // Where the first html and head tags and the second of each counted name start.
  size_t html_at_ = 0, head_at_ = 0;
  size_t second_at_[4] = {};
  int depth_ = 0;
  int element_count_ = 0;
};

// The first attribute of `n` named exactly `key`; null when there is none.
inline const html::Attribute* attributeNamed(const Node& n, std::string_view key) {
  for (const html::Attribute& a : n.attrs()) {
    if (a.name == key) return &a;
  }
  return nullptr;
}

// Meta name to content, for every meta element with a non-empty name, and the element.
struct MetaField {
  std::string content;
  const Node* node = nullptr;
};
using Metas = std::map<std::string, MetaField, std::less<>>;
// Section name to the section element carrying that data-section value.
using SectionNodes = std::map<std::string, const Node*, std::less<>>;

// Whether the raw text of one start tag (from "<" to ">" as written in the input) names
// the same attribute twice, comparing names case-insensitively. Quoted values are skipped
// whole, so text inside them never counts as a name.
bool duplicateAttributes(std::string_view tag);

// The value of a meta field; empty when the name is absent.
std::string_view metaValue(const Metas& metas, std::string_view name);
// The meta element of a field and its content attribute; nulls when the name is absent.
std::pair<const Node*, const html::Attribute*> metaPlace(const Metas& metas, std::string_view name);

// Where each metadata field was written, for placing what validateMetadata finds when
// collecting. A field the reader already reported is not reported again.
struct FieldPlace {
  const Node* node = nullptr;
  const html::Attribute* attribute = nullptr;  // of node; the value is what is placed
  bool reported = false;
};
struct MetadataPlaces {
  FieldPlace type, title, subject, keywords, review, period;
};

// The checks of a whole tree after the token pass: the structure visit, the format's
// reader and rules, the sections, the metadata and the references. Fills `doc`. When
// collecting, the references are left to the caller, which places them with the links
// as their author wrote them.
Status checkDocument(const Node& root, const Checks& checks, Document& doc);

// Checks the structure of a template v3 paper and fills doc.Metadata from it (template
// version, type, subject, title, authors, keywords, review, and period for newsletters),
// ending with the body's element and attribute rules. `title` is null only when
// collecting (the token pass has reported it). `places` is filled when collecting.
Status parseV3(const Node& head, const Node& body, const Node& html, const Node* title,
               const Metas& metas, const SectionNodes& nodes, const Checks& checks, Document& doc,
               MetadataPlaces& places);

// The element and attribute rules of a template v3 body. The structure nodes are null
// only when collecting and the file lacks them.
Status checkV3Body(const Node& body, const Node* article, const Node* title_h1, const Node* authors,
                   const Node* review, const Checks& checks);
// The same on a body whose structure was not read (when collecting on a file of no known
// format): article, title h1, authors and review list are the first that look like them.
Status checkV3BodyAlone(const Node& body, const Checks& checks);

// The legacy branch: metadata script type, JSON decoding into doc.Metadata and the
// format_version entry. validateLegacy then holds the whole tree to the legacy rules.
Status readLegacy(const Node& script, const Checks& checks, Document& doc);
Status validateLegacy(const Node& document, const Node& head, const Node& script,
                      const Checks& checks);

// Validates type, title, subject (trimmed and written back, "未分类" when absent),
// keywords, review and, for newsletters, the period.
Status validateMetadata(json::Object& metadata, const Checks& checks = {},
                        const MetadataPlaces& places = {});
// The trimmed texts of the li children of a list element.
Result<std::vector<std::string>> listValues(const Node& list, const Checks& checks = {});
// Fails when a direct text child of `element` is not blank.
Status noStrayText(const Node& element, const Checks& checks = {});

// The elements a template v3 body permits, in their documented order, each with the
// attributes of its own (id, lang and title are everyone's).
std::vector<std::pair<std::string_view, std::vector<std::string_view>>> v3Vocabulary();

// Turns one a, img or link element into a Reference; nullopt for an accepted external web
// link, an error for anything the format refuses.
Result<std::optional<Reference>> reference(const Node& element, std::string_view section);
// The same with the element's plain text already known (`label` == plain(element)): a
// kept reference is appended to `references`.
Status appendReference(const Node& element, std::string_view section, std::string_view label,
                       std::vector<Reference>& references);

}  // namespace crv::paper
