/*
 * Checks the stack of open elements two ways: against hand-written tables, and against a plain
 * vector model put through 4000 pseudo-random changes. A small fixture turns words such as
 * "svg:title" into element nodes and pushes them with the name id and HTML flag that the stack's
 * queries rely on. The table tests pin scope answers, top positions and the integration point flag
 * for known stacks. The random test makes each change to the stack and to the model alike, then
 * works out every expected answer by scanning the model, with -1 standing for "not there".
 */
#include "internal/platform/html/open_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/html/node_marks.h"

namespace crv::html::internal {
namespace {

// Builds stacks from words: "p" is an HTML element, "svg:title" or "math:mi" a foreign one.
class StackFixture {
 public:
  // The prefix only selects the namespace and is cut off, so "svg:title" gives an SVG element
  // named "title". The word may be a view into a string that PushAll overwrites on its next read,
  // which is why the name goes through the tree's Store. The node is not attached to any parent.
  Node* Element(std::string_view word) {
    Namespace ns = Namespace::kHtml;
    if (word.starts_with("svg:")) {
      ns = Namespace::kSvg;
      word.remove_prefix(4);
    } else if (word.starts_with("math:")) {
      ns = Namespace::kMathml;
      word.remove_prefix(5);
    }
    Node* node = tree_.NewNode(NodeType::kElement);
    node->set_name(tree_.Store(word));
    node->ns = ns;
    return node;
  }
  // Entries are named by the token's lower-case name, as the builder names them.
  static uint32_t NameId(OpenElements& stack, const Node* node) {
    std::string lower(node->name());
    // The cast to unsigned char is required: tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The node itself keeps its mixed-case name, such as "foreignObject"; only the id is looked up
    // in lower case. The id carries no namespace, so Push is given the HTML flag separately.
    return stack.NameId(lower, LookupTag(lower));
  }
  void Push(OpenElements& stack, std::string_view word) {
    Node* node = Element(word);
    stack.Push(node, NameId(stack, node), node->ns == Namespace::kHtml);
  }
  void PushAll(OpenElements& stack, const std::string& words) {
    std::istringstream in(words);
    std::string word;
    while (in >> word) Push(stack, word);
  }

