// The HTML fragment serialisation algorithm: a node's children written back as markup.
//
// The walk keeps its ancestors in a heap vector, so any depth of tree is serialised without
// recursion.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/platform/html/byte_scan.h"
#include "internal/platform/html/html.h"
#include "internal/platform/hugepages/hugepages.h"

namespace crv::html {
namespace {

bool IsVoidElement(const Node& node) {
  if (node.type != NodeType::kElement || node.ns != Namespace::kHtml) return false;
  static constexpr std::string_view kVoid[] = {
      "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
      "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
  for (std::string_view name : kVoid) {
    if (node.name() == name) return true;
  }
  return false;
}

// Text inside these elements is written as is. noscript counts as raw because trees are
// built with scripting on by default.
bool HasRawTextContent(const Node* parent) {
  if (parent == nullptr || parent->type != NodeType::kElement || parent->ns != Namespace::kHtml) {
    return false;
  }
  static constexpr std::string_view kRaw[] = {"style",   "script",   "xmp",       "iframe",
                                              "noembed", "noframes", "plaintext", "noscript"};
  for (std::string_view name : kRaw) {
    if (parent->name() == name) return true;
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

// Appends to a string through a small buffer of its own: each small piece of markup costs
// a bounds check and a short copy instead of a full string append, and the string itself
// only ever grows by appends (so a reserved string is filled without being cleared first).
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Put(std::string_view text) {
    if (text.empty()) return;  // an empty view may hold no pointer at all
    if (text.size() > sizeof buffer_ - used_) {
      Flush();
      if (text.size() >= sizeof buffer_ / 2) {  // long texts go straight to the string
        out_->append(text);
        return;
      }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
  }
  void Put(char c) {
    if (used_ == sizeof buffer_) Flush();
    buffer_[used_++] = c;
  }

 private:
  void Flush() {
    out_->append(buffer_, used_);
    used_ = 0;
  }
  std::string* out_;
  size_t used_ = 0;
  char buffer_[4096];
};

void AppendEscaped(std::string_view text, bool attribute_mode, Writer& out) {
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
    out.Put(std::string_view(p, run - p));
    if (run == end) return;
    switch (*run) {
      case '&': out.Put("&amp;"); break;
      case '<': out.Put("&lt;"); break;
      case '>': out.Put("&gt;"); break;
      case '"': out.Put("&quot;"); break;
      default:  // 0xC2
        if (run + 1 < end && run[1] == '\xA0') {
          out.Put("&nbsp;");
          ++run;
        } else {
          out.Put(*run);
        }
    }
    p = run + 1;
  }
}

void AppendAttributeName(const Attribute& attr, Writer& out) {
  switch (attr.ns) {
    case AttrNamespace::kNone: break;
    case AttrNamespace::kXml: out.Put("xml:"); break;
    case AttrNamespace::kXlink: out.Put("xlink:"); break;
    case AttrNamespace::kXmlns:
      if (attr.name != "xmlns") out.Put("xmlns:");
      break;
  }
  out.Put(attr.name);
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
    size += n->data().size() + 7;
    if (n->type == NodeType::kElement) {
      size += 2 * n->name().size();
      for (const Attribute& a : n->attrs()) size += a.name.size() + a.value.size() + 10;
    }
    for (const Node* c = FirstChildOf(*n); c != nullptr; c = c->next_sibling) stack.push_back(c);
  }
  return size + size / 16;
}

}  // namespace

void AppendSerializedChildren(const Node& root, std::string* out_string) {
  Writer out(out_string);
  std::vector<const Node*> open;  // elements whose end tag is still to be written
  const Node* current = FirstChildOf(root);
  while (true) {
    if (current == nullptr) {
      if (open.empty()) return;
      const Node* element = open.back();
      open.pop_back();
      out.Put("</");
      out.Put(element->name());
      out.Put('>');
      current = element->next_sibling;
      continue;
    }
    switch (current->type) {
      case NodeType::kElement: {
        out.Put('<');
        out.Put(current->name());
        for (const Attribute& attr : current->attrs()) {
          out.Put(' ');
          AppendAttributeName(attr, out);
          out.Put("=\"");
          AppendEscaped(attr.value, true, out);
          out.Put('"');
        }
        out.Put('>');
        if (IsVoidElement(*current)) break;
        open.push_back(current);
        current = FirstChildOf(*current);
        continue;
      }
      case NodeType::kText:
        if (HasRawTextContent(current->parent)) {
          out.Put(current->data());
        } else {
          AppendEscaped(current->data(), false, out);
        }
        break;
      case NodeType::kComment:
        out.Put("<!--");
        out.Put(current->data());
        out.Put("-->");
        break;
      case NodeType::kDoctype:
        out.Put("<!DOCTYPE ");
        out.Put(current->name());
        out.Put('>');
        break;
      case NodeType::kDocument:
      case NodeType::kFragment: break;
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
