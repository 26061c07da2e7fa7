// The parse pipeline: encoding and size, a token pass that bounds nesting and element
// count before any tree exists, the tree, its depth, the structure visit, the format
// reader, sections, metadata and references. Each step's first failure is the answer.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/text/text.h"
#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_internal.h"
#include "internal/platform/html/html.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

bool isVoid(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br",   "col",   "embed",
                                               "hr",   "img",  "input", "link", "meta",
                                               "param", "source", "track", "wbr"};
  for (std::string_view v : kVoid) {
    if (v == name) return true;
  }
  return false;
}

// Returns the first repeated key of the tag's attributes, or null. It runs only after the
// raw scan found no repeat, and the two scans split a tag into the same attributes: they
// differ only where a name starts with "=", which the raw scan steps over and the tokenizer
// keeps as the name's first character. So two keys can be equal here only if both start
// with "=", and only those need a look on long lists. Short lists are compared pairwise;
// `seen` is reused from tag to tag.
const std::string_view* repeatedKey(const std::vector<html::Attribute>& attrs,
                               text::NameSet</*FoldCase=*/false>& seen) {
  if (attrs.size() <= 16) {
    for (size_t i = 1; i < attrs.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (attrs[i].name == attrs[j].name) return &attrs[i].name;
      }
    }
    return nullptr;
  }
  seen.Reset(16);
  for (const html::Attribute& a : attrs) {
    if (a.name.starts_with('=') && !seen.Insert(a.name)) return &a.name;
  }
  return nullptr;
}

// Step 1: valid UTF-8 without NUL. Runs of ASCII are checked eight bytes at a time; each
// run of other bytes ends at an ASCII byte, which no multi-byte sequence contains, so the
// runs can be validated one by one.
bool utf8WithoutNul(std::string_view data) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const char* p = data.data();
  const char* const end = p + data.size();
  while (p < end) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      // A byte with its high bit set, or a zero byte, ends the fast path.
      if (((word | ((word - kOnes) & ~word)) & kHighs) != 0) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0) return false;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const char* run_end = p + 1;
    while (run_end < end && static_cast<unsigned char>(*run_end) >= 0x80) ++run_end;
    if (!unicode::ValidUtf8(std::string_view(p, run_end - p))) return false;
    p = run_end;
  }
  return true;
}

// Steps 3 and 4: the token pass over the raw input and the counts of the four structural
// tags. It bounds the work of everything after it.
Status tokenPass(std::string_view data) {
  // Only tags matter here: text is skipped, not copied or decoded.
  html::Tokenizer tokenizer(data, {.switch_raw_text = true, .text_data = false});
  text::NameSet</*FoldCase=*/false> seen;
  int html_count = 0, head_count = 0, body_count = 0, title_count = 0;
  int depth = 0;
  int element_count = 0;
  for (;;) {
    const html::Token& tok = tokenizer.Next();
    if (tok.type == html::TokenType::kError) {
      if (tok.begin != data.size()) return Status::Error("invalid HTML token");
      break;
    }
    if (tok.type == html::TokenType::kEndTag) {
      if (depth > 0) --depth;
      continue;
    }
    if (tok.type != html::TokenType::kStartTag && tok.type != html::TokenType::kSelfClosingTag) {
      continue;
    }
    if (duplicateAttributes(data.substr(tok.begin, tok.end - tok.begin))) {
      return Status::Error("duplicate HTML attribute");
    }
    const std::string& name = tok.name;
    if (name == "html") ++html_count;
    else if (name == "head") ++head_count;
    else if (name == "body") ++body_count;
    else if (name == "title") ++title_count;
    if (!isVoid(name) && ++depth > kMaxNesting) {
      return Status::Error("HTML nesting exceeds 256 levels");
    }
    if (const std::string_view* key = repeatedKey(tok.attrs, seen)) {
      return Status::Error("duplicate attribute " + std::string(*key));
    }
    if (++element_count > kMaxElements) return Status::Error("paper has too many elements");
  }
  const std::pair<const char*, int> counts[] = {
      {"html", html_count}, {"head", head_count}, {"body", body_count}, {"title", title_count}};
  for (const auto& [name, count] : counts) {
    if (count != 1) return Status::Error(std::string("expected exactly one ") + name);
  }
  return Status::OK();
}

// Step 6, with an explicit stack: every node, text included, at most 256 levels below the
// document node.
Status checkTreeDepth(const Node& document) {
  struct nodeDepth {
    const Node* node;
    int depth;
  };
  std::vector<nodeDepth> stack{{&document, 0}};
  while (!stack.empty()) {
    nodeDepth top = stack.back();
    stack.pop_back();
    if (top.depth > kMaxNesting) return Status::Error("HTML tree nesting exceeds 256 levels");
    for (const Node* c = childHolder(*top.node).first_child; c != nullptr; c = c->next_sibling) {
      stack.push_back({c, top.depth + 1});
    }
  }
  return Status::OK();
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
};