 private:
  // The tests that use a fixture declare it before their stack, so the stack is destroyed first.
  Tree tree_;
};

TEST(OpenElements, ScopeQueries) {
  struct Case {
    const char* stack;
    Tag tag;
    Scope scope;
    bool in_scope;
  };
  // The last word is the top of the stack. In "html body li ol p", the ol lies between the li and
  // the top and bounds only list item scope, so the li is out of that scope but still in default
  // scope.
  const Case cases[] = {
      {"html body div p", kP, Scope::kDefault, true},
      {"html body p table", kP, Scope::kDefault, false},
      {"html body p td span", kP, Scope::kDefault, false},
      {"html body p applet", kP, Scope::kDefault, false},
      {"html body p button span", kP, Scope::kDefault, true},
      {"html body p button span", kP, Scope::kButton, false},
      {"html body ul li p", kLi, Scope::kListItem, true},
      {"html body li ol p", kLi, Scope::kListItem, false},
      {"html body li ol p", kLi, Scope::kDefault, true},
      {"html body table tr td", kTr, Scope::kTable, true},
      {"html body table tr td", kTr, Scope::kDefault, false},
      {"html body tr table", kTr, Scope::kTable, false},
      {"html body table template tr", kTable, Scope::kTable, false},
      // MathML text integration points, annotation-xml and SVG foreignObject/desc/title
      // bound every scope; other foreign elements do not.
      {"html body p svg:svg svg:g", kP, Scope::kDefault, true},
      {"html body p svg:svg svg:foreignObject span", kP, Scope::kDefault, false},
      {"html body p svg:svg svg:title", kP, Scope::kButton, false},
      {"html body p math:math math:mi", kP, Scope::kDefault, false},
      {"html body p math:math math:annotation-xml", kP, Scope::kListItem, false},
      {"html body p math:math math:mrow", kP, Scope::kDefault, true},
      // An SVG title is not an HTML title.
      {"html head svg:title", kTitle, Scope::kDefault, false},
      {"html", kP, Scope::kDefault, false},
  };
  for (const Case& c : cases) {
    // A new fixture and stack for each case, so no entries carry over from the row before.
    StackFixture f;
    OpenElements stack;
    f.PushAll(stack, c.stack);
    EXPECT_EQ(stack.InScope(c.tag, c.scope), c.in_scope)
        << c.stack << " / " << TagName(c.tag) << " scope " << static_cast<int>(c.scope);
  }
}

TEST(OpenElements, PositionsFollowPushesAndPops) {
  StackFixture f;
  OpenElements stack;
  f.PushAll(stack, "html body div p x-card span svg:svg svg:x-card");
  // Positions count from 0 at the bottom: html 0, body 1, div 2, p 3, the HTML x-card 4, span 5,
  // svg:svg 6, svg:x-card 7.
  EXPECT_EQ(stack.Top(kDiv), 2);
  EXPECT_EQ(stack.TopSpecial(), 3);    // p
  EXPECT_EQ(stack.TopLiBlocker(), 1);  // body: div and p do not stop the li loop
  EXPECT_EQ(stack.TopHtml(), 5);       // span
  // The search starts strictly above the given position: from div at 2 it finds p at 3, and from p
  // itself nothing special is left above.
  EXPECT_EQ(stack.SpecialAbove(2), 3);
  EXPECT_EQ(stack.SpecialAbove(3), -1);
  // Names outside the tag table are told apart by namespace.
  EXPECT_EQ(stack.TopNamed("x-card", kOther, /*html=*/true), 4);
  EXPECT_EQ(stack.TopNamed("x-card", kOther, /*html=*/false), 7);
  EXPECT_EQ(stack.TopNamed("x-other", kOther, /*html=*/true), -1);
  // One match is enough: there is no h1, but the div is in scope because nothing above it bounds
  // default scope.
  EXPECT_TRUE(stack.AnyInScope({kH1, kDiv}, Scope::kDefault));

  // The pointer is taken before the pops, since entry 3 is gone afterwards. Contains and IndexOf
  // take only the node and no stack, so popping an element must also change what its node reports.
  Node* p = stack[3].node;
  EXPECT_TRUE(OpenElements::Contains(p));
  EXPECT_EQ(OpenElements::IndexOf(p), 3u);
  while (stack.size() > 3) stack.Pop();
  EXPECT_FALSE(OpenElements::Contains(p));
  // Five pops leave html, body and div, so each query has to fall back to the next lower match, or
  // to -1 for x-card.
  EXPECT_EQ(stack.TopSpecial(), 2);
  EXPECT_EQ(stack.TopHtml(), 2);
  EXPECT_EQ(stack.TopNamed("x-card", kOther, /*html=*/true), -1);
  EXPECT_TRUE(stack.CurrentIs(kDiv));
  EXPECT_TRUE(stack.EntryIs(1, kBody));
}

// The encoding is matched without regard to case and counts only on annotation-xml: "mi" with
// text/html is no integration point. The SVG names need no attribute.
TEST(OpenElements, HtmlIntegrationPointIsFixedAtPush) {
  Tree tree;
  struct Case {
    Namespace ns;
    const char* name;
    const char* encoding;  // null: no attribute
    bool point;
  };
  const Case cases[] = {
      {Namespace::kMathml, "annotation-xml", "TEXT/html", true},
      {Namespace::kMathml, "annotation-xml", "application/xhtml+xml", true},
      {Namespace::kMathml, "annotation-xml", "text/plain", false},
      {Namespace::kMathml, "annotation-xml", nullptr, false},
      {Namespace::kMathml, "mi", "text/html", false},
      {Namespace::kSvg, "foreignObject", nullptr, true},
      {Namespace::kSvg, "desc", nullptr, true},
      {Namespace::kSvg, "g", nullptr, false},
  };
  for (const Case& c : cases) {
    OpenElements stack;
    Node* node = tree.NewNode(NodeType::kElement);
    node->set_name(c.name);
    node->ns = c.ns;
    // The attribute has to be in place before the Push below, because the flag is worked out
    // there.
    if (c.encoding != nullptr) {
      Attribute attr;
      attr.name = "encoding";
      attr.value = c.encoding;
      node->set_attrs(tree.StoreAttributes({&attr, 1}));
    }
    stack.Push(node, StackFixture::NameId(stack, node), /*html=*/false);
    EXPECT_EQ(stack.back().html_integration_point, c.point)
        << c.name << " " << (c.encoding ? c.encoding : "-");
  }
}

// Pushes, pops and changes in the middle of the stack against a plain vector, with every
// query answered again by brute force after each step: the position lists must stay
// exactly the stack's, also after a Replace that rewrites them in place.
TEST(OpenElements, AgreesWithAPlainStackUnderRandomChanges) {
  // The properties the stack should give each word, stated independently of its own tables. The
  // list and button columns mark only the boundaries those scopes add to the default ones, while
  // the table column is complete in itself.
  struct Word {
    const char* text;
    bool special, li_blocker, scope_default, scope_list, scope_button, scope_table;
  };
  const Word words[] = {
      {"html", 1, 1, 1, 0, 0, 1},      {"body", 1, 1, 0, 0, 0, 0},  {"div", 1, 0, 0, 0, 0, 0},
      {"p", 1, 0, 0, 0, 0, 0},         {"li", 1, 0, 0, 0, 0, 0},    {"ul", 1, 1, 0, 1, 0, 0},
      {"table", 1, 1, 1, 0, 0, 1},     {"td", 1, 1, 1, 0, 0, 0},    {"button", 1, 1, 0, 0, 1, 0},
      {"b", 0, 0, 0, 0, 0, 0},         {"span", 0, 0, 0, 0, 0, 0},  {"x-y", 0, 0, 0, 0, 0, 0},
      {"svg:title", 1, 1, 1, 0, 0, 0}, {"svg:g", 0, 0, 0, 0, 0, 0},
  };
  constexpr size_t kWords = std::size(words);
  StackFixture f;
  // This and the node list below run parallel to the stack: entry i of each describes stack
  // position i, so every operation must edit both.
  std::vector<size_t> model;  // word indices, bottom to top
  std::vector<Node*> nodes;
  OpenElements stack;
  std::mt19937 rng(11);
  // Makes a new node on each call, so no node is entered twice. The last field is false for every
  // word, svg:title included, and this test does not check it.
  auto entry_for = [&](size_t w) {
    Node* node = f.Element(words[w].text);
    return OpenEntry{node, StackFixture::NameId(stack, node), node->ns == Namespace::kHtml, false};
  };
  // Scans bottom to top and keeps the last match, giving the highest position or -1. The result is
  // signed for that reason.
  auto top_where = [&](auto pred) {
    long top = -1;
    for (size_t i = 0; i < model.size(); ++i) {
      if (pred(words[model[i]])) top = static_cast<long>(i);
    }
    return top;
  };
  uint64_t changes = stack.changes();
  for (int step = 0; step < 4000; ++step) {
    const unsigned op = rng() % 10;
    const size_t w = rng() % kWords;
    // An empty model forces a push, so the other branches can pop, and can take a remainder by the
    // model's size without dividing by zero.
    if (model.empty() || op < 4) {
      OpenEntry e = entry_for(w);
      stack.Push(e);
      model.push_back(w);
      nodes.push_back(e.node);
    } else if (op < 7) {
      stack.Pop();
      model.pop_back();
      nodes.pop_back();
    } else if (op == 7) {
      const size_t at = rng() % model.size();
      stack.Remove(at);
      model.erase(model.begin() + static_cast<long>(at));
      nodes.erase(nodes.begin() + static_cast<long>(at));
    } else if (op == 8) {
      // One more than the size, so that an insert can also land on top of the stack.
      const size_t at = rng() % (model.size() + 1);
      OpenEntry e = entry_for(w);
      stack.Insert(at, e);
      model.insert(model.begin() + static_cast<long>(at), w);
      nodes.insert(nodes.begin() + static_cast<long>(at), e.node);
    } else {
      // As the adoption agency does: a range becomes some of its entries, rotated, and new
      // ones, either as many as before or fewer.
      const size_t lo = rng() % model.size();
      // Between 1 and the number of entries from lo upwards: with 5 entries and lo 3, the count is
      // 1 or 2.
      const size_t count = 1 + rng() % (model.size() - lo);
      OpenElements::Entries entries;
      std::vector<size_t> new_words;
      std::vector<Node*> new_nodes;
      // The new range has between 1 and count entries, so a Replace never empties the range or
      // lengthens the stack.
      const size_t keep = rng() % 2 == 0 ? count : 1 + rng() % count;
      std::vector<size_t> pool;  // range positions not reused yet
      for (size_t k = lo; k < lo + count; ++k) pool.push_back(k);
      std::shuffle(pool.begin(), pool.end(), rng);
      for (size_t k = 0; k < keep; ++k) {
        // Taking a position out of the pool when it is used keeps one node from appearing twice in
        // the new range. The positions stay valid because stack, model and nodes are not changed
        // until the whole list is built.
        if (!pool.empty() && rng() % 2 == 0) {
          const size_t from = pool.back();
          pool.pop_back();
          entries.push_back(stack[from]);
          new_words.push_back(model[from]);
          new_nodes.push_back(nodes[from]);
        } else {
          const size_t nw = rng() % kWords;
          OpenEntry e = entry_for(nw);
          entries.push_back(e);
          new_words.push_back(nw);
          new_nodes.push_back(e.node);
        }
      }
      stack.Replace(lo, count, entries);
      model.erase(model.begin() + static_cast<long>(lo),
                  model.begin() + static_cast<long>(lo + count));
      model.insert(model.begin() + static_cast<long>(lo), new_words.begin(), new_words.end());
      nodes.erase(nodes.begin() + static_cast<long>(lo),
                  nodes.begin() + static_cast<long>(lo + count));
      nodes.insert(nodes.begin() + static_cast<long>(lo), new_nodes.begin(), new_nodes.end());
    }
    // The counter must rise on every step, whichever operation ran.
    ASSERT_GT(stack.changes(), changes) << "step " << step;
    changes = stack.changes();

    ASSERT_EQ(stack.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(stack[i].node, nodes[i]) << "step " << step;
      ASSERT_TRUE(OpenElements::Contains(nodes[i]));
      ASSERT_EQ(OpenElements::IndexOf(nodes[i]), i) << "step " << step;
    }
    // All the words are asked for, also those not on the stack at the moment, which must give -1.
    for (size_t q = 0; q < kWords; ++q) {
      const std::string_view text = words[q].text;
      const bool html = !text.starts_with("svg:");
      const std::string_view local = html ? text : text.substr(4);
      const long expected = top_where([&](const Word& x) { return x.text == text; });
      ASSERT_EQ(stack.TopNamed(local, LookupTag(local), html), expected)
          << text << " step " << step;
    }
    ASSERT_EQ(stack.TopSpecial(), top_where([](const Word& x) { return x.special; }));
    ASSERT_EQ(stack.TopLiBlocker(), top_where([](const Word& x) { return x.li_blocker; }));
    ASSERT_EQ(stack.TopHtml(), top_where([](const Word& x) {
                return !std::string_view(x.text).starts_with("svg:");
              }));
    const long def = top_where([](const Word& x) { return x.scope_default; });
    ASSERT_EQ(stack.Boundary(Scope::kDefault), def);
    // The higher of the two boundaries wins: for html, ul the answer is 1, but with a td on top it
    // is 2.
    ASSERT_EQ(stack.Boundary(Scope::kListItem),
              std::max(def, top_where([](const Word& x) { return x.scope_list; })));
    ASSERT_EQ(stack.Boundary(Scope::kButton),
              std::max(def, top_where([](const Word& x) { return x.scope_button; })));
    // Table scope does not include the default boundaries: for html, table, td it gives 1 where
    // default scope gives 2.
    ASSERT_EQ(stack.Boundary(Scope::kTable),
              top_where([](const Word& x) { return x.scope_table; }));
    for (size_t i = 0; i < model.size(); ++i) {
      long above = -1;
      // Stops at the first special entry above i, the nearest and not the topmost: for html, b,
      // div, p and i = 0 it is 2.
      for (size_t k = i + 1; k < model.size() && above < 0; ++k) {
        if (words[model[k]].special) above = static_cast<long>(k);
      }
      ASSERT_EQ(stack.SpecialAbove(i), above) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace crv::html::internal
