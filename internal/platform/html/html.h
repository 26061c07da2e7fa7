// HTML5 tokenizer, tree builder and serializer following the WHATWG HTML standard.
//
// Three entry points:
//   * Tokenizer: reads a document token by token, each token with its exact source span.
//     Used alone (switch_raw_text on) it switches to raw text after script, style, title,
//     textarea and the other raw-text elements, as a tokenizer without a tree must.
//   * ParseDocument: the tree-construction algorithm for a whole document.
//   * SerializeChildren: the HTML fragment serialisation algorithm.
//
// Thread-safety: every function here is pure; Tokenizer and Tree objects are not shared
// between threads while being used, but any number of them may run at once. The named
// character reference table is a constant. Each thread keeps the memory of destroyed Trees
// (up to 32 MiB) for the next Tree it builds; a Tree may be destroyed on any thread.
//
// Costs: tokenizing and tree building are linear in the input for every input shape that a
// 32 MiB, 100,000-tag document can take (see the notes in tree_builder.cpp); nothing here
// recurses to a depth the input controls, and destroying a Tree is iterative.
//
// Memory: a Tree holds its nodes, texts and attributes in chunks of its own (about seven
// bytes per input byte for ordinary pages). Large trees, and the builder's large working
// arrays, are mapped in 2 MiB blocks advised for transparent huge pages, because page faults
// would otherwise dominate the cost of a large document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/status/status.h"

namespace crv::html {

class TokenObserver;  // observer.h

namespace internal {
class TreeBuilder;
class NodeMarks;
}  // namespace internal

// ---------------------------------------------------------------------------------------
// Tokens

enum class TokenType {
  kError,           // end of input (the last token); nothing follows
  kText,            // character data, references decoded
  kStartTag,        // <name ...>
  kEndTag,          // </name ...>
  kSelfClosingTag,  // <name .../>
  kComment,         // <!-- ... -->, also bogus comments
  kDoctype,         // <!DOCTYPE ...>
};

// Namespace of an attribute of a foreign element after the tree builder's adjustment.
enum class AttrNamespace : uint8_t { kNone, kXlink, kXml, kXmlns };

// How an attribute's value was written.
enum class AttrQuote : uint8_t {
  kNone,      // no value: the name stands alone (`hidden`)
  kUnquoted,  // `a=b`, also `a=` right before ">"
  kDouble,    // `a="b"`
  kSingle,    // `a='b'`
};

// An attribute's name and value are views. In a Token they stay valid until the
// Tokenizer's next call; in a Tree, as long as the Tree.
//
// The spans are byte offsets [begin, end) into the input the tokenizer read, as written
// there (before lower-casing, reference decoding and newline normalisation):
//   * name: from its first byte to its last (a name may start with "=");
//   * value: the bytes between the quotes for a quoted value, the bytes up to the white
//     space or ">" for an unquoted one; a value written as nothing (`a=""`, `a=>`) has an
//     empty span where it would be, and an attribute without a value has an empty value
//     span at the end of its name.
// Replacing the bytes of the value span with an escaped text of the same quote kind (or
// quoting an unquoted value) rewrites the value alone. The offsets are 32-bit: an input
// of 4 GiB or more (beyond what a Tree accepts) leaves every span 0, and attributes made by
// hand have them 0.
struct Attribute {
  AttrNamespace ns = AttrNamespace::kNone;
  AttrQuote quote = AttrQuote::kNone;
  std::string_view name;   // lower-cased by the tokenizer (foreign adjustments may re-case)
  std::string_view value;  // character references decoded
  uint32_t name_begin = 0;
  uint32_t name_end = 0;
  uint32_t value_begin = 0;
  uint32_t value_end = 0;
};

struct Token {
  TokenType type = TokenType::kError;
  // Tags: the lower-cased tag name. Doctype: the lower-cased name (see has_name).
  std::string name;
  // Text: the characters (after CR/LF normalisation and reference decoding); one token for
  // each run of characters between other tokens.
  // Comment: the comment's text.
  std::string data;
  // Tags: attributes in source order. The tokenizer keeps duplicates; the tree builder
  // drops later duplicates as the standard says.
  std::vector<Attribute> attrs;
  // Doctype fields.
  bool has_name = false;
  bool has_public_id = false;
  bool has_system_id = false;
  bool force_quirks = false;
  std::string public_id;
  std::string system_id;
  // Exact source span [begin, end) of the token in the input bytes. The error token's span
  // is empty and sits at the end of the input. Each token's span starts where the previous
  // one ended, so the spans of all tokens concatenate to the input. Every byte outside tags,
  // comments and doctypes belongs to a text token, so a text token's data is empty when its
  // bytes produce no characters: "</>", an empty CDATA section, or a tag cut off by the end
  // of the input (which is dropped).
  size_t begin = 0;
  size_t end = 0;
};

// The tokenizer states a caller may start in or switch to (html5lib's names in comments).
enum class TokenizerState {
  kData,          // "Data state"
  kRcdata,        // "RCDATA state"
  kRawtext,       // "RAWTEXT state"
  kScriptData,    // "Script data state"
  kPlaintext,     // "PLAINTEXT state"
  kCdataSection,  // "CDATA section state"
};

class Tokenizer {
 public:
  struct Options {
    // When true, the tokenizer itself switches to RCDATA, RAWTEXT, script data or PLAINTEXT
    // after a start tag of textarea/title, style/xmp/iframe/noembed/noframes/noscript,
    // script or plaintext. Off when a tree builder drives the states.
    bool switch_raw_text = false;
    // When false, text tokens carry only their span and leave `data` empty: the text is
    // skipped to the next "<" without copying or decoding references, for callers that
    // read tags alone. Tags, comments and doctypes are unaffected.
    bool text_data = true;
  };

