// The parse pipeline: encoding and size, a token pass that bounds nesting and element
// count before any tree exists, the tree, its depth, the structure visit, the format
// reader, sections, metadata and references. Each step's first failure is the answer.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_internal.h"
#include "internal/platform/html/html.h"
#include "internal/platform/html/observer.h"
#include "internal/platform/hugepages/hugepages.h"
#include "internal/platform/text/text.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

bool isVoid(std::string_view name) {
  switch (name.size()) {
    case 2: return name == "br" || name == "hr";
    case 3: return name == "col" || name == "img" || name == "wbr";
    case 4: return name == "area" || name == "base" || name == "link" || name == "meta";
    case 5: return name == "embed" || name == "input" || name == "param" || name == "track";
    case 6: return name == "source";
    default: return false;
  }
}

// Returns the first of the tag's attributes whose key repeats an earlier one, or null. It
// runs only after the raw scan found no repeat, and the two scans split a tag into the same
// attributes: they differ only where a name starts with "=", which the raw scan steps over
// and the tokenizer keeps as the name's first character. So two keys can be equal here only
// if both start with "=", and only those need a look on long lists. Short lists are
// compared pairwise; `seen` is reused from tag to tag.
const html::Attribute* repeatedKey(const std::vector<html::Attribute>& attrs,
                                   text::NameSet</*FoldCase=*/false>& seen) {
  if (attrs.size() <= 16) {
    for (size_t i = 1; i < attrs.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (attrs[i].name == attrs[j].name) return &attrs[i];
      }
    }
    return nullptr;
  }
  seen.Reset(16);
  for (const html::Attribute& a : attrs) {
    const std::string_view name = a.name;
    if (name.starts_with('=') && !seen.Insert(name)) return &a;
  }
  return nullptr;
}

}  // namespace

// Steps 3 and 4: the checks of the token pass and the counts of the four structural tags,
// fed one token at a time. They bound the work of everything after them.
TokenChecks::TokenChecks(std::string_view data, Checks checks) : data_(data), checks_(checks) {}

Status TokenChecks::Add(const html::Token& tok) {
  switch (tok.type) {
    case html::TokenType::kError: return Finish(tok);
    case html::TokenType::kEndTag:
      if (depth_ > 0) --depth_;
      return Status::OK();
    case html::TokenType::kStartTag:
    case html::TokenType::kSelfClosingTag: return StartTag(tok);
    default: return Status::OK();
  }
}

Status TokenChecks::StartTag(const html::Token& tok) {
  bool repeats_reported = false;
  if (duplicateAttributes(data_.substr(tok.begin, tok.end - tok.begin))) {
    if (!checks_.collecting()) return Status::Error("duplicate HTML attribute");
    CRV_RETURN_IF_ERROR(Repeated(tok, /*raw_repeat=*/true));
    repeats_reported = true;
  }
  const std::string_view name = tok.name;
  if (name == "html") {
    if (++html_count_ == 1)
      html_at_ = tok.begin;
    else if (html_count_ == 2)
      second_at_[0] = tok.begin;
  } else if (name == "head") {
    if (++head_count_ == 1)
      head_at_ = tok.begin;
    else if (head_count_ == 2)
      second_at_[1] = tok.begin;
  } else if (name == "body") {
    if (++body_count_ == 2) second_at_[2] = tok.begin;
  } else if (name == "title") {
    if (++title_count_ == 2) second_at_[3] = tok.begin;
  }
  if (!isVoid(name) && ++depth_ > kMaxNesting) {
    return checks_.StopAt("HTML nesting exceeds 256 levels", tok.begin);
  }
  if (checks_.collecting()) {
    if (!repeats_reported) CRV_RETURN_IF_ERROR(Repeated(tok, /*raw_repeat=*/false));
  } else if (const html::Attribute* repeated = repeatedKey(tok.attrs, seen_)) {
    return Status::Error("duplicate attribute " + std::string(repeated->name));
  }
  if (++element_count_ > kMaxElements) {
    return checks_.StopAt("paper has too many elements", tok.begin);
  }
  return Status::OK();
}

