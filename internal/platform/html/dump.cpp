// DumpTree: the tree in the line format of the html5lib tree-construction tests.
#include <algorithm>
#include <utility>
#include <vector>

#include "internal/platform/html/html.h"

namespace crv::html {
namespace {

// Walks the tree with an explicit stack instead of recursion, so deep nesting costs heap memory
// and not call stack. Each entry pairs a node with its depth; a popped node writes its lines, if
// it has any, and pushes its children for later rounds. Lines begin through StartLine, which puts
// the newline before a line rather than after it, so the result ends without one. At depth 2 a
// line opens with "| " and four more spaces.
void StartLine(int depth, std::string* out) {
  if (!out->empty()) out->push_back('\n');
  out->append("| ");
  out->append(static_cast<size_t>(depth) * 2, ' ');
}

// The namespace shows as a word and a space, not a colon: a kXlink attribute stored as "href"
// becomes "xlink href".
std::string DisplayAttributeName(const Attribute& attr) {
  std::string_view prefix;
  switch (attr.ns) {
    case AttrNamespace::kNone: break;
    case AttrNamespace::kXml: prefix = "xml "; break;
    case AttrNamespace::kXlink: prefix = "xlink "; break;
    case AttrNamespace::kXmlns: prefix = "xmlns "; break;
  }
  std::string out(prefix);
  out.append(attr.name);
  return out;
}

void DumpElement(const Node& node, int depth, std::string* out) {
  StartLine(depth, out);
  out->push_back('<');
  if (node.ns == Namespace::kSvg) out->append("svg ");
  if (node.ns == Namespace::kMathml) out->append("math ");
  out->append(node.name());
  out->push_back('>');
  std::vector<std::pair<std::string, std::string_view>> attrs;
  attrs.reserve(node.attrs().size());
  for (const Attribute& attr : node.attrs())
    attrs.emplace_back(DisplayAttributeName(attr), attr.value);
  // Orders by the displayed name, prefix included, so the output does not depend on source order.
  std::sort(attrs.begin(), attrs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : attrs) {
    StartLine(depth + 1, out);
    out->append(name);
    out->append("=\"");
    out->append(value);
    out->push_back('"');
  }
}

}  // namespace

std::string DumpTree(const Tree& tree) {
  std::string out;
  // Nodes still to be written with their depth, the next one at the back.
  std::vector<std::pair<const Node*, int>> pending;
  // Goes from last child to first because the back is popped first: children A, B, C are pushed as
  // C, B, A and come out in document order.
  auto push_children = [&pending](const Node* parent, int depth) {
    for (const Node* child = parent->last_child; child != nullptr; child = child->prev_sibling) {
      pending.emplace_back(child, depth);
    }
  };
  push_children(tree.document(), 0);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    switch (node->type) {
      case NodeType::kElement:
        DumpElement(*node, depth, &out);
        // For a template at depth 2 the "content" line is at depth 3 and the nodes inside it at
        // depth 4.
        if (node->content != nullptr) {
          StartLine(depth + 1, &out);
          out.append("content");
          push_children(node->content, depth + 2);
        }
        push_children(node, depth + 1);
        break;
      case NodeType::kText:
        StartLine(depth, &out);
        out.push_back('"');
        out.append(node->data());
        out.push_back('"');
        break;
      case NodeType::kComment:
        StartLine(depth, &out);
        out.append("<!-- ");
        out.append(node->data());
        out.append(" -->");
        break;
      case NodeType::kDoctype:
        StartLine(depth, &out);
        out.append("<!DOCTYPE ");
        out.append(node->name());
        // One non-empty identifier is enough to write both, so a system id "x" alone gives "" "x"
        // after the name.
        if (const DoctypeIds& ids = tree.doctype_ids();
            !ids.public_id.empty() || !ids.system_id.empty()) {
          out.append(" \"");
          out.append(ids.public_id);
          out.append("\" \"");
          out.append(ids.system_id);
          out.push_back('"');
        }
        out.push_back('>');
        break;
      // These nodes write no line, so their children take over the depth unchanged.
      case NodeType::kDocument:
      case NodeType::kFragment: push_children(node, depth); break;
    }
  }
  return out;
}

}  // namespace crv::html