  explicit Tokenizer(std::string_view input) : Tokenizer(input, Options{}) {}
  Tokenizer(std::string_view input, Options options);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Reads the next token. After the end of the input every call returns the error token.
  // The returned reference stays valid until the next call.
  const Token& Next();

  // Switches the state for the next token (used by the tree builder and by tests).
  void SetState(TokenizerState state);
  // The name of the last start tag emitted, for "appropriate end tag" checks.
  void SetLastStartTag(std::string_view name);
  // Whether "<![CDATA[" opens a CDATA section (the adjusted current node is foreign) or a
  // bogus comment. The tree builder sets it before each token.
  void SetAllowCdata(bool allow);

  std::string_view input() const;

 private:
  // The tree builder reports SameAsStandalone to a TokenObserver (observer.h).
  friend class internal::TreeBuilder;
  bool SameAsStandalone() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes a start tag back to text: "<" name, then for each attribute a space, the name,
// "=", and the value HTML-escaped (& ' < > ") in double quotes, then ">". Names are
// written as stored (lower case for tokenizer output).
std::string SerializeStartTag(const Token& tag);

// ---------------------------------------------------------------------------------------
// Tree

enum class NodeType : uint8_t { kDocument, kDoctype, kElement, kText, kComment, kFragment };
enum class Namespace : uint8_t { kHtml, kSvg, kMathml };

// One node of a tree. Nodes live in their Tree's arena and are linked intrusively; they are
// never freed one by one. Names and data are views: of the tag table for known element
// names, otherwise of characters the Tree holds; they live as long as the Tree.
//
// A node is 80 bytes: building a tree is bound by the memory it writes, so an element's
// name and a text's data share one pointer and a 32-bit length, and the attribute count
// and a text's block size share one more word. That is why documents over 1 GiB are
// refused (a text node's data can be about three times the input bytes it comes from).
struct Node {
  NodeType type = NodeType::kText;
  Namespace ns = Namespace::kHtml;  // elements only

 private:
  // The tree builder's bookkeeping while it runs, reached only through internal::NodeMarks:
  // whether the element has an entry in the list of active formatting elements, and one more
  // than its position in the stack of open elements (0 when it is not on the stack). They
  // sit in the padding after the two enums, so they cost no space, and the builder's
  // questions ("is this node on the stack, and where?") cost no lookup. Meaningless in a
  // finished tree.
  friend class internal::NodeMarks;
  bool builder_formatting_ = false;
  uint32_t builder_slot_ = 0;

 public:
  Node* parent = nullptr;
  Node* first_child = nullptr;
  Node* last_child = nullptr;
  Node* prev_sibling = nullptr;
  Node* next_sibling = nullptr;
  // A template element's contents: a kFragment node (null for every other node).
  Node* content = nullptr;

  // Element: local name (lower case for HTML, adjusted case for SVG). Doctype: its name.
  // Empty for every other node.
  std::string_view name() const {
    return HasName() ? std::string_view(chars_, length_) : std::string_view();
  }
  // Text and comment: their data. Empty for every other node.
  std::string_view data() const {
    return HasName() ? std::string_view() : std::string_view(chars_, length_);
  }
  // Elements only, in source order, no duplicates; an array in the Tree's memory.
  std::span<const Attribute> attrs() const {
    return type == NodeType::kElement ? std::span<const Attribute>(attrs_, extra_)
                                      : std::span<const Attribute>();
  }
  // Bytes of the Tree's character block that data() starts, for appending in place; 0 when
  // the data is not in a block of its own (Tree::AppendData then copies it).
  uint32_t data_capacity() const { return HasName() ? 0 : extra_; }