// When collecting: every attribute of the tag that repeats an earlier one, by name at the
// repeat; a repeat only the raw scan saw (`raw_repeat`) is reported at the tag.
Status TokenChecks::Repeated(const html::Token& tok, bool raw_repeat) {
  bool found = false;
  for (size_t i = 1; i < tok.attrs.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (tok.attrs[i].name == tok.attrs[j].name) {
        const std::string_view name = tok.attrs[i].name;
        CRV_RETURN_IF_ERROR(checks_.FailAt("duplicate attribute " + std::string(name),
                                           tok.attrs[i].name_begin, name));
        found = true;
        break;
      }
    }
  }
  if (raw_repeat && !found) return checks_.FailAt("duplicate HTML attribute", tok.begin, tok.name);
  return Status::OK();
}

Status TokenChecks::Finish(const html::Token& tok) {
  if (tok.begin != data_.size()) return checks_.StopAt("invalid HTML token", tok.begin);
  const std::pair<const char*, int> counts[] = {
      {"html", html_count_}, {"head", head_count_}, {"body", body_count_}, {"title", title_count_}};
  for (size_t i = 0; i < std::size(counts); ++i) {
    const auto& [name, count] = counts[i];
    if (count == 1) continue;
    if (!checks_.collecting()) return Status::Error(std::string("expected exactly one ") + name);
    // A repeat at the second tag; a missing tag at its parent's, when that was written.
    size_t at = second_at_[i];
    if (count == 0) {
      at = std::string_view::npos;
      if (i == 3 && head_count_ > 0)
        at = head_at_;
      else if (i > 0 && html_count_ > 0)
        at = html_at_;
    }
    CRV_RETURN_IF_ERROR(checks_.FailAt(std::string("expected exactly one ") + name, at, name));
  }
  return Status::OK();
}

namespace {

// The token pass as a tokenization of its own, which switches to raw text after the
// raw-text tags as a tokenizer without a tree must. Only tags matter: text is skipped, not
// copied or decoded.
Status tokenPass(std::string_view data) {
  html::Tokenizer tokenizer(data, {.switch_raw_text = true, .text_data = false});
  TokenChecks checks(data);
  for (;;) {
    const html::Token& tok = tokenizer.Next();
    CRV_RETURN_IF_ERROR(checks.Add(tok));
    if (tok.type == html::TokenType::kError) return Status::OK();
  }
}

// The token pass on the tree builder's own tokens, for as long as they are the ones the
// pass's own tokenization would read (for a paper, always: only foreign content, raw-text
// tags in places the builder ignores them, and CDATA sections differ). It stops the tree
// parse at the first failure, so the checks still bound the builder's work; when the
// streams part, it stops the parse too, and the pass and the parse run apart.
class FusedTokenPass : public html::TokenObserver {
 public:
  explicit FusedTokenPass(std::string_view data) : checks_(data) {}

  bool OnToken(const html::Token& tok, bool same_as_standalone) override {
    if (!same_as_standalone) {
      parted_ = true;
      return false;
    }
    status_ = checks_.Add(tok);
    if (!status_.ok()) return false;
    if (tok.type == html::TokenType::kError) complete_ = true;
    return true;
  }

  // The pass's failure, found on tokens a separate pass reads alike.
  const Status& status() const { return status_; }
  // Whether every token passed (the pass is done and succeeded).
  bool complete() const { return complete_; }
  // Whether the streams parted before the pass was done.
  bool parted() const { return parted_; }

