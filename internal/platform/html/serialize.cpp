// The HTML fragment serialisation algorithm: a node's children written back as markup.
//
// The walk keeps its ancestors in a heap vector, so any depth of tree is serialised without
// recursion.
#include <vector>

#include "internal/platform/html/html.h"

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

void AppendEscaped(std::string_view text, bool attribute_mode, std::string* out) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement;
    switch (text[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"':
        if (attribute_mode) replacement = "&quot;";
        break;
      case '\xC2':
        if (i + 1 < text.size() && text[i + 1] == '\xA0') {
          out->append(text.substr(run, i - run));
          out->append("&nbsp;");
          run = i + 2;
          ++i;
        }
        continue;
      default: break;
    }
    if (replacement.empty()) continue;
    out->append(text.substr(run, i - run));
    out->append(replacement);
    run = i + 1;
  }
  out->append(text.substr(run));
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
  AppendSerializedChildren(node, &out);
  return out;
}

}  // namespace crv::html
