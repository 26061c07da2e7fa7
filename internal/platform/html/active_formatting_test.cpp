#include "internal/platform/html/active_formatting.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/html/node_marks.h"

namespace crv::html::internal {
namespace {

// Runs a script of words against a list: "|" pushes a marker, "-" clears to the last
// marker, and "b" or "b.x=1.y=2" pushes a new element with those attributes. Entries print
// as their script words (a marker as "|"), so equal elements read alike; Made(n) is the
// node of the script's n-th element word.
class ListFixture {
 public:
  explicit ListFixture(size_t budget = 1000000) : budget_(budget), list_(&budget_) {}

  Node* Element(std::string_view word) {
    std::vector<std::string_view> parts;
    for (size_t dot; (dot = word.find('.')) != std::string_view::npos;
         word.remove_prefix(dot + 1)) {
      parts.push_back(word.substr(0, dot));
    }
    parts.push_back(word);
    Node* node = tree_.NewNode(NodeType::kElement);
    node->set_name(tree_.Store(parts[0]));
    std::vector<Attribute> attrs;
    for (size_t i = 1; i < parts.size(); ++i) {
      const size_t eq = parts[i].find('=');
      Attribute a;
      a.name = parts[i].substr(0, eq);
      a.value = parts[i].substr(eq + 1);
      attrs.push_back(a);
    }
    node->set_attrs(tree_.StoreAttributes(attrs));
    return node;
  }

  void Run(const std::string& script) {
    std::istringstream in(script);
    std::string word;
    while (in >> word) {
      if (word == "|") {
        list_.PushMarker();
      } else if (word == "-") {
        list_.ClearToMarker();
      } else {
        Node* node = Element(word);
        names_.emplace_back(node, word);
        list_.Push(node, LookupTag(node->name()));
      }
    }
  }

  std::string Print() const {
    std::string out;
    for (size_t i = 0; i < list_.size(); ++i) {
      if (!out.empty()) out += ' ';
      out += list_[i].node == nullptr ? "|" : NameOf(list_[i].node);
    }
    return out;
  }
  std::string NameOf(const Node* node) const {
    for (const auto& [n, word] : names_) {
      if (n == node) return word;
    }
    return "?";
  }
  Node* Made(size_t n) const { return names_[n].first; }

  WorkBudget budget_;
  ActiveFormatting list_;