 private:
  TokenChecks checks_;
  Status status_ = Status::OK();
  bool complete_ = false;
  bool parted_ = false;
};

// Steps 3 to 5: the token pass and the tree parse, in one tokenization where it gives the
// same tokens.
Result<html::Tree> tokenPassAndTree(std::string_view data) {
  FusedTokenPass pass(data);
  Result<html::Tree> tree = html::ParseDocument(data, {.observer = &pass});
  CRV_RETURN_IF_ERROR(pass.status());
  if (!pass.complete()) {
    // The streams parted, or the builder gave up before the end: the pass's own
    // tokenization decides, and a parse stopped only because the streams parted runs again
    // without the pass.
    CRV_RETURN_IF_ERROR(tokenPass(data));
    if (pass.parted()) tree = html::ParseDocument(data);
  }
  if (!tree.ok()) return Status::Error("cannot parse HTML");
  return tree;
}

// Step 6: every node, text included, at most 256 levels below the document node; and, in
// the same traversal, `visit` on every node in walk order until its first failure. That
// failure is the answer only once the whole tree is known to be shallow enough. Only the
// path to the current node is kept, and it never grows past the limit.
// `leave` is called after the children of every element that has some, while the visits
// succeed.
template <typename Visit, typename Leave>
Status checkTreeDepthAndVisit(const Node& document, Visit&& visit, Leave&& leave) {
  Status visited = Status::OK();
  const Node* open[kMaxNesting + 1];
  int depth = 0;  // of `cur`
  const Node* cur = &document;
  for (;;) {
    if (depth > kMaxNesting) return Status::Error("HTML tree nesting exceeds 256 levels");
    if (visited.ok()) visited = visit(*cur);
    if (const Node* first = childHolder(*cur).first_child; first != nullptr) {
      open[depth++] = cur;
      cur = first;
      continue;
    }
    for (;;) {
      if (depth == 0) return visited;
      if (cur->next_sibling != nullptr) {
        cur = cur->next_sibling;
        break;
      }
      cur = open[--depth];
      if (visited.ok()) leave(*cur);
    }
  }
}

// What the structure visit finds.
struct Structure {
  bool doctype = false;
  const Node* html = nullptr;
  const Node* head = nullptr;
  const Node* body = nullptr;
  const Node* title = nullptr;
  const Node* legacy_script = nullptr;
  Metas metas;
  SectionNodes nodes;
  // For sizing the sections' texts: the data bytes of the nodes visited so far plus one
  // for each of them (each may end a line), and from that the same count for the subtree
  // of every section element, at least the bytes of its text; 0 when unknown.
  size_t visited_bytes = 0;
  struct OpenSection {
    const Node* node;
    size_t index;  // in sectionNames
    size_t bytes_before;
  };
  std::vector<OpenSection> open_sections;
  std::array<size_t, sectionNames.size()> text_bytes{};
};

// Closes the count of a section element whose subtree the traversal has just left.
void leaveStructure(const Node& n, Structure& s) {
  if (s.open_sections.empty() || s.open_sections.back().node != &n) return;
  const Structure::OpenSection& open = s.open_sections.back();
  s.text_bytes[open.index] = s.visited_bytes - open.bytes_before;
  s.open_sections.pop_back();
}

Status visitStructure(const Node& n, Structure& s, Document& doc, const Checks& checks) {
  s.visited_bytes += n.data().size() + 1;
  if (n.type == html::NodeType::kDoctype) {
    if (n.name() != "html") CRV_RETURN_IF_ERROR(checks.Fail("expected HTML doctype", &n));
    s.doctype = true;
    return Status::OK();
  }
  if (!isElement(n)) return Status::OK();
  if (n.ns != html::Namespace::kHtml) return checks.Fail("foreign namespaces are unsupported", &n);

  if (n.name() == "body")
    s.body = &n;
  else if (n.name() == "head")
    s.head = &n;
  else if (n.name() == "html")
    s.html = &n;
  else if (n.name() == "title")
    s.title = &n;

  std::string_view id, meta_name, meta_content, section;
  attrs(
      n,
      {{"id", &id}, {"name", &meta_name}, {"content", &meta_content}, {"data-section", &section}});
  if (!id.empty()) {
    if (!doc.IDs.emplace(std::string(id), true).second) {
      CRV_RETURN_IF_ERROR(
          checks.FailNaming("duplicate element id", &n, attributeNamed(n, "id"), id));
    }
    if (id == "paper-metadata" && n.name() == "script") s.legacy_script = &n;
  }
  if (n.name() == "meta") {
    if (!meta_name.empty() &&
        !s.metas.emplace(std::string(meta_name), MetaField{std::string(meta_content), &n}).second) {
      CRV_RETURN_IF_ERROR(
          checks.Fail("duplicate meta field", &n, attributeNamed(n, "name"), /*at_value=*/true));
    }
  }
  if (!section.empty()) {
    size_t index = sectionNames.size();
    for (size_t i = 0; i < sectionNames.size(); ++i) {
      if (sectionNames[i] == section) index = i;
    }
    if (n.name() != "section" || index == sectionNames.size() ||
        !s.nodes.emplace(std::string(section), &n).second) {
      CRV_RETURN_IF_ERROR(checks.Fail("invalid or duplicate section", &n,
                                      attributeNamed(n, "data-section"), /*at_value=*/true));
    } else {
      s.open_sections.push_back({&n, index, s.visited_bytes - n.data().size() - 1});
    }
  }
  return Status::OK();
}

// Step 14: a stylesheet link must name a local CSS attachment. When collecting, a link
// the reference rules refuse is left to the caller, which places those.
Status stylesheetLinks(const Node& head, const Checks& checks, Document& doc) {
  for (const Node* child : elements(head)) {
    if (!isNamed(*child, "link")) continue;
    Result<std::optional<Reference>> ref = reference(*child, "stylesheet");
    if (!ref.ok()) {
      if (checks.collecting()) continue;
      return ref.status();
    }
    const std::optional<Reference>& r = *ref;
    if (!r || r->Kind != "attachment" || !r->Target.ends_with(".css")) {
      CRV_RETURN_IF_ERROR(checks.Fail("stylesheet must be a local CSS attachment", child,
                                      attributeNamed(*child, "href"), /*at_value=*/true));
      continue;
    }
    doc.References.push_back(*r);
  }
  return Status::OK();
}

// The element a missing section belongs in: the body's article, else the body.
const Node* sectionParent(const Node& body) {
  for (const Node* e : elements(body)) {
    if (isNamed(*e, "article")) return e;
  }
  return &body;
}

}  // namespace