  // Setters for the tree builder and tests. A name or data is at most 4 GiB - 1 bytes.
  void set_name(std::string_view name) {
    chars_ = name.data();
    length_ = static_cast<uint32_t>(name.size());
  }
  void set_data(std::string_view data, uint32_t capacity = 0) {
    chars_ = data.data();
    length_ = static_cast<uint32_t>(data.size());
    extra_ = capacity;
  }
  void set_attrs(std::span<const Attribute> attrs) {
    attrs_ = attrs.data();
    extra_ = static_cast<uint32_t>(attrs.size());
  }

  bool IsElement(std::string_view local, Namespace space = Namespace::kHtml) const {
    return type == NodeType::kElement && ns == space && name() == local;
  }

 private:
  bool HasName() const { return type == NodeType::kElement || type == NodeType::kDoctype; }

  const char* chars_ = nullptr;  // the name or the data
  const Attribute* attrs_ = nullptr;
  uint32_t length_ = 0;
  uint32_t extra_ = 0;  // elements: the attribute count; texts and comments: data_capacity
};
static_assert(sizeof(void*) != 8 || sizeof(Node) == 80, "a Node grew: see the note above it");

enum class QuirksMode { kNoQuirks, kQuirks, kLimitedQuirks };

// The public and system identifiers of a document's doctype. A document has at most one
// doctype, so they live in the Tree rather than in every Node.
struct DoctypeIds {
  bool has_public_id = false;
  bool has_system_id = false;
  std::string public_id;
  std::string system_id;
};

// A document tree and the arena that holds its nodes. Movable, not copyable.
class Tree {
 public:
  Tree();
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;
  ~Tree();

  Node* document() const { return document_; }
  QuirksMode quirks_mode() const { return quirks_; }
  // The identifiers of the doctype node, if the document has one.
  const DoctypeIds& doctype_ids() const { return doctype_ids_; }

  // Arena operations used by the tree builder.
  Node* NewNode(NodeType type);
  // A copy of `text` that lives as long as the tree.
  std::string_view Store(std::string_view text);
  // Sets a text or comment node's data to a copy of `text`, or appends to it. Appending
  // grows the node's block by doubling, so repeated appends cost linear time in total.
  void SetData(Node* node, std::string_view text);
  // A copy of the attributes, names and values included, that lives as long as the tree.
  std::span<const Attribute> StoreAttributes(std::span<const Attribute> attrs);
  void AppendData(Node* node, std::string_view more);
  void set_quirks_mode(QuirksMode mode) { quirks_ = mode; }
  void set_doctype_ids(DoctypeIds ids) { doctype_ids_ = std::move(ids); }

 private:
  // Nodes and characters live in chunks that never move, so pointers and views stay
  // valid; the chunks are given back together with the tree, to a small per-thread pool
  // that the next tree takes them from (parsing one document after another then reuses
  // the same pages instead of returning them to the system and faulting them in again).
  // Texts longer than a quarter chunk get blocks of their own. The first chunks of a tree
  // are small; a tree that has many takes big ones, aligned for huge pages.
  struct Chunk {
    void* memory;
    size_t bytes;
  };
  void Release();
  char* AllocateChars(size_t n);
  void* AllocateAligned(size_t n, size_t alignment);
  Chunk NewChunk();
  std::vector<Chunk> node_chunks_;
  size_t used_in_last_chunk_ = 0;
  size_t nodes_in_last_chunk_ = 0;
  std::vector<Chunk> char_chunks_;
  std::vector<std::unique_ptr<char[]>> char_blocks_;
  char* char_next_ = nullptr;
  size_t char_left_ = 0;
  Node* document_ = nullptr;
  QuirksMode quirks_ = QuirksMode::kNoQuirks;
  DoctypeIds doctype_ids_;
};

// Tree mutations (O(1) each).
void AppendChild(Node* parent, Node* child);
void InsertBefore(Node* parent, Node* child, Node* reference);  // reference may be null
void RemoveFromParent(Node* child);

struct ParseOptions {
  bool scripting = true;  // the scripting flag: noscript content is raw text when on
  // Sees the tokens and elements of the parse as it goes (observer.h); null for none.
  TokenObserver* observer = nullptr;
};

// Builds the tree of a whole document (no context element). Fails only on resource
// exhaustion guards and on inputs over 1 GiB; the message is then for diagnostics only.
inline constexpr size_t kMaxDocumentBytes = size_t{1} << 30;
Result<Tree> ParseDocument(std::string_view input, ParseOptions options = {});

// ---------------------------------------------------------------------------------------
// Serialisation

// The HTML fragment serialisation of the node's children (for a template element, of its
// contents), concatenated.
std::string SerializeChildren(const Node& node);
void AppendSerializedChildren(const Node& node, std::string* out);

// The tree in the html5lib tree-construction "#document" test format, lines joined by "\n"
// without a final newline ("| <html>", "|   <head>", ...).
std::string DumpTree(const Tree& tree);

}  // namespace crv::html
