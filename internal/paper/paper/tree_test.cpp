/*
 * Parses small HTML bodies, looks up one element by name and compares what the tree helpers return
 * for it. Expected values come from hand-written tables, from a slow reference collapse applied to
 * the output of `text`, or from running `plain` and `walk` beside `scanPlain`. Because the
 * reference starts from `text`, the tables with literal strings are what pin `text` itself. The
 * nodes are reached through the parsed tree, so each test holds the tree in a local for as long as
 * it uses them.
 */
#include "internal/paper/paper/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/html/html.h"
#include "internal/platform/unicode/unicode.h"

namespace crv::paper {
namespace {

// The first element named `name` in a parsed document.
const Node* find(const html::Tree& tree, std::string_view name) {
  const Node* found = nullptr;
  Status s = walk(*tree.document(), [&](const Node& n) {
    // The visitor never fails, so the walk goes on after a match; the null check is what keeps the
    // first match in pre-order rather than the last. With no match the result stays null.
    if (found == nullptr && isNamed(n, name)) found = &n;
    return Status::OK();
  });
  EXPECT_TRUE(s.ok());
  return found;
}

html::Tree parse(const std::string& body) {
  Result<html::Tree> tree = html::ParseDocument("<!DOCTYPE html><body>" + body);
  EXPECT_TRUE(tree.ok());
  return std::move(tree).value();
}

TEST(TreeHelpers, TextPlainLiteral) {
  struct Case {
    std::string html;  // inside <div>
    std::string text;
    std::string plain;
    std::string literal;
  };
  // A break comes only after an element, so in the first row `a` and `b` touch: "ab\nc\nd". Cells
  // add none, which gives "12\n3\n", and `plain` drops the final feed because no visible character
  // follows it. The literals in the last row are split because a hex escape would otherwise take
  // in a following letter such as `a` or `b`.
  const Case cases[] = {
      {"a<p>b</p>c<br>d", "ab\nc\nd", "ab c d", "abcd"},
      {"<script>x</script><style>y</style><template>z</template>", "", "", "xyz"},
      {"<ul><li>e</li><li>f</li></ul><span>g</span>", "e\nf\ng", "e f g", "efg"},
      {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "12\n3\n", "12 3", "123"},
      {"<h1>t</h1><h6>u</h6><section>v</section><dl><dt>w</dt><dd>x</dd></dl>", "t\nu\nv\nw\nx\n",
       "t u v w x", "tuvwx"},
      {" \xc2\xa0"
       "a\xe3\x80\x80"
       "b\t<!-- c --><em> c </em>",
       " \xc2\xa0"
       "a\xe3\x80\x80"
       "b\t c ",
       "a b c",
       " \xc2\xa0"
       "a\xe3\x80\x80"
       "b\t c "},
  };
  for (const Case& c : cases) {
    html::Tree tree = parse("<div>" + c.html + "</div>");
    const Node* div = find(tree, "div");
    ASSERT_NE(div, nullptr);
    EXPECT_EQ(text(*div), c.text) << c.html;
    EXPECT_EQ(plain(*div), c.plain) << c.html;
    EXPECT_EQ(literal(*div), c.literal) << c.html;
  }
}

TEST(TreeHelpers, PlainJoinsWordsAcrossTextPieces) {
  // Prose with single spaces is copied whole; anything else takes the character-by-character
  // way. Both must agree on where spaces go, also where one text node ends and the next
  // begins.
  struct Case {
    std::string html;  // inside <div>
    std::string plain;
  };
  const Case cases[] = {
      {"one two three", "one two three"},
      {" lead <em>in</em> trail ", "lead in trail"},
      {"a<em> </em>b", "a b"},
      {"a<em>b</em>c", "abc"},
      {"a <em> b</em>", "a b"},
      {"x  y\n\nz", "x y z"},
      {"\xe4\xb8\xad\xe6\x96\x87 \xe6\x96\x87\xe6\x9c\xac",
       "\xe4\xb8\xad\xe6\x96\x87 \xe6\x96\x87\xe6\x9c\xac"},
      {"a\xe2\x80\x83<em>b</em>", "a b"},  // EM SPACE ends a piece
      {"a\xe2\x80\x94"
       "b \xc2\xa9 c",
       "a\xe2\x80\x94"
       "b \xc2\xa9 c"},  // em dash, (c): no spaces
      {"a\x01"
       "b c",
       "a\x01"
       "b c"},  // a control character that is no space
      {"<p>a</p> <p> </p><p>b</p>", "a b"},
  };
  for (const Case& c : cases) {
    html::Tree tree = parse("<div>" + c.html + "</div>");
    const Node* div = find(tree, "div");
    ASSERT_NE(div, nullptr);
    EXPECT_EQ(plain(*div), c.plain) << c.html;
  }
}

// The plain text written the slow, obvious way: split at every Unicode white-space
// character and joined with single spaces.
std::string collapsedSlowly(std::string_view s) {
  std::string out;
  // Remembers white space until a visible character follows, so " a  b " gives "a b": the leading
  // run is dropped since `out` is still empty, and the trailing one is never written.
  bool space = false;
  for (std::string_view rest = s; !rest.empty();) {
    unicode::Decoded d = unicode::DecodeFirst(rest);
    const std::string_view ch = rest.substr(0, static_cast<size_t>(d.length));
    rest.remove_prefix(ch.size());
    if (unicode::IsWhiteSpace(d.code_point)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

TEST(TreeHelpers, PlainOfLongTextsMatchesSlowCollapse) {
  // Long runs of prose go sixteen bytes at a time; white space of every kind is placed at
  // every offset, so it falls on and around each chunk boundary and at piece ends.
  const std::string_view spaces[] = {
      " ",        "  ",           "\n",  " \t ", "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\x83",
      "\xc2\xa9", "\xe3\x80\x81", "\x01"};
  // The prose is 43 bytes long, so offsets 0 to 39 all fall in its first copy and pass the chunk
  // edges at 16 and 32. The last three entries of `spaces` are not white space; they stop the
  // chunk loop but must still be copied.
  const std::string prose = "The quick brown fox, \xe6\x95\xb0\xe6\x8d\xae and more words.";
  for (std::string_view space : spaces) {
    for (size_t at = 0; at < 40; ++at) {
      std::string piece = prose + prose;
      piece.insert(at, space);
      // The second form makes the text arrive in several pieces, so a space pending or a buffer
      // filled by one piece carries over to the next.
      for (const std::string& html :
           {piece, piece + "<em>" + piece + "</em>" + std::string(space), "<b>" + piece + "</b>"}) {
        html::Tree tree = parse("<div>" + html + "</div>");
        const Node* div = find(tree, "div");
        ASSERT_NE(div, nullptr);
        // The expectation is built from the parsed text, not from the source string, since some
        // offsets, such as 22, insert the space inside a three-byte character.
        EXPECT_EQ(plain(*div), collapsedSlowly(text(*div))) << html;
        // A size of 3 gives a 19-byte buffer, so `Append` has to grow it. An 87-byte first piece
        // makes it 103 bytes; a second one no longer fits and doubles it to 206, which must keep
        // the text already written.
        EXPECT_EQ(scanPlain(*div, 3).text, collapsedSlowly(text(*div))) << html;
      }
    }
  }
}

TEST(TreeHelpers, ScanPlainGivesEachLinkItsOwnPlainText) {
  const std::string cases[] = {
      "<a href=x> lead</a> <a>a  b </a>c<a>d</a>",
      "x <a>\n y\n</a>\n<img src=i> z<a> </a><a></a>",
      "<p>para<a>in <br> para</a></p><a><img src=j><em> e </em>f</a>",
      "<a>out<b>bold</b></a><a>\xe3\x80\x80wide\xc2\xa0spaced\xe3\x80\x80</a>",
      "<template><a>hidden <b>x</b></a></template><script>s</script><a>seen</a>",
      "<table><tr><td><a>cell</a></td></tr></table><svg><a>drawn</a></svg>",
  };
  for (const std::string& c : cases) {
    html::Tree tree = parse("<div> " + c + " </div>");
    const Node* div = find(tree, "div");
    ASSERT_NE(div, nullptr);
    const PlainScan scan = scanPlain(*div);
    EXPECT_EQ(scan.text, plain(*div)) << c;
    // A size given too small only makes the text grow.
    EXPECT_EQ(scanPlain(*div, 1).text, plain(*div)) << c;
    std::vector<const Node*> expected;
    // Links are recorded on entry, so their order must match this pre-order walk, even though a
    // link's end is only set on leaving it.
    ASSERT_TRUE(walk(*div, [&](const Node& n) {
                  if (isNamed(n, "a") || isNamed(n, "img")) expected.push_back(&n);
                  return Status::OK();
                }).ok());
    ASSERT_EQ(scan.links.size(), expected.size()) << c;
    for (size_t i = 0; i < expected.size(); ++i) {
      const LinkText& link = scan.links[i];
      EXPECT_EQ(link.element, expected[i]) << c << " link " << i;
      // Only the link inside the template is hidden. It comes first in its case, and the link
      // after the script must be visible again.
      EXPECT_EQ(link.hidden, c.starts_with("<template>") && i == 0) << c << " link " << i;
      // A hidden link adds nothing to the scanned text, while `plain` called on the link itself
      // would still return its words, so the two cannot be compared.
      if (!link.hidden) {
        // In the second case the first link starts at 1, after "x", and ends at 3, covering " y";
        // `linkLabel` removes that space. The image and the links without visible text have equal
        // begin and end and give an empty label.
        EXPECT_EQ(linkLabel(scan.text, link), plain(*link.element)) << c << " link " << i;
      }
    }
  }
}

TEST(TreeHelpers, AttributesAndElements) {
  html::Tree tree = parse("<p id=\"x\" hidden>a<!-- c --><b>1</b> <i>2</i></p>");
  const Node* p = find(tree, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(attr(*p, "id"), "x");
  EXPECT_EQ(attr(*p, "hidden"), "");
  EXPECT_EQ(attr(*p, "class"), "");
  // `attr` returns an empty value both for `hidden` and for the absent `class`; only `has` tells
  // them apart.
  EXPECT_TRUE(has(*p, "hidden"));
  EXPECT_FALSE(has(*p, "class"));
  std::vector<std::string> names;
  for (const Node* e : elements(*p)) names.emplace_back(e->name());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "i"}));
  EXPECT_EQ(inner(*p), "a<!-- c --><b>1</b> <i>2</i>");
}

TEST(TreeHelpers, WalkIsPreOrderAndStopsAtFirstError) {
  html::Tree tree = parse("<div><p><b>x</b></p><i>y</i><u>z</u></div>");
  std::vector<std::string> seen;
  Status s = walk(*find(tree, "div"), [&](const Node& n) {
    if (!isElement(n)) return Status::OK();
    seen.emplace_back(n.name());
    // `b` is seen before `i` because children come before later siblings, and `u` is never
    // visited. Text nodes are visited too but return before being recorded.
    if (n.name() == "i") return Status::Error("stop at i");
    return Status::OK();
  });
  EXPECT_EQ(s.message(), "stop at i");
  EXPECT_EQ(seen, (std::vector<std::string>{"div", "p", "b", "i"}));
}

TEST(TreeHelpers, OnlyText) {
  struct Case {
    std::string html;  // inside <p>
    std::string value;
    std::string message;
  };
  // Only the ends are trimmed, so the two spaces in "a  b" stay, unlike in `plain`. A comment is a
  // child that is not text, so it fails the element even beside valid text.
  const Case cases[] = {
      {" a  b ", "a  b", ""},
      {"a&amp;b", "a&b", ""},
      {" \xe3\x80\x80 ", "", "metadata values must not be empty"},
      {"", "", "metadata values must not be empty"},
      {"a<!-- c -->", "", "metadata values must contain text only"},
      {"a<b>b</b>", "", "metadata values must contain text only"},
  };
  for (const Case& c : cases) {
    html::Tree tree = parse("<p>" + c.html + "</p>");
    Result<std::string> v = onlyText(*find(tree, "p"));
    // Compared for successes too, where the message must be empty, so an unexpected failure shows
    // here before the value is read.
    EXPECT_EQ(v.message(), c.message) << c.html;
    if (v.ok()) {
      EXPECT_EQ(*v, c.value) << c.html;
    }
  }
}

}  // namespace
}  // namespace crv::paper