std::string_view metaValue(const Metas& metas, std::string_view name) {
  auto it = metas.find(name);
  return it == metas.end() ? std::string_view() : std::string_view(it->second.content);
}

std::pair<const Node*, const html::Attribute*> metaPlace(const Metas& metas,
                                                         std::string_view name) {
  auto it = metas.find(name);
  if (it == metas.end()) return {nullptr, nullptr};
  return {it->second.node, attributeNamed(*it->second.node, "content")};
}

Status checkDocument(const Node& root, const Checks& checks, Document& doc) {
  Structure s;
  CRV_RETURN_IF_ERROR(checkTreeDepthAndVisit(
      root, [&](const Node& n) { return visitStructure(n, s, doc, checks); },
      [&](const Node& n) { leaveStructure(n, s); }));
  if (!s.doctype || s.html == nullptr || s.head == nullptr || s.body == nullptr ||
      s.title == nullptr) {
    if (!checks.collecting()) return Status::Error("missing HTML structure");
    // A missing doctype belongs at the start of the file; a missing tag is the token
    // pass's finding, and a tree always has html, head and body.
    if (!s.doctype) CRV_RETURN_IF_ERROR(checks.FailAt("missing HTML structure", 0));
    if (s.html == nullptr || s.head == nullptr || s.body == nullptr) {
      return Status::Error("missing HTML structure");
    }
  }

  MetadataPlaces places;
  bool metadata_read = true;
  if (s.legacy_script != nullptr) {
    if (s.metas.contains("crv-format")) {
      const auto [meta, content] = metaPlace(s.metas, "crv-format");
      CRV_RETURN_IF_ERROR(checks.Fail("conflicting format markers", meta, content, true));
    }
    const Status read = readLegacy(*s.legacy_script, checks, doc);
    if (!read.ok()) {
      if (!checks.collecting()) return read;
      metadata_read = false;
    }
    CRV_RETURN_IF_ERROR(validateLegacy(root, *s.head, *s.legacy_script, checks));
    if (checks.collecting()) {
      for (FieldPlace* f : {&places.type, &places.title, &places.subject, &places.keywords,
                            &places.review, &places.period}) {
        f->node = s.legacy_script;
      }
    }
  } else if (metaValue(s.metas, "crv-format") == "3") {
    CRV_RETURN_IF_ERROR(
        parseV3(*s.head, *s.body, *s.html, s.title, s.metas, s.nodes, checks, doc, places));
    doc.Metadata["format_version"] = json::Value(3);
  } else {
    const auto [meta, content] = metaPlace(s.metas, "crv-format");
    const Status unknown = checks.Fail("unknown or missing paper format",
                                       meta != nullptr ? meta : s.head, content, true);
    if (!unknown.ok()) return unknown;
    // An author's file without a known format is still held to the body rules of the
    // format authors write.
    return checkV3BodyAlone(*s.body, checks);
  }

  // One pass over each section gives its text and its links, with the links' own texts
  // as parts of it; the links are turned into references once the metadata holds.
  std::array<std::vector<LinkText>, sectionNames.size()> links;
  std::array<const std::string*, sectionNames.size()> texts{};
  size_t link_count = 0;
  for (size_t i = 0; i < sectionNames.size(); ++i) {
    const std::string_view name = sectionNames[i];
    auto it = s.nodes.find(name);
    PlainScan scan;
    if (it != s.nodes.end()) scan = scanPlain(*it->second, s.text_bytes[i]);
    if (scan.text.empty()) {
      CRV_RETURN_IF_ERROR(checks.Fail("missing nonempty section " + std::string(name),
                                      it != s.nodes.end() ? it->second : sectionParent(*s.body)));
      continue;
    }
    doc.Sections.emplace(std::string(name), inner(*it->second));
    texts[i] = &doc.Text.emplace(std::string(name), std::move(scan.text)).first->second;
    links[i] = std::move(scan.links);
    link_count += links[i].size();
  }

  if (metadata_read) CRV_RETURN_IF_ERROR(validateMetadata(doc.Metadata, checks, places));

  if (checks.collecting()) {
    // The links' own rules are placed by the caller, with each link as its author wrote
    // it; what is left here is where a stylesheet may point.
    return stylesheetLinks(*s.head, checks, doc);
  }
  doc.References.reserve(link_count + 1);
  hugepages::Advise(doc.References.data(), doc.References.capacity() * sizeof(Reference));
  for (size_t i = 0; i < sectionNames.size(); ++i) {
    for (const LinkText& link : links[i]) {
      std::string hidden_label;
      std::string_view label;
      if (link.hidden) {
        hidden_label = plain(*link.element);
        label = hidden_label;
      } else {
        label = linkLabel(*texts[i], link);
      }
      CRV_RETURN_IF_ERROR(appendReference(*link.element, sectionNames[i], label, doc.References));
    }
  }
  return stylesheetLinks(*s.head, checks, doc);
}

Result<Document> Parse(std::string_view data) {
  if (!unicode::ValidUtf8WithoutNul(data)) {
    return Status::Error("paper must be UTF-8 without NUL");
  }
  if (data.size() > kMaxUploadBytes) return Status::Error("paper exceeds 32 MiB");
  Result<html::Tree> tree = tokenPassAndTree(data);
  if (!tree.ok()) return tree.status();

  Document doc;
  CRV_RETURN_IF_ERROR(checkDocument(*tree->document(), Checks(), doc));
  return doc;
}

}  // namespace crv::paper
