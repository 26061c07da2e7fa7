// The Tree arena and the O(1) tree mutations.
#include "internal/platform/html/html.h"

namespace crv::html {

Tree::Tree() { document_ = NewNode(NodeType::kDocument); }
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
// The deque frees every node in one pass; no node owns another, so nothing recurses.
Tree::~Tree() = default;

Node* Tree::NewNode(NodeType type) {
  Node& node = nodes_.emplace_back();
  node.type = type;
  return &node;
}

void AppendChild(Node* parent, Node* child) { InsertBefore(parent, child, nullptr); }

void InsertBefore(Node* parent, Node* child, Node* reference) {
  if (child->parent != nullptr) RemoveFromParent(child);
  child->parent = parent;
  child->next_sibling = reference;
  if (reference == nullptr) {
    child->prev_sibling = parent->last_child;
    parent->last_child = child;
  } else {
    child->prev_sibling = reference->prev_sibling;
    reference->prev_sibling = child;
  }
  if (child->prev_sibling != nullptr) {
    child->prev_sibling->next_sibling = child;
  } else {
    parent->first_child = child;
  }
}

void RemoveFromParent(Node* child) {
  Node* parent = child->parent;
  if (parent == nullptr) return;
  if (child->prev_sibling != nullptr) {
    child->prev_sibling->next_sibling = child->next_sibling;
  } else {
    parent->first_child = child->next_sibling;
  }
  if (child->next_sibling != nullptr) {
    child->next_sibling->prev_sibling = child->prev_sibling;
  } else {
    parent->last_child = child->prev_sibling;
  }
  child->parent = nullptr;
  child->prev_sibling = nullptr;
  child->next_sibling = nullptr;
}

}  // namespace crv::html
