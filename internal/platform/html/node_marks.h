// The tree builder's marks on the nodes it works with (see Node's private fields): the
// stack of open elements records each element's position in it, and the list of active
// formatting elements whether an element has an entry. Internal to the html package.
//
// Cost: a field read or write. Thread-safety: as the Node.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/platform/html/html.h"

namespace crv::html::internal {

class NodeMarks {
 public:
  // Whether the node is on the stack of open elements, and where (only when it is).
  static bool OnStack(const Node& node) { return node.builder_slot_ != 0; }
  static size_t StackIndex(const Node& node) { return node.builder_slot_ - 1; }
  static void SetStackIndex(Node& node, size_t index) {
    node.builder_slot_ = static_cast<uint32_t>(index + 1);
  }
  static void ClearStackIndex(Node& node) { node.builder_slot_ = 0; }

  // Whether the node has an entry in the list of active formatting elements.
  static bool Formatting(const Node& node) { return node.builder_formatting_; }
  static void SetFormatting(Node& node, bool on) { node.builder_formatting_ = on; }
};

}  // namespace crv::html::internal
