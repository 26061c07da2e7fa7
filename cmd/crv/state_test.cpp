#include "cmd/crv/state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cmd/crv/process_fixture.h"

namespace crv::client {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

TEST(StateTest, RecordsSurviveARoundTripAndOtherRecordsStay) {
  TempDir dir;
  Result<StateFile> empty = LoadState(dir.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->papers.empty());

  PaperRecord preparing{"0123456789abcdef0123456789abcdef", "261215-003", "2026-12-15", "f1", "", "", ""};
  PaperRecord done{"fedcba9876543210fedcba9876543210", "261215-001", "2026-12-15", "f2",
                   "/crv/261215-001-abcdef.html", "abcdef" + std::string(58, '0'),
                   "2026-12-15T10:00:00+08:00"};
  ASSERT_TRUE(SaveRecord(dir.path(), "论文 一.html", done).ok());
  ASSERT_TRUE(SaveRecord(dir.path(), "b.html", preparing).ok());
  Result<StateFile> got = LoadState(dir.path());
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_EQ(got->papers.size(), 2u);
  const PaperRecord& a = got->papers.at("论文 一.html");
  EXPECT_EQ(a.entry, done.entry);
  EXPECT_EQ(a.sha256, done.sha256);
  EXPECT_EQ(a.published_at, done.published_at);
  EXPECT_EQ(a.fingerprint, "f2");
  EXPECT_EQ(got->papers.at("b.html").prefix, "261215-003");
  EXPECT_EQ(ReadFile(dir / ".crv-state.json").find("\"entry\": \"\""), std::string::npos)
      << "empty members are left out";
}

TEST(StateTest, ConcurrentSavesForDifferentPapersLoseNothing) {
  TempDir dir;
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&dir, t] {
      for (int i = 0; i < 5; ++i) {
        PaperRecord r;
        r.prefix = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(SaveRecord(dir.path(), "p" + r.prefix + ".html", r).ok());
      }
    });
  }
  for (std::thread& w : writers) w.join();
  Result<StateFile> got = LoadState(dir.path());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->papers.size(), 30u);
}

TEST(StateTest, ADamagedFileIsReportedNotOverwritten) {
  TempDir dir;
  for (const char* text : {"{", "[]", "{\"papers\": {\"a.html\": {\"prefix\": 7}}}"}) {
    SCOPED_TRACE(text);
    WriteFile(dir / ".crv-state.json", text);
    Result<StateFile> got = LoadState(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.message().find("is damaged"), std::string::npos) << got.message();
    EXPECT_FALSE(SaveRecord(dir.path(), "a.html", PaperRecord{}).ok());
    EXPECT_EQ(ReadFile(dir / ".crv-state.json"), text);
  }
}

}  // namespace
}  // namespace crv::client
