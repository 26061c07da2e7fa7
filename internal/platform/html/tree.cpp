// The Tree arena and the O(1) tree mutations.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "internal/platform/html/html.h"
#include "internal/platform/hugepages/hugepages.h"

namespace crv::html {

// Building a tree writes mostly nodes; their size is the first thing its speed depends on.
static_assert(sizeof(Node) == 80);

namespace {

// Chunk memory kept per thread for the next tree: up to 32 MiB. Builds with
// AddressSanitizer keep none, so that a use of a destroyed tree's nodes is still reported.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kPoolBytes = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kPoolBytes = 0;
#else
constexpr size_t kPoolBytes = 32 * 1024 * 1024;
#endif
#else
constexpr size_t kPoolBytes = 32 * 1024 * 1024;
#endif

constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kBigChunkBytes = hugepages::kHugePageBytes;
// A tree that has filled this many chunks takes big ones from then on.
constexpr size_t kSmallChunks = 32;

void FreeChunk(void* p, size_t bytes) {
  if (bytes == kBigChunkBytes) {
    hugepages::Unmap(p, bytes);
  } else {
    ::operator delete(p);
  }
}

struct ChunkPool {
  std::vector<void*> small;
  std::vector<void*> big;
  ~ChunkPool();
};
// False once the thread's pool is destroyed: trees destroyed later free their chunks.
thread_local bool pool_alive = true;

ChunkPool& Pool() {
  thread_local ChunkPool pool;
  return pool;
}

ChunkPool::~ChunkPool() {
  pool_alive = false;
  for (void* p : small) FreeChunk(p, kChunkBytes);
  for (void* p : big) FreeChunk(p, kBigChunkBytes);
}

void* TakeChunk(size_t bytes) {
  if (pool_alive) {
    std::vector<void*>& free = bytes == kChunkBytes ? Pool().small : Pool().big;
    if (!free.empty()) {
      void* p = free.back();
      free.pop_back();
      return p;
    }
  }
  return bytes == kChunkBytes ? ::operator new(bytes) : hugepages::Map(bytes);
}

void GiveChunk(void* p, size_t bytes) {
  if (kPoolBytes > 0 && pool_alive) {
    ChunkPool& pool = Pool();
    const size_t pooled = pool.small.size() * kChunkBytes + pool.big.size() * kBigChunkBytes;
    if (pooled + bytes <= kPoolBytes) {
      (bytes == kChunkBytes ? pool.small : pool.big).push_back(p);
      return;
    }
  }
  FreeChunk(p, bytes);
}

}  // namespace

Tree::Tree() { document_ = NewNode(NodeType::kDocument); }
Tree::Tree(Tree&& other) noexcept { *this = std::move(other); }

Tree& Tree::operator=(Tree&& other) noexcept {
  if (this == &other) return *this;
  Release();
  node_chunks_ = std::move(other.node_chunks_);
  used_in_last_chunk_ = other.used_in_last_chunk_;
  nodes_in_last_chunk_ = other.nodes_in_last_chunk_;
  char_chunks_ = std::move(other.char_chunks_);
  char_blocks_ = std::move(other.char_blocks_);
  char_next_ = other.char_next_;
  char_left_ = other.char_left_;
  document_ = other.document_;
  quirks_ = other.quirks_;
  doctype_ids_ = std::move(other.doctype_ids_);
  // The moved-from tree is empty; a NewNode on it starts a fresh chunk.
  other.node_chunks_.clear();
  other.used_in_last_chunk_ = 0;
  other.nodes_in_last_chunk_ = 0;
  other.char_chunks_.clear();
  other.char_blocks_.clear();
  other.char_next_ = nullptr;
  other.char_left_ = 0;
  other.document_ = nullptr;
  return *this;
}

// Every node is destroyed in one pass over the chunks; no node owns another, so nothing
// recurses.
Tree::~Tree() { Release(); }

void Tree::Release() {
  for (size_t c = 0; c < node_chunks_.size(); ++c) {
    Node* nodes = static_cast<Node*>(node_chunks_[c].memory);
    const size_t used =
        c + 1 == node_chunks_.size() ? used_in_last_chunk_ : node_chunks_[c].bytes / sizeof(Node);
    for (size_t i = 0; i < used; ++i) nodes[i].~Node();
    GiveChunk(nodes, node_chunks_[c].bytes);
  }
  for (const Chunk& chunk : char_chunks_) GiveChunk(chunk.memory, chunk.bytes);
  node_chunks_.clear();
  char_chunks_.clear();
  char_blocks_.clear();
  used_in_last_chunk_ = 0;
  nodes_in_last_chunk_ = 0;
  char_next_ = nullptr;
  char_left_ = 0;
}

// The first chunks of a tree are small, so that small documents stay small; once a tree
// has many, it is large and takes big ones.
Tree::Chunk Tree::NewChunk() {
  const size_t bytes =
      node_chunks_.size() + char_chunks_.size() < kSmallChunks ? kChunkBytes : kBigChunkBytes;
  return Chunk{TakeChunk(bytes), bytes};
}

Node* Tree::NewNode(NodeType type) {
  if (used_in_last_chunk_ == nodes_in_last_chunk_) {
    node_chunks_.push_back(NewChunk());
    used_in_last_chunk_ = 0;
    nodes_in_last_chunk_ = node_chunks_.back().bytes / sizeof(Node);
  }
  Node* node = new (static_cast<Node*>(node_chunks_.back().memory) + used_in_last_chunk_++) Node();
  node->type = type;
  return node;
}

char* Tree::AllocateChars(size_t n) {
  // Not value-initialised: every byte is written before it is read.
  if (n > kChunkBytes / 4) {
    char_blocks_.push_back(std::unique_ptr<char[]>(new char[n]));
    return char_blocks_.back().get();
  }
  if (n > char_left_) {
    char_chunks_.push_back(NewChunk());
    char_next_ = static_cast<char*>(char_chunks_.back().memory);
    char_left_ = char_chunks_.back().bytes;
  }
  char* out = char_next_;
  char_next_ += n;
  char_left_ -= n;
  return out;
}

void* Tree::AllocateAligned(size_t n, size_t alignment) {
  if (n <= kChunkBytes / 4) {
    const size_t pad =
        (alignment - reinterpret_cast<uintptr_t>(char_next_) % alignment) % alignment;
    if (n + pad <= char_left_) {
      char_next_ += pad;
      char_left_ -= pad;
    } else {
      char_left_ = 0;  // the next chunk starts aligned for any type
    }
  }
  // Blocks of their own are aligned for any type too.
  return AllocateChars(n);
}

std::span<const Attribute> Tree::StoreAttributes(std::span<const Attribute> attrs) {
  if (attrs.empty()) return {};
  Attribute* out = static_cast<Attribute*>(
      AllocateAligned(attrs.size() * sizeof(Attribute), alignof(Attribute)));
  for (size_t i = 0; i < attrs.size(); ++i) {
    new (&out[i]) Attribute(attrs[i]);
    out[i].name = Store(attrs[i].name);
    out[i].value = Store(attrs[i].value);
  }
  return std::span<const Attribute>(out, attrs.size());
}

std::string_view Tree::Store(std::string_view text) {
  if (text.empty()) return {};
  char* p = AllocateChars(text.size());
  std::memcpy(p, text.data(), text.size());
  return std::string_view(p, text.size());
}

void Tree::SetData(Node* node, std::string_view text) {
  node->set_data(Store(text), static_cast<uint32_t>(text.size()));
}

void Tree::AppendData(Node* node, std::string_view more) {
  const std::string_view data = node->data();
  const size_t size = data.size() + more.size();
  if (size <= node->data_capacity()) {
    // The block is the node's own: the view's bytes may be extended in place.
    std::memcpy(const_cast<char*>(data.data()) + data.size(), more.data(), more.size());
    node->set_data(std::string_view(data.data(), size), node->data_capacity());
    return;
  }
  const size_t capacity =
      std::min<size_t>(std::max(size, 2 * static_cast<size_t>(node->data_capacity())), UINT32_MAX);
  char* p = AllocateChars(std::max(capacity, size));
  std::memcpy(p, data.data(), data.size());
  std::memcpy(p + data.size(), more.data(), more.size());
  node->set_data(std::string_view(p, size), size <= capacity ? static_cast<uint32_t>(capacity) : 0);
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
