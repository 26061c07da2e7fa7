// The fragment serializer on parsed documents and on hand-built trees.
#include <gtest/gtest.h>

#include <string>

#include "internal/platform/html/html.h"

namespace crv::html {
namespace {

const Node* FindElement(const Node* root, std::string_view name) {
  // Depth-first search with an explicit stack; the trees here are small.
  std::vector<const Node*> pending{root};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (node->type == NodeType::kElement && node->name() == name) return node;
    for (const Node* c = node->last_child; c != nullptr; c = c->prev_sibling) pending.push_back(c);
  }
  return nullptr;
}

struct SerializeCase {
  const char* input;
  const char* element;  // whose children are serialised
  const char* want;
};

TEST(SerializeChildren, ParsedDocuments) {
  const SerializeCase cases[] = {
      // Text escapes &, <, > and no-break space, but leaves quotes alone.
      {"<p>a&amp;b&lt;c&gt;d&nbsp;\"e'</p>", "p", "a&amp;b&lt;c&gt;d&nbsp;\"e'"},
      // Attribute values always go in double quotes; &, ", <, > and no-break space escaped.
      {"<p title='a&amp;b\"&lt;&gt;&nbsp;&#39;' id=x>", "body",
       "<p title=\"a&amp;b&quot;&lt;&gt;&nbsp;'\" id=\"x\"></p>"},
      // Void elements have no end tag; other empty elements do.
      {"<br><img src=x><input><hr><wbr><span></span>", "body",
       "<br><img src=\"x\"><input><hr><wbr><span></span>"},
      // Raw-text parents write their text as is.
      {"<script>if (a<b && c>d) x='&amp;'</script>", "head",
       "<script>if (a<b && c>d) x='&amp;'</script>"},
      {"<style>p>q{}</style><xmp>a&b<</xmp><noscript><b>&</noscript>", "html",
       "<head><style>p>q{}</style></head><body><xmp>a&b<</xmp><noscript><b>&</noscript></body>"},
      {"<iframe><p>&amp;</iframe><noembed>&lt;</noembed>", "body",
       "<iframe><p>&amp;</iframe><noembed>&lt;</noembed>"},
      {"<plaintext>a<b>&amp;", "body", "<plaintext>a<b>&amp;</plaintext>"},
      // RCDATA content is escaped again on the way out.
      {"<title>a&amp;b<i></title><textarea>x<y</textarea>", "html",
       "<head><title>a&amp;b&lt;i&gt;</title></head><body><textarea>x&lt;y</textarea></body>"},
      // The leading newline the parser drops after pre/listing/textarea is not put back.
      {"<pre>\n\nx</pre><textarea>\nt</textarea><listing>\nl</listing>", "body",
       "<pre>\nx</pre><textarea>t</textarea><listing>l</listing>"},
      // A template's children are its contents.
      {"<template><p>x</p></template><template><td>c</template>", "head",
       "<template><p>x</p></template><template><td>c</td></template>"},
      // Foreign elements keep their adjusted names; their style is not raw text.
      {"<svg viewbox='0 0 1 1'><foreignobject><p>x</p></foreignobject><style>a&amp;b</style></svg>",
       "body",
       "<svg viewBox=\"0 0 1 "
       "1\"><foreignObject><p>x</p></foreignObject><style>a&amp;b</style></svg>"},
      {"<math definitionurl=u><mi>x</mi></math>", "body",
       "<math definitionURL=\"u\"><mi>x</mi></math>"},
      // Namespaced attributes get their prefixes back.
      {"<svg xlink:href=a xml:lang=en xmlns:xlink=u xmlns=v>", "body",
       "<svg xlink:href=\"a\" xml:lang=\"en\" xmlns:xlink=\"u\" xmlns=\"v\"></svg>"},
      {"<p>x<!--c--><!--a-b--></p>", "body", "<p>x<!--c--><!--a-b--></p>"},
  };
  for (const SerializeCase& c : cases) {
    Result<Tree> tree = ParseDocument(c.input);
    ASSERT_TRUE(tree.ok()) << c.input;
    const Node* element = FindElement(tree->document(), c.element);
    ASSERT_NE(element, nullptr) << c.input;
    EXPECT_EQ(SerializeChildren(*element), c.want) << c.input;
  }
}

TEST(SerializeChildren, WholeDocumentWithDoctype) {
  Result<Tree> tree = ParseDocument("<!DOCTYPE html><!--x--><title>t</title>");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(SerializeChildren(*tree->document()),
            "<!DOCTYPE html><!--x--><html><head><title>t</title></head><body></body></html>");
}

TEST(SerializeChildren, AppendsToExistingText) {
  Tree tree;
  Node* div = tree.NewNode(NodeType::kElement);
  div->set_name("div");
  Node* text = tree.NewNode(NodeType::kText);
  text->set_data("<");
  AppendChild(div, text);
  std::string out = "prefix:";
  AppendSerializedChildren(*div, &out);
  EXPECT_EQ(out, "prefix:&lt;");
}

TEST(SerializeChildren, PiecesOfEveryLengthAroundTheWriteBuffer) {
  // Markup that serialises back to itself: short pieces gather in the writer's buffer,
  // long texts bypass it, and escapes split texts at every offset near its size.
  std::string body;
  for (size_t length : {1, 7, 2047, 2048, 2049, 4090, 4095, 4096, 4097, 8192, 10000}) {
    for (size_t escape_at : {size_t{0}, length / 2, length}) {
      body += "<p title=\"" + std::string(length % 97, 'v') + "&amp;\">";
      body += std::string(escape_at, 'a') + "&lt;" + std::string(length - escape_at, 'b');
      body += "</p>";
    }
  }
  Result<Tree> tree = ParseDocument("<body>" + body);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(SerializeChildren(*FindElement(tree->document(), "body")), body);
}

TEST(SerializeChildren, DeepTreeWithoutRecursion) {
  const int depth = 200000;
  std::string input;
  for (int i = 0; i < depth; ++i) input += "<span>";
  input += "x";
  Result<Tree> tree = ParseDocument(input);
  ASSERT_TRUE(tree.ok());
  const Node* body = FindElement(tree->document(), "body");
  ASSERT_NE(body, nullptr);
  std::string out = SerializeChildren(*body);
  EXPECT_EQ(out.size(), static_cast<size_t>(depth) * (6 + 7) + 1);
  EXPECT_EQ(out.substr(0, 12), "<span><span>");
  EXPECT_EQ(out.substr(static_cast<size_t>(depth) * 6, 8), "x</span>");
}

}  // namespace
}  // namespace crv::html
