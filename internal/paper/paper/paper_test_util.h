// Fixture helpers shared by the paper format's tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/paper/paper/paper.h"

namespace crv::paper::testing {

inline std::string readFixture(const std::string& name) {
  std::ifstream in("testdata/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

// `base` with the first occurrence of `from` replaced by `to`.
inline std::string edit(std::string base, std::string_view from, std::string_view to) {
  size_t at = base.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "fixture lacks: " << from;
    return base;
  }
  return base.replace(at, from.size(), to);
}

// `base` with the content of the first element that opens with `open_tag` (up to the
// next `close_tag`) replaced by `content`.
inline std::string replaceContent(std::string base, std::string_view open_tag,
                                  std::string_view close_tag, std::string_view content) {
  size_t at = base.find(open_tag);
  size_t end = at == std::string::npos ? at : base.find(close_tag, at + open_tag.size());
  if (end == std::string::npos) {
    ADD_FAILURE() << "fixture lacks: " << open_tag;
    return base;
  }
  at += open_tag.size();
  return base.replace(at, end - at, content);
}

// A valid template v3 paper (testdata/paper_v3.html) with the body of one of its sections
// replaced.
inline std::string v3WithSection(std::string_view name, std::string_view content) {
  const std::string open =
      "<section data-section=\"" + std::string(name) + "\" id=\"" + std::string(name) + "\">";
  return replaceContent(readFixture("paper_v3.html"), open, "</section>", content);
}

struct EditCase {
  std::string from;
  std::string to;
  std::string message;  // empty: the edited paper is valid
};

inline void expectMessages(const std::string& base, const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    Result<Document> doc = Parse(edit(base, c.from, c.to));
    if (c.message.empty()) {
      EXPECT_TRUE(doc.ok()) << c.from << " -> " << c.to << ": " << doc.message();
    } else {
      EXPECT_EQ(doc.message(), c.message) << c.from << " -> " << c.to;
    }
  }
}

}  // namespace crv::paper::testing
