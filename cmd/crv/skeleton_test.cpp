/*
 * Tests the template by feeding it back through the parser and the validator instead of comparing
 * HTML text. The cases cover the three types, the newsletter week around Beijing midnight, and the
 * options that must be refused with a message naming the cause.
 */
#include "cmd/crv/skeleton.h"

#include <gtest/gtest.h>

#include "internal/paper/paper/paper.h"
#include "internal/paper/validate/validate.h"

namespace crv::client {
namespace {

// Meant for the well-formed literals of these tests, since the parse result is unwrapped without a
// check.
timefmt::Instant at(const char* rfc3339) { return timefmt::ParseRFC3339(rfc3339).value().instant; }

TEST(SkeletonTest, IsAValidPaperButForTheReview) {
  SkeletonOptions options;
  // Outer spaces, angle brackets and an ampersand: the parsed title must come back trimmed and
  // with these characters intact, which shows the escaping is right.
  options.title = "  关于 <格点> & “引号” 的笔记 ";
  options.subject = "数学";
  for (const char* type : {"paper", "textbook", "newsletter"}) {
    SCOPED_TRACE(type);
    options.type = type;
    Result<std::string> html = Skeleton(options, at("2026-12-15T12:00:00Z"));
    ASSERT_TRUE(html.ok()) << html.message();
    Result<paper::Document> doc = paper::Parse(*html);
    ASSERT_TRUE(doc.ok()) << doc.message();
    EXPECT_EQ(doc->Metadata.at("title").as_string(), "关于 <格点> & “引号” 的笔记");
    EXPECT_EQ(doc->Metadata.at("type").as_string(), type);
    std::vector<paper::Issue> issues = validate::Validate(&*doc, {});
    // Exactly one issue may remain, the pending review, so a placeholder that breaks another rule
    // of the validator fails here.
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].Code, "review_pending");
  }
}

TEST(SkeletonTest, NewsletterCoversTheBeijingWeek) {
  struct Case {
    const char* now;
    const char* start;
    const char* end;
  };
  // The third row separates the two time zones: 16:00 UTC on Sunday the 20th is already Monday the
  // 21st in Beijing, so a week taken from the UTC date would start on the 14th.
  const Case cases[] = {
      {"2026-12-15T23:30:00Z", "2026-12-14", "2026-12-20"},       // Wednesday in Beijing
      {"2026-12-20T23:59:59+08:00", "2026-12-14", "2026-12-20"},  // Sunday, last second
      {"2026-12-20T16:00:00Z", "2026-12-21", "2026-12-27"},       // Monday midnight in Beijing
      {"2026-12-31T12:00:00Z", "2026-12-28", "2027-01-03"},       // across the year
  };
  SkeletonOptions options;
  options.type = "newsletter";
  options.title = "周报";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    Result<std::string> html = Skeleton(options, at(c.now));
    ASSERT_TRUE(html.ok());
    Result<paper::Document> doc = paper::Parse(*html);
    ASSERT_TRUE(doc.ok()) << doc.message();
    const json::Value& period = doc->Metadata.at("period");
    EXPECT_EQ(period.Find("cadence")->as_string(), "weekly");
    EXPECT_EQ(period.Find("start")->as_string(), c.start);
    EXPECT_EQ(period.Find("end")->as_string(), c.end);
  }
}

TEST(SkeletonTest, RefusesBadOptions) {
  struct Case {
    SkeletonOptions options;
    std::string error;
  };
  // An empty error means that only the "--subject" start of the message is checked. The 81
  // characters are one more than the limit of 80, and \x7F is the control character DEL.
  const Case cases[] = {
      {{"report", "数学", "zh-CN", "题"}, "--type must be paper, textbook or newsletter"},
      {{"paper", "数学", "zh-CN", " \t"}, "the title must not be empty"},
      {{"paper", "数学", "zh-CN", "两\n行"}, "the title must be one line"},
      {{"paper", " ", "zh-CN", "题"}, "--subject must not be empty"},
      // Options the paper format refuses are refused here, not by the server later.
      {{"paper", "数学/代数", "zh-CN", "题"},
       "--subject \"数学/代数\" is refused by the paper format (invalid subject): a subject is 1 "
       "to 80 characters without \"/\", \"\\\" or control characters, and not \".\" or \"..\"; "
       "see crv rules"},
      {{"paper", "a\\b", "zh-CN", "题"}, ""},
      {{"paper", "..", "zh-CN", "题"}, ""},
      {{"paper", std::string(81, 'x'), "zh-CN", "题"}, ""},
      {{"paper", "x\x7Fy", "zh-CN", "题"}, ""},
  };
  for (const Case& c : cases) {
    // The current time has no effect on the result, as no row is a newsletter.
    Result<std::string> html = Skeleton(c.options, timefmt::Now());
    ASSERT_FALSE(html.ok()) << c.options.subject;
    if (c.error.empty()) {
      EXPECT_TRUE(html.message().starts_with("--subject")) << html.message();
    } else {
      EXPECT_EQ(html.message(), c.error);
    }
  }
}

}  // namespace
}  // namespace crv::client
