// The Tree arena and the O(1) tree mutations.
#include <utility>

#include "internal/platform/html/html.h"

namespace crv::html {

Tree::Tree() { document_ = NewNode(NodeType::kDocument); }
Tree::Tree(Tree&& other) noexcept { *this = std::move(other); }

Tree& Tree::operator=(Tree&& other) noexcept {
  if (this == &other) return *this;
  chunks_ = std::move(other.chunks_);
  used_in_last_chunk_ = other.used_in_last_chunk_;
  document_ = other.document_;
  quirks_ = other.quirks_;
  doctype_ids_ = std::move(other.doctype_ids_);
  // The moved-from tree is empty; a NewNode on it starts a fresh chunk.
  other.chunks_.clear();
  other.used_in_last_chunk_ = kChunkNodes;
  other.document_ = nullptr;
  return *this;
}
// The chunks free every node in one pass; no node owns another, so nothing recurses.
Tree::~Tree() = default;

Node* Tree::NewNode(NodeType type) {
  if (used_in_last_chunk_ == kChunkNodes) {
    chunks_.push_back(std::make_unique<Node[]>(kChunkNodes));
    used_in_last_chunk_ = 0;
  }
  Node* node = &chunks_.back()[used_in_last_chunk_++];
  node->type = type;
  return node;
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
