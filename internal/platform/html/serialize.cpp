// The HTML fragment serialisation algorithm: a node's children written back as markup.
//
// The walk keeps its ancestors in a heap vector, so any depth of tree is serialised without
// recursion.
#include <vector>

#include "internal/platform/html/byte_scan.h"
#include "internal/platform/html/html.h"
#include "internal/platform/hugepages/hugepages.h"

namespace crv::html {
namespace {

bool IsVoidElement(const Node& node) {
  if (node.type != NodeType::kElement || node.ns != Namespace::kHtml) return false;
  static constexpr std::string_view kVoid[] = {
      "area", "base", "basefont", "bgsound", "br",   "col",   "embed", "frame", "hr",
      "img",  "input", "keygen",  "link",    "meta", "param", "source", "track", "wbr"};
  for (std::string_view name : kVoid) {
    if (node.name == name) return true;
  }
  return false;
}

// Text inside these elements is written as is. noscript counts as raw because trees are
// built with scripting on by default.
bool HasRawTextContent(const Node* parent) {
  if (parent == nullptr || parent->type != NodeType::kElement || parent->ns != Namespace::kHtml) {
    return false;
  }
  static constexpr std::string_view kRaw[] = {"style",    "script",    "xmp",     "iframe",
                                              "noembed", "noframes", "plaintext", "noscript"};
  for (std::string_view name : kRaw) {
    if (parent->name == name) return true;
  }
  return false;
}

// Bytes the escaping looks at: "&", "<", ">", the lead byte of U+00A0, and in attribute
// mode '"'. Everything else is copied in runs.
struct EscapeTable {
  bool stop[256] = {};
  constexpr explicit EscapeTable(bool attribute_mode) {
    for (char c : {'&', '<', '>'}) stop[static_cast<unsigned char>(c)] = true;
    stop[0xC2] = true;
    if (attribute_mode) stop[static_cast<unsigned char>('"')] = true;
  }
};
constexpr EscapeTable kTextStops(false);
constexpr EscapeTable kAttributeStops(true);

void AppendEscaped(std::string_view text, bool attribute_mode, std::string* out) {
  const bool* stop = attribute_mode ? kAttributeStops.stop : kTextStops.stop;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* run = p;
    if (attribute_mode) {
      while (run < end && !stop[static_cast<unsigned char>(*run)]) ++run;
    } else {
      run = internal::FindAnyOf4(p, end, '&', '<', '>', '\xC2');
    }
    out->append(p, run - p);
    if (run == end) return;
    switch (*run) {
      case '&': out->append("&amp;"); break;
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '"': out->append("&quot;"); break;
      default:  // 0xC2
        if (run + 1 < end && run[1] == '\xA0') {
          out->append("&nbsp;");
          ++run;
        } else {
          out->push_back(*run);
        }
    }
    p = run + 1;
  }
}

void AppendAttributeName(const Attribute& attr, std::string* out) {
  switch (attr.ns) {
    case AttrNamespace::kNone: break;
    case AttrNamespace::kXml: out->append("xml:"); break;
    case AttrNamespace::kXlink: out->append("xlink:"); break;
    case AttrNamespace::kXmlns:
      if (attr.name != "xmlns") out->append("xmlns:");
      break;
  }
  out->append(attr.name);
}

const Node* FirstChildOf(const Node& node) {
  if (node.content != nullptr) return node.content->first_child;
  return node.first_child;
}

// About the length of the serialisation of `root`'s children (escapes not counted, plus a
// little slack), so that a long serialisation is written without regrowing its string.
size_t EstimatedSize(const Node& root) {
  size_t size = 0;
  std::vector<const Node*> stack;
  for (const Node* c = FirstChildOf(root); c != nullptr; c = c->next_sibling) stack.push_back(c);
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    size += n->data.size() + 7;
    if (n->type == NodeType::kElement) {
      size += 2 * n->name.size();
      for (const Attribute& a : n->attrs) size += a.name.size() + a.value.size() + 10;
    }
    for (const Node* c = FirstChildOf(*n); c != nullptr; c = c->next_sibling) stack.push_back(c);
  }
  return size + size / 16;
}

}  // namespace

void AppendSerializedChildren(const Node& root, std::string* out) {
  std::vector<const Node*> open;  // elements whose end tag is still to be written
  const Node* current = FirstChildOf(root);
  while (true) {
    if (current == nullptr) {
      if (open.empty()) return;
      const Node* element = open.back();
      open.pop_back();
      out->append("</");
      out->append(element->name);
      out->push_back('>');
      current = element->next_sibling;
      continue;
    }
    switch (current->type) {
      case NodeType::kElement: {
        out->push_back('<');
        out->append(current->name);
        for (const Attribute& attr : current->attrs) {
          out->push_back(' ');
          AppendAttributeName(attr, out);
          out->append("=\"");
          AppendEscaped(attr.value, true, out);
          out->push_back('"');
        }
        out->push_back('>');
        if (IsVoidElement(*current)) break;
        open.push_back(current);
        current = FirstChildOf(*current);
        continue;
      }
      case NodeType::kText:
        if (HasRawTextContent(current->parent)) {
          out->append(current->data);
        } else {
          AppendEscaped(current->data, false, out);
        }
        break;
      case NodeType::kComment:
        out->append("<!--");
        out->append(current->data);
        out->append("-->");
        break;
      case NodeType::kDoctype:
        out->append("<!DOCTYPE ");
        out->append(current->name);
        out->push_back('>');
        break;
      case NodeType::kDocument:
      case NodeType::kFragment:
        break;
    }
    current = current->next_sibling;
  }
}

std::string SerializeChildren(const Node& node) {
  std::string out;
  out.reserve(EstimatedSize(node));
  // A long serialisation fills its buffer at once: huge pages spare most of its faults.
  hugepages::Advise(out.data(), out.capacity());
  AppendSerializedChildren(node, &out);
  return out;
}

}  // namespace crv::html
