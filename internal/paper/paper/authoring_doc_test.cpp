// The authors' page (docs/authoring.md, printed by `crv rules`) against the format's own
// rules: its example is a valid paper and its element table is the permitted vocabulary.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "internal/paper/paper/paper.h"
#include "internal/paper/paper/paper_internal.h"

namespace crv::paper {
namespace {

std::string ReadDoc() {
  std::ifstream in(std::string(CRV_SOURCE_DIR) + "/docs/authoring.md", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The words written `like this` in `text`.
std::set<std::string> Quoted(std::string_view text) {
  std::set<std::string> out;
  for (size_t at = text.find('`'); at != std::string_view::npos;) {
    const size_t end = text.find('`', at + 1);
    if (end == std::string_view::npos) break;
    out.emplace(text.substr(at + 1, end - at - 1));
    at = text.find('`', end + 1);
  }
  return out;
}

TEST(AuthoringDoc, ExampleIsAValidPaper) {
  const std::string doc = ReadDoc();
  const size_t begin = doc.find("```html\n");
  ASSERT_NE(begin, std::string::npos);
  const size_t end = doc.find("```\n", begin + 8);
  ASSERT_NE(end, std::string::npos);
  Result<Document> parsed = Parse(doc.substr(begin + 8, end - begin - 8));
  EXPECT_TRUE(parsed.ok()) << parsed.message();
}

TEST(AuthoringDoc, ElementTableIsThePermittedVocabulary) {
  const std::string doc = ReadDoc();
  const size_t table = doc.find("| element | its own attributes |");
  ASSERT_NE(table, std::string::npos);
  std::set<std::string> documented;  // elements in the first column
  std::istringstream rows(doc.substr(table));
  std::string row;
  std::getline(rows, row);  // header
  std::getline(rows, row);  // rule
  std::set<std::string> permitted;
  for (const auto& [name, attrs] : v3Vocabulary()) permitted.emplace(name);
  while (std::getline(rows, row) && row.starts_with("|")) {
    const size_t second = row.find('|', 1);
    const std::set<std::string> elements = Quoted(std::string_view(row).substr(1, second - 1));
    const std::set<std::string> attrs = Quoted(std::string_view(row).substr(second));
    for (const std::string& e : elements) {
      documented.insert(e);
      // The row lists exactly the element's own attributes (values in backticks aside).
      for (const auto& [name, own] : v3Vocabulary()) {
        if (name != e) continue;
        for (std::string_view a : own) EXPECT_TRUE(attrs.contains(std::string(a))) << e << " " << a;
        if (own.empty()) {
          EXPECT_TRUE(attrs.empty()) << e;
        }
      }
    }
  }
  EXPECT_EQ(documented, permitted);
}

}  // namespace
}  // namespace crv::paper