Status visitStructure(const Node& n, Structure& s, Document& doc) {
  if (n.type == html::NodeType::kDoctype) {
    if (n.name != "html") return Status::Error("expected HTML doctype");
    s.doctype = true;
    return Status::OK();
  }
  if (!isElement(n)) return Status::OK();
  if (n.ns != html::Namespace::kHtml) return Status::Error("foreign namespaces are unsupported");

  if (n.name == "body") s.body = &n;
  else if (n.name == "head") s.head = &n;
  else if (n.name == "html") s.html = &n;
  else if (n.name == "title") s.title = &n;

  const std::string_view id = attr(n, "id");
  if (!id.empty()) {
    if (!doc.IDs.emplace(std::string(id), true).second) {
      return Status::Error("duplicate element id");
    }
    if (id == "paper-metadata" && n.name == "script") s.legacy_script = &n;
  }
  if (n.name == "meta") {
    const std::string_view name = attr(n, "name");
    if (!name.empty() && !s.metas.emplace(std::string(name), std::string(attr(n, "content"))).second) {
      return Status::Error("duplicate meta field");
    }
  }
  const std::string_view section = attr(n, "data-section");
  if (!section.empty()) {
    bool known = false;
    for (std::string_view name : sectionNames) known = known || name == section;
    if (n.name != "section" || !known || !s.nodes.emplace(std::string(section), &n).second) {
      return Status::Error("invalid or duplicate section");
    }
  }
  return Status::OK();
}

// Step 14: a stylesheet link must name a local CSS attachment.
Status stylesheetLinks(const Node& head, Document& doc) {
  for (const Node* child : elements(head)) {
    if (!isNamed(*child, "link")) continue;
    Result<std::optional<Reference>> ref = reference(*child, "stylesheet");
    if (!ref.ok()) return ref.status();
    const std::optional<Reference>& r = *ref;
    if (!r || r->Kind != "attachment" || !r->Target.ends_with(".css")) {
      return Status::Error("stylesheet must be a local CSS attachment");
    }
    doc.References.push_back(*r);
  }
  return Status::OK();
}

}  // namespace

std::string_view metaValue(const Metas& metas, std::string_view name) {
  auto it = metas.find(name);
  return it == metas.end() ? std::string_view() : std::string_view(it->second);
}

Result<Document> Parse(std::string_view data) {
  if (!utf8WithoutNul(data)) {
    return Status::Error("paper must be UTF-8 without NUL");
  }
  if (data.size() > kMaxPaperBytes) return Status::Error("paper exceeds 32 MiB");
  CRV_RETURN_IF_ERROR(tokenPass(data));

  Result<html::Tree> tree = html::ParseDocument(data);
  if (!tree.ok()) return Status::Error("cannot parse HTML");
  const Node& root = *tree->document();
  CRV_RETURN_IF_ERROR(checkTreeDepth(root));

  Document doc;
  Structure s;
  CRV_RETURN_IF_ERROR(walk(root, [&](const Node& n) { return visitStructure(n, s, doc); }));
  if (!s.doctype || s.html == nullptr || s.head == nullptr || s.body == nullptr ||
      s.title == nullptr) {
    return Status::Error("missing HTML structure");
  }

  if (s.legacy_script != nullptr) {
    if (s.metas.contains("crv-format")) return Status::Error("conflicting format markers");
    CRV_RETURN_IF_ERROR(readLegacy(*s.legacy_script, doc));
    CRV_RETURN_IF_ERROR(validateLegacy(root, *s.head, *s.legacy_script));
  } else if (metaValue(s.metas, "crv-format") == "3") {
    CRV_RETURN_IF_ERROR(
        parseV3(root, *s.head, *s.body, *s.html, *s.title, s.metas, s.nodes, doc));
    doc.Metadata["format_version"] = json::Value(3);
  } else {
    return Status::Error("unknown or missing paper format");
  }

  for (std::string_view name : sectionNames) {
    auto it = s.nodes.find(name);
    std::string section_text;
    if (it != s.nodes.end()) section_text = plain(*it->second);
    if (section_text.empty()) {
      return Status::Error("missing nonempty section " + std::string(name));
    }
    doc.Sections.emplace(std::string(name), inner(*it->second));
    doc.Text.emplace(std::string(name), std::move(section_text));
  }

  CRV_RETURN_IF_ERROR(validateMetadata(doc.Metadata));

  for (std::string_view name : sectionNames) {
    const Node& section = *s.nodes.find(name)->second;
    CRV_RETURN_IF_ERROR(walk(section, [&](const Node& n) -> Status {
      if (!isNamed(n, "a") && !isNamed(n, "img")) return Status::OK();
      Result<std::optional<Reference>> ref = reference(n, name);
      if (!ref.ok()) return ref.status();
      if (ref->has_value()) doc.References.push_back(std::move(**ref));
      return Status::OK();
    }));
  }
  CRV_RETURN_IF_ERROR(stylesheetLinks(*s.head, doc));
  return doc;
}

}  // namespace crv::paper