 private:
  Tree tree_;
  std::vector<std::pair<Node*, std::string>> names_;
};

TEST(ActiveFormatting, NoahsArkKeepsThreeEqualEntriesAfterTheLastMarker) {
  struct Case {
    const char* script;
    const char* list;
  };
  const Case cases[] = {
      {"b b b", "b b b"},
      {"b b b b", "b b b"},
      {"b i b b b", "i b b b"},
      // Attributes compare as sets: order aside, names and values alike.
      {"b.x=1.y=2 b.y=2.x=1 b.x=1.y=2 b.y=2.x=1", "b.y=2.x=1 b.x=1.y=2 b.y=2.x=1"},
      {"b.x=1 b.x=1 b.x=1 b.x=2", "b.x=1 b.x=1 b.x=1 b.x=2"},
      {"b.x=1 b.x=1 b.x=1 b", "b.x=1 b.x=1 b.x=1 b"},
      {"b b b.x=1 b b", "b b.x=1 b b"},
      // Entries before the last marker do not count, and the tag must match.
      {"b b b | b", "b b b | b"},
      {"b b | b b b", "b b | b b b"},
      {"i i i b", "i i i b"},
      // Clearing to the marker brings the counts of the level below back.
      {"b b | i - b b", "b b b"},
      {"b b b | - b", "b b b"},
      {"a | b - -", ""},
  };
  for (const Case& c : cases) {
    ListFixture f;
    f.Run(c.script);
    EXPECT_EQ(f.Print(), c.list) << c.script;
    for (size_t i = 0; i < f.list_.size(); ++i) {
      if (f.list_[i].node != nullptr) {
        EXPECT_EQ(f.list_.Find(f.list_[i].node), static_cast<long>(i));
      }
    }
  }
}

TEST(ActiveFormatting, TheEntryNoahsArkDropsIsTheEarliestAndLosesItsMark) {
  ListFixture f;
  f.Run("b i b b b");
  EXPECT_EQ(f.list_.Find(f.Made(0)), -1);
  EXPECT_FALSE(NodeMarks::Formatting(*f.Made(0)));
  EXPECT_EQ(f.list_.Find(f.Made(2)), 1);
  EXPECT_EQ(f.list_.Find(f.Made(4)), 3);
}

TEST(ActiveFormatting, LastAfterMarker) {
  struct Case {
    const char* script;
    Tag tag;
    long expected;
  };
  const Case cases[] = {
      {"", kA, -1},     {"a b", kA, 0},     {"a b a", kA, 2}, {"a | b", kA, -1},
      {"a | b", kB, 2}, {"a | b -", kA, 0}, {"a | -", kA, 0}, {"b.x=1 b.x=1 b.x=1 b.x=1", kB, 2},
  };
  for (const Case& c : cases) {
    ListFixture f;
    f.Run(c.script);
    EXPECT_EQ(f.list_.LastAfterMarker(c.tag), c.expected) << c.script << " / " << TagName(c.tag);
  }
}

TEST(ActiveFormatting, RemoveSetNodeAndMoveAfter) {
  ListFixture f;
  f.Run("a b i");
  Node* a = f.Made(0);
  Node* b = f.Made(1);
  f.list_.Remove(0);
  EXPECT_EQ(f.Print(), "b i");
  EXPECT_FALSE(NodeMarks::Formatting(*a));
  EXPECT_EQ(f.list_.LastAfterMarker(kA), -1);  // the count followed the removal

  // Three equal entries again only once the removed one is gone from the counts.
  f.Run("b b");
  EXPECT_EQ(f.Print(), "b i b b");
  f.list_.Remove(2);
  f.Run("b");
  EXPECT_EQ(f.Print(), "b i b b");

  Node* clone = f.Element("b");
  f.list_.SetNode(0, clone);
  EXPECT_FALSE(NodeMarks::Formatting(*b));
  EXPECT_TRUE(NodeMarks::Formatting(*clone));
  EXPECT_EQ(f.list_.Find(clone), 0);
  EXPECT_EQ(f.list_.Find(b), -1);

  const Node* i = f.list_[1].node;
  f.list_.MoveAfter(0, i);
  EXPECT_EQ(f.list_[1].node, clone);
  EXPECT_EQ(f.list_[0].node, i);
  EXPECT_EQ(f.list_.Find(clone), 1);
}

TEST(ActiveFormatting, ReconstructFromStopsAtTheLastMarkerOrOpenElement) {
  struct Case {
    const char* script;
    std::vector<size_t> open;  // script elements on the stack of open elements
    size_t from;
  };
  const Case cases[] = {
      {"", {}, 0},       {"a b i", {0, 1, 2}, 3}, {"a b i", {}, 0},   {"a b i", {0}, 1},
      {"a b i", {1}, 2}, {"a b i", {2}, 3},       {"a | b i", {}, 2}, {"a b |", {}, 3},
  };
  for (const Case& c : cases) {
    ListFixture f;
    f.Run(c.script);
    for (size_t k = 0; k < c.open.size(); ++k) NodeMarks::SetStackIndex(*f.Made(c.open[k]), k);
    EXPECT_EQ(f.list_.ReconstructFrom(), c.from) << c.script;
  }
}

TEST(ActiveFormatting, EveryChangeCounts) {
  ListFixture f;
  f.Run("a b");
  const Node* b = f.Made(1);
  uint64_t before = f.list_.changes();
  auto changed = [&]() {
    const bool moved = f.list_.changes() != before;
    before = f.list_.changes();
    return moved;
  };
  f.Run("i");
  EXPECT_TRUE(changed());
  f.Run("|");
  EXPECT_TRUE(changed());
  f.Run("-");
  EXPECT_TRUE(changed());
  f.list_.SetNode(0, f.Element("a"));
  EXPECT_TRUE(changed());
  f.list_.MoveAfter(0, b);
  EXPECT_TRUE(changed());
  f.list_.Remove(0);
  EXPECT_TRUE(changed());
  f.Run("b b b");
  changed();
  f.Run("b");  // Noah's Ark replaces an entry: the list's length stays
  EXPECT_TRUE(changed());
  EXPECT_EQ(f.list_.Find(nullptr), -1);
  EXPECT_FALSE(changed());
}

// Noah's Ark walks back to the earliest of the three equal entries; beyond those three,
// the walk is charged. Three equal b's, then `between` distinct ones, then a fourth b: the
// charge is the distance back, less the three.
TEST(ActiveFormatting, FarApartDuplicatesSpendTheBudget) {
  struct Case {
    int between;
    size_t budget;
    bool spent;
  };
  const Case cases[] = {
      {0, 0, false},      // adjacent duplicates cost nothing
      {100, 100, false},  // distance 103: a charge of 100
      {100, 99, true},
      {100, 1000000, false},
  };
  for (const Case& c : cases) {
    ListFixture f(c.budget);
    std::string script = "b.x=1 b.x=1 b.x=1";
    for (int k = 0; k < c.between; ++k) script += " i.n=" + std::to_string(k);
    script += " b.x=1";
    f.Run(script);
    EXPECT_EQ(f.budget_.spent(), c.spent) << c.between << " between, budget " << c.budget;
    EXPECT_EQ(f.list_.size(), static_cast<size_t>(3 + c.between));
  }
  WorkBudget budget(5);
  budget.Charge(5);
  EXPECT_FALSE(budget.spent());
  budget.Charge(1);
  EXPECT_TRUE(budget.spent());
}

}  // namespace
}  // namespace crv::html::internal
