// Tree mutations, tag identities and the tree builder's resource guards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/html/html.h"
#include "internal/platform/html/tree_tags.h"

namespace crv::html {
namespace {

std::string ChildNames(const Node* parent) {
  std::string out;
  for (const Node* c = parent->first_child; c != nullptr; c = c->next_sibling) out += c->name();
  // Walk backwards too, so a broken prev link shows up as a mismatch.
  std::string back;
  for (const Node* c = parent->last_child; c != nullptr; c = c->prev_sibling)
    back = std::string(c->name()) + back;
  return out == back ? out : out + "!=" + back;
}

TEST(TreeMutations, InsertRemoveAndMove) {
  Tree tree;
  auto make = [&tree](const char* name) {
    Node* n = tree.NewNode(NodeType::kElement);
    n->set_name(name);
    return n;
  };
  Node* p = make("P");
  Node* q = make("Q");
  Node* a = make("a");
  Node* b = make("b");
  Node* c = make("c");
  Node* d = make("d");
  AppendChild(p, b);
  InsertBefore(p, a, b);  // at the front
  AppendChild(p, d);
  InsertBefore(p, c, d);  // in the middle
  EXPECT_EQ(ChildNames(p), "abcd");
  RemoveFromParent(a);  // first
  RemoveFromParent(d);  // last
  EXPECT_EQ(ChildNames(p), "bc");
  EXPECT_EQ(a->parent, nullptr);
  EXPECT_EQ(a->next_sibling, nullptr);
  AppendChild(q, c);  // moving detaches from the old parent
  EXPECT_EQ(ChildNames(p), "b");
  EXPECT_EQ(ChildNames(q), "c");
  EXPECT_EQ(c->parent, q);
  RemoveFromParent(b);
  EXPECT_EQ(p->first_child, nullptr);
  EXPECT_EQ(p->last_child, nullptr);
  RemoveFromParent(b);  // removing a detached node is harmless
}

TEST(TreeMutations, MovedTreeKeepsItsNodes) {
  Result<Tree> parsed = ParseDocument("<p>x");
  ASSERT_TRUE(parsed.ok());
  Tree tree = std::move(*parsed);
  Tree other;
  other = std::move(tree);
  EXPECT_EQ(DumpTree(other), "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       \"x\"");
}

TEST(TreeTags, EveryKnownNameRoundTrips) {
  using internal::Tag;
  for (uint32_t i = 1; i < internal::kTagCount; ++i) {
    Tag tag = static_cast<Tag>(i);
    EXPECT_EQ(internal::LookupTag(internal::TagName(tag)), tag) << internal::TagName(tag);
  }
  EXPECT_EQ(internal::LookupTag("custom-element"), internal::kOther);
  EXPECT_EQ(internal::LookupTag("DIV"), internal::kOther);  // callers pass lower case
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// n formatting elements that differ in their attributes.
std::string distinct_b(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "<b class=c" + std::to_string(i) + ">";
  return out;
}

// Shapes that stress the builder's bookkeeping: each must build the expected tree and
// take no recursion proportional to its depth (the AddressSanitizer build has a small
// stack, so recursion would crash here).
TEST(TreeBuilder, DeepAndWideShapes) {
  struct Shape {
    std::string name;
    std::string input;
    std::string probe;  // an element name or text the tree must contain
  };
  const std::vector<Shape> shapes = {
      {"nested divs", repeat("<div>", 50000) + "x", "x"},
      {"unclosed b", repeat("<b>", 20000) + "x", "x"},
      // Every b after the third replaces the earliest of three identical entries: constant
      // work per tag, so even more tags than half the input's bytes stay within the budget.
      {"unclosed identical b beyond the work budget's slack", repeat("<b>", 100000) + "x", "x"},
      {"stray end tags under spans", repeat("<span>", 20000) + repeat("</x>", 50000) + "y", "y"},
      {"nested svg", "<svg>" + repeat("<g>", 30000) + "</p>z", "z"},
      {"table cells", "<table>" + repeat("<tr><td>c", 30000) + "</table>", "td"},
      {"list items", repeat("<span>", 20000) + repeat("<li>i", 20000), "li"},
      // Each </b> moves the b one div deeper, eight times, under a deep stack.
      {"adoption under deep stack", "<b>" + repeat("<div>", 10000) + repeat("</b>", 50000) + "w",
       "w"},
      // Each b differs in its attributes, so none of them is a Noah's Ark duplicate.
      {"formatting elements with distinct attributes",
       [] {
         std::string a;
         for (int i = 0; i < 30000; ++i) a += "<b class=c" + std::to_string(i) + ">";
         return a + "q";
       }(),
       "q"},
      // White space goes into the table, other text before it: two text nodes that grow in
      // turns.
      {"text growing in turns around a table", "<table> " + repeat("</td>a</td> ", 30000),
       std::string(30000, 'a')},
      // A long list of active formatting elements with end tags that must not walk it each
      // time: ignored end tags behind a table, an adoption over a long run of spans, and end
      // tags of elements that Noah's Ark dropped from the list.
      {"end tags out of scope",
       "<a>" + distinct_b(20000) + "<table>" + repeat("</a>", 50000) + "</table>z", "z"},
      {"adoption over spans", distinct_b(20000) + "<a>" + repeat("<span>", 20000) + "<div></a>z",
       "z"},
      {"end tags of dropped entries",
       distinct_b(20000) + repeat("<i>", 30000) + repeat("</i>", 30000) + "z", "z"},
      {"many attributes",
       "<p " +
           [] {
             std::string a;
             for (int i = 0; i < 10000; ++i) a += "a" + std::to_string(i % 5000) + "=v ";
             return a;
           }() +
           ">",
       "p"},
  };
  for (const Shape& shape : shapes) {
    Result<Tree> tree = ParseDocument(shape.input);
    ASSERT_TRUE(tree.ok()) << shape.name << ": " << tree.message();
    // The html5lib dump indents by depth, so deep trees are checked by walking instead.
    bool found = false;
    std::vector<const Node*> pending{tree->document()};
    while (!pending.empty() && !found) {
      const Node* node = pending.back();
      pending.pop_back();
      found = (node->type == NodeType::kElement ? node->name() : node->data()) == shape.probe;
      for (const Node* c = node->first_child; c != nullptr; c = c->next_sibling)
        pending.push_back(c);
    }
    EXPECT_TRUE(found) << shape.name;
  }
}

TEST(TreeMutations, DataGrowsWithoutDisturbingOtherNodes) {
  Tree tree;
  Node* a = tree.NewNode(NodeType::kText);
  Node* b = tree.NewNode(NodeType::kText);
  tree.SetData(a, "ab");
  b->set_data(a->data());  // shared, as a cloned node's data is
  tree.AppendData(b, "c");
  EXPECT_EQ(a->data(), "ab");
  EXPECT_EQ(b->data(), "abc");
  std::string want_a = "ab", want_b = "abc";
  for (int i = 0; i < 5000; ++i) {  // in turns, across many chunks and own blocks
    const std::string piece(i % 7 + 1, static_cast<char>('d' + i % 20));
    tree.AppendData(i % 2 ? a : b, piece);
    (i % 2 ? want_a : want_b) += piece;
  }
  EXPECT_EQ(a->data(), want_a);
  EXPECT_EQ(b->data(), want_b);
}

TEST(TreeBuilder, DuplicateAttributesKeepTheFirst) {
  std::string input = "<p";
  for (int i = 0; i < 3000; ++i) input += " a" + std::to_string(i % 1000) + "=" + std::to_string(i);
  input += ">";
  Result<Tree> tree = ParseDocument(input);
  ASSERT_TRUE(tree.ok());
  const Node* p = tree->document()->first_child->last_child->first_child;
  ASSERT_TRUE(p->IsElement("p"));
  ASSERT_EQ(p->attrs().size(), 1000u);
  EXPECT_EQ(p->attrs()[0].name, "a0");
  EXPECT_EQ(p->attrs()[0].value, "0");
  EXPECT_EQ(p->attrs()[999].value, "999");
  // The kept attribute's source spans are its own, not a later duplicate's.
  const Attribute& kept = p->attrs()[999];
  EXPECT_EQ(input.substr(kept.name_begin, kept.name_end - kept.name_begin), "a999");
  EXPECT_EQ(input.substr(kept.value_begin, kept.value_end - kept.value_begin), "999");
  EXPECT_EQ(kept.quote, AttrQuote::kUnquoted);
}

TEST(TreeBuilder, RepeatedReconstructionHitsTheWorkBudget) {
  // Every "<div>x</div>" re-creates all 120 formatting elements: the tree would grow by
  // 120 nodes per 12 input bytes.
  std::string input = "<div>";
  for (int i = 0; i < 120; ++i) input += "<b id=" + std::to_string(i) + ">";
  input += "</div>";
  for (int i = 0; i < 8000; ++i) input += "<div>x</div>";
  Result<Tree> tree = ParseDocument(input);
  EXPECT_FALSE(tree.ok());
}

TEST(TreeBuilder, WorkThatOutgrowsTheInputHitsTheBudget) {
  struct Case {
    std::string name;
    std::string input;
  };
  const Case cases[] = {
      // Each selected option is copied into selectedcontent with every option inside it.
      {"nested selected options", "<select><button><selectedcontent></selectedcontent></button>" +
                                      repeat("<option selected><div>", 3000)},
      // Each selected option checks that it does not hold selectedcontent, from deep down.
      {"selected options under a deep target", "<select>" + repeat("<span>", 20000) +
                                                   "<selectedcontent></selectedcontent>" +
                                                   repeat("<option selected>x", 5000)},
      // Identical formatting elements that recur only after thousands of distinct ones.
      {"far-apart identical formatting elements", repeat(distinct_b(5000), 8)},
  };
  for (const Case& c : cases) {
    Result<Tree> tree = ParseDocument(c.input);
    EXPECT_FALSE(tree.ok()) << c.name;
  }
  // Below the budget the same shapes still parse.
  EXPECT_TRUE(ParseDocument(repeat(distinct_b(5000), 3)).ok());
  EXPECT_TRUE(ParseDocument("<select><button><selectedcontent></selectedcontent></button>" +
                            repeat("<option selected><div>", 20))
                  .ok());
}

TEST(TreeBuilder, RefusesDocumentsOverOneGibibyte) {
  // Node lengths are 32-bit; the size is checked before a byte is read, so the view's bytes
  // past the first are never touched.
  const char byte = 'x';
  EXPECT_FALSE(ParseDocument(std::string_view(&byte, kMaxDocumentBytes + 1)).ok());
  EXPECT_TRUE(ParseDocument(std::string_view(&byte, 1)).ok());
}

TEST(TreeBuilder, ScriptingFlagDecidesNoscriptContent) {
  Result<Tree> on = ParseDocument("<body><noscript><p>x</p></noscript>");
  Result<Tree> off =
      ParseDocument("<body><noscript><p>x</p></noscript>", ParseOptions{.scripting = false});
  ASSERT_TRUE(on.ok() && off.ok());
  EXPECT_NE(DumpTree(*on).find("\"<p>x</p>\""), std::string::npos);
  EXPECT_NE(DumpTree(*off).find("<p>\n|         \"x\""), std::string::npos);
}

// Inputs kept from fuzzing and from parsers that crashed on them: the first byte chooses
// the scripting flag, as in tree_fuzz.cpp. Each must parse, dump and serialise.
TEST(TreeBuilder, FuzzRegressionInputs) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("tree_fuzz_regressions")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string data = bytes.str();
    if (data.empty()) continue;
    ++count;
    Result<Tree> tree = ParseDocument(std::string_view(data).substr(1),
                                      ParseOptions{.scripting = (data[0] & 1) != 0});
    ASSERT_TRUE(tree.ok()) << entry.path();
    EXPECT_FALSE(DumpTree(*tree).empty()) << entry.path();
    Result<Tree> again = ParseDocument(SerializeChildren(*tree->document()));
    EXPECT_TRUE(again.ok()) << entry.path();
  }
  EXPECT_GE(count, 2);
}

TEST(TreeBuilder, TablesAroundForeignContent) {
  // Two inputs that crash other parsers: a select inside an SVG desc inside a table, and a
  // CDATA section in a MathML text integration point inside a table.
  Result<Tree> a = ParseDocument("<table><svg><select><desc><select><td>");
  ASSERT_TRUE(a.ok());
  // The svg is foster-parented before the table; the HTML select goes inside the SVG desc
  // (an HTML integration point); the td clears the stack back to the table.
  EXPECT_EQ(DumpTree(*a),
            "| <html>\n|   <head>\n|   <body>\n|     <svg svg>\n|       <svg select>\n"
            "|         <svg desc>\n|           <select>\n|     <table>\n|       <tbody>\n"
            "|         <tr>\n|           <td>");
  Result<Tree> b = ParseDocument("<table><math><mi><![CDATA[a]]><");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(DumpTree(*b),
            "| <html>\n|   <head>\n|   <body>\n|     <math math>\n|       <math mi>\n"
            "|         \"a<\"\n|     <table>");
}

}  // namespace
}  // namespace crv::html
