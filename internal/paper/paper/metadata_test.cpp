/*
 * Checks validateMetadata by feeding it JSON objects that differ from a known good base in at most
 * one member. A row names a base, a member and replacement JSON text; metadataWith builds the
 * object, and the resulting Status message is compared word for word, so the wording and the order
 * of the checks are both pinned. The validator also writes to the object it receives, trimming the
 * subject or filling in a default. The second test covers that side effect, and for this reason
 * every row starts from a freshly built object.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/paper/paper/paper_internal.h"
#include "internal/platform/json/json.h"

namespace crv::paper {
namespace {

// A valid legacy-shaped metadata object with `member` replaced (or, with an empty value,
// removed). The JSON text of the value is given as written.
json::Object metadataWith(const std::string& base_json, const std::string& member,
                          const std::string& value_json) {
  // Parsing again on each call gives the caller its own object, so changes made by
  // validateMetadata in one row can't leak into the next.
  Result<json::Value> base = json::Parse(base_json);
  EXPECT_TRUE(base.ok());
  json::Object o = base->as_object();
  // Rows with an empty member test the base itself, which proves that the failures in other rows
  // come from the replaced member alone.
  if (member.empty()) return o;
  if (value_json.empty()) {
    o.erase(member);
  } else {
    Result<json::Value> v = json::Parse(value_json);
    EXPECT_TRUE(v.ok()) << value_json;
    // Assignment also adds a member the base lacks: kLegacyBase has no period, so its "whenever"
    // row adds one and shows that a period is ignored outside newsletters.
    o[member] = *v;
  }
  return o;
}

// The adjacent raw literals join into one JSON text with six members.
// WritesTrimmedOrDefaultSubject relies on that count, so adding a member here means changing its
// size check too.
const char kLegacyBase[] =
    R"({"format_version":2,"type":"paper","title":"T","subject":"S","keywords":["k"],)"
    R"("review":{"reviewer":"r","result":"passed","note":"n"}})";
// Differs from kLegacyBase in format_version alone. That is enough to change the answer for a
// blank keyword from "invalid keyword" to "empty keyword".
const char kV3Base[] =
    R"({"format_version":3,"type":"paper","title":"T","subject":"S","keywords":["k"],)"
    R"("review":{"reviewer":"r","result":"passed","note":"n"}})";
// Has no subject, so the unmodified row also shows that a newsletter may omit it. Both period
// dates are inclusive: 3 to 9 March is seven days, a valid week.
const char kNewsletterBase[] =
    R"({"format_version":2,"type":"newsletter","title":"T","keywords":["k"],)"
    R"("review":{"reviewer":"r","result":"pending","note":"n"},)"
    R"("period":{"cadence":"weekly","start":"2025-03-03","end":"2025-03-09"}})";

struct Case {
  const char* base;
  std::string member;
  // An empty string can't stand for an empty JSON string here; that would be written as two quote
  // characters.
  std::string value;    // JSON text; empty removes the member
  std::string message;  // empty: valid
};

TEST(ValidateMetadata, Messages) {
  // The subject limit is 80 characters, not bytes. Each character here takes three bytes in UTF-8,
  // so the accepted han80 is 240 bytes long and the refused han81 is 243.
  std::string han80;
  for (int i = 0; i < 80; ++i) han80 += "\xe5\xad\xa6";  // 学
  const std::string han81 = han80 + "\xe5\xad\xa6";
  // Expected messages are exact because Parse hands them to users unchanged. The period rows probe
  // the calendar: 26 February to 4 March 2025 is seven days across a month end, 3 to 10 March is
  // eight and fails, 29 February 2024 exists, and 30 February 2025 fails even though start equals
  // end.
  const Case cases[] = {
      {kLegacyBase, "", "", ""},
      {kLegacyBase, "type", "", "invalid paper type"},
      {kLegacyBase, "type", R"("Paper")", "invalid paper type"},
      {kLegacyBase, "type", R"(1)", "invalid paper type"},
      {kLegacyBase, "type", R"("textbook")", ""},
      {kLegacyBase, "title", "", "missing title"},
      {kLegacyBase, "title", R"(" \t ")", "missing title"},
      {kLegacyBase, "title", R"("\u3000")", "missing title"},  // ideographic space is blank
      {kLegacyBase, "title", R"(["T"])", "missing title"},
      {kLegacyBase, "subject", "", ""},
      {kLegacyBase, "subject", "null", "invalid subject"},
      {kLegacyBase, "subject", "3", "invalid subject"},
      {kLegacyBase, "subject", R"("  ")", "invalid subject"},
      {kLegacyBase, "subject", R"(" . ")", "invalid subject"},
      {kLegacyBase, "subject", R"("..")", "invalid subject"},
      {kLegacyBase, "subject", R"("...")", ""},
      {kLegacyBase, "subject", R"("a/b")", "invalid subject"},
      {kLegacyBase, "subject", R"("a\\b")", "invalid subject"},
      {kLegacyBase, "subject", "\"" + han80 + "\"", ""},
      {kLegacyBase, "subject", "\" " + han80 + " \"", ""},  // trimmed before counting
      {kLegacyBase, "subject", "\"" + han81 + "\"", "invalid subject"},
      {kLegacyBase, "subject", R"("a\tb")", "invalid subject character"},
      {kLegacyBase, "subject", R"("a\u200bb")", "invalid subject character"},
      {kLegacyBase, "subject", R"("a\u00adb")", "invalid subject character"},
      {kLegacyBase, "subject", R"("a\ue000")", "invalid subject character"},
      {kLegacyBase, "subject", R"("a\u0378")", "invalid subject character"},  // unassigned
      {kLegacyBase, "subject", R"("a/\u0001")", "invalid subject"},  // slash is tested first
      {kLegacyBase, "keywords", "", "invalid keywords"},
      {kLegacyBase, "keywords", R"("a b")", "invalid keywords"},
      {kLegacyBase, "keywords", R"({"a":"b"})", "invalid keywords"},
      {kLegacyBase, "keywords", "[]", "empty keywords"},
      {kLegacyBase, "keywords", R"(["a"," "])", "invalid keyword"},
      {kLegacyBase, "keywords", R"(["a",1])", "invalid keyword"},
      {kLegacyBase, "keywords", R"(["a",null])", "invalid keyword"},
      {kLegacyBase, "keywords", R"([" a ","a"])", ""},  // not trimmed, duplicates kept
      {kV3Base, "keywords", R"(["a"," "])", "empty keyword"},
      {kV3Base, "keywords", "[]", "empty keywords"},
      {kLegacyBase, "review", "", "missing review"},
      {kLegacyBase, "review", R"(["r","passed","n"])", "missing review"},
      {kLegacyBase, "review", R"({"reviewer":"r","result":"passed"})", "invalid review field"},
      {kLegacyBase, "review", R"({"reviewer":" ","result":"passed","note":"n"})",
       "invalid review field"},
      {kLegacyBase, "review", R"({"reviewer":"r","result":true,"note":"n"})",
       "invalid review field"},
      {kLegacyBase, "review", R"({"reviewer":"r","result":"passed ","note":"n"})",
       "invalid review result"},
      {kLegacyBase, "review", R"({"reviewer":"r","result":"Passed","note":"n"})",
       "invalid review result"},
      {kLegacyBase, "review", R"({"reviewer":"r","result":"pending","note":"n","x":1})", ""},
      // Period: only newsletters, daily spans one day and weekly seven.
      {kLegacyBase, "period", R"("whenever")", ""},
      {kNewsletterBase, "", "", ""},
      {kNewsletterBase, "period", "", "newsletter needs period"},
      {kNewsletterBase, "period", "[]", "newsletter needs period"},
      {kNewsletterBase, "period", R"({"cadence":"daily","start":"2025-03-04","end":"2025-03-04"})",
       ""},
      {kNewsletterBase, "period", R"({"cadence":"daily","start":"2024-02-29","end":"2024-02-29"})",
       ""},
      {kNewsletterBase, "period", R"({"cadence":"daily","start":"2025-03-04","end":"2025-03-05"})",
       "invalid newsletter period"},
      {kNewsletterBase, "period", R"({"cadence":"weekly","start":"2025-03-03","end":"2025-03-10"})",
       "invalid newsletter period"},
      {kNewsletterBase, "period", R"({"cadence":"weekly","start":"2025-03-09","end":"2025-03-03"})",
       "invalid newsletter period"},
      {kNewsletterBase, "period", R"({"cadence":"weekly","start":"2025-02-26","end":"2025-03-04"})",
       ""},
      {kNewsletterBase, "period", R"({"cadence":"weekly","start":"2025-3-3","end":"2025-03-09"})",
       "invalid newsletter period"},
      {kNewsletterBase, "period", R"({"cadence":"daily","start":"2025-02-30","end":"2025-02-30"})",
       "invalid newsletter period"},
      {kNewsletterBase, "period", R"({"cadence":"daily","start":"2025-03-04 ","end":"2025-03-04"})",
       "invalid newsletter period"},
      {kNewsletterBase, "period", R"({"start":"2025-03-03","end":"2025-03-09"})",
       "invalid newsletter period"},
      {kNewsletterBase, "period", R"({"cadence":"Weekly","start":"2025-03-03","end":"2025-03-09"})",
       "invalid newsletter period"},
      {kNewsletterBase, "period", R"({"cadence":7,"start":"2025-03-03","end":"2025-03-09"})",
       "invalid newsletter period"},
  };
  for (const Case& c : cases) {
    json::Object md = metadataWith(c.base, c.member, c.value);
    Status s = validateMetadata(md);
    // A valid object yields an empty message, so this one comparison covers acceptance and
    // rejection alike. EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(s.message(), c.message) << c.member << " = " << c.value;
  }
}

TEST(ValidateMetadata, WritesTrimmedOrDefaultSubject) {
  struct Case {
    std::string value;  // JSON text; empty: absent
    std::string subject;
  };
  const Case cases[] = {
      {"", "未分类"},
      {R"(" \u3000Physics\n")", "Physics"},
      {R"("a b")", "a b"},
  };
  for (const Case& c : cases) {
    json::Object md = metadataWith(kLegacyBase, "subject", c.value);
    // ASSERT ends the test on a refusal, since the subject of a refused object says nothing about
    // normalisation.
    ASSERT_TRUE(validateMetadata(md).ok()) << c.value;
    EXPECT_EQ(md.at("subject"), json::Value(c.subject)) << c.value;
    // The first row starts with five members after the erase, and the default subject brings it
    // back to six; the other rows keep their six.
    EXPECT_EQ(md.size(), 6u);  // nothing else added or removed
  }
}

}  // namespace
}  // namespace crv::paper
