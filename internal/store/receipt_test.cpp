#include "internal/store/receipt.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace crv::store {
namespace {

const std::string kHash(64, 'a');

Receipt receipt(std::map<std::string, std::string> files, std::string session = "") {
  Receipt r;
  r.paper = "260101-001-aaaaaa.html";
  r.published_at = "2026-01-01T10:00:00.123456789+08:00";
  r.files = std::move(files);
  r.session_id = std::move(session);
  return r;
}

// What the store writes is read back without the general parser, to the same receipt.
TEST(Receipt, WrittenFormIsReadDirectly) {
  const Receipt receipts[] = {
      receipt({}),
      receipt({{"260101-001-aaaaaa.html", kHash}}),
      receipt({{"260101-001-01-bbbbbb.png", kHash}, {"260101-001-aaaaaa.html", kHash}}, "s1"),
  };
  for (const Receipt& r : receipts) {
    Result<std::string> text = encodeReceipt(r);
    ASSERT_TRUE(text.ok());
    std::optional<Receipt> direct = decodeCanonicalReceipt(*text);
    ASSERT_TRUE(direct.has_value()) << *text;
    Result<Receipt> general = decodeReceipt(*text);
    ASSERT_TRUE(general.ok());
    EXPECT_EQ(*direct, *general) << *text;
    Receipt want = r;
    want.version = 0;
    EXPECT_EQ(*direct, want) << *text;
  }
}

// Any other spelling is left to the general parser: never read directly to something else
// than it would make of it, and never read directly at all where the form differs.
TEST(Receipt, OtherFormsAreLeftToTheParser) {
  const std::string written = *encodeReceipt(
      receipt({{"260101-001-01-bbbbbb.png", kHash}, {"260101-001-aaaaaa.html", kHash}}, "s1"));
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = written;
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  const std::vector<std::string> others = {
      written + "\n",
      " " + written,
      replaced("\"version\": 3", "\"version\": 4"),
      replaced("\"paper\": \"", "\"paper\": \"\\u0032"),  // an escape
      replaced("+08:00", "+08:00\xc3\xa9"),               // not ASCII
      replaced("\"s1\"", "\"s\\\"1\""),
      replaced("\"session_id\"", "\"session\""),
      replaced("\"260101-001-aaaaaa.html\": \"", "\"260101-001-01-bbbbbb.png\": \""),  // repeated
      replaced("260101-001-01-bbbbbb.png", "260101-001-zz-bbbbbb.png"),  // out of order
      replaced(",\n    ", ", "),
      replaced("\n}", "}"),
      replaced("\"files\": {", "\"files\": { "),
      replaced(",\n  \"session_id\": \"s1\"", ",\n  \"session_id\": \"s1\",\n  \"x\": 1"),
      written.substr(0, written.size() - 1),
  };
  for (const std::string& text : others) {
    EXPECT_FALSE(decodeCanonicalReceipt(text).has_value()) << text;
    // The general reading stands: lenient where the text is still a receipt.
    if (text == written + "\n" || text == " " + written) {
      EXPECT_TRUE(decodeReceipt(text).ok()) << text;
    }
  }
}

}  // namespace
}  // namespace crv::store
