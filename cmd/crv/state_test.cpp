/*
 * Tests the state file through real files in temporary directories, and the record's own methods
 * in memory. Together they check that data is not lost: across a save and a load, when the same
 * bytes are added twice, when the older file form is converted, when threads save at once, and
 * when the file is damaged.
 */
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
  // No file has been written yet, so this is the missing file case, which must be an empty state
  // and not an error.
  Result<StateFile> empty = LoadState(dir.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->papers.empty());

  PaperRecord preparing;
  preparing.open =
      OpenPublication{"0123456789abcdef0123456789abcdef", "261215-003", "2026-12-15", "f1"};
  PaperRecord done;
  done.published.push_back({"/crv/261215-001-abcdef.html",
                            "abcdef" + std::string(58, '0'),
                            "2026-12-15T10:00:00+08:00",
                            "f2",
                            "fedcba9876543210fedcba9876543210",
                            {{std::string(64, '1'), "/crv/261215-001-01-111111.png"}}});
  // This version leaves its time, fingerprint, publication id and attachments empty, so the round
  // trip also covers members that are not written.
  done.published.push_back(
      {"/crv/261216-004-bcdef0.html", "bcdef0" + std::string(58, '0'), "", "", "", {}});
  ASSERT_TRUE(SaveRecord(dir.path(), "论文 一.html", done).ok());
  // The second save must keep the record the first one wrote, although it passes only its own
  // paper.
  ASSERT_TRUE(SaveRecord(dir.path(), "b.html", preparing).ok());
  Result<StateFile> got = LoadState(dir.path());
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_EQ(got->papers.size(), 2u);
  const PaperRecord& a = got->papers.at("论文 一.html");
  // The order matters as much as the count: Latest() below expects the version added last at the
  // end.
  ASSERT_EQ(a.published.size(), 2u);
  EXPECT_FALSE(a.open.has_value());
  EXPECT_EQ(a.published[0].entry, done.published[0].entry);
  EXPECT_EQ(a.published[0].published_at, done.published[0].published_at);
  EXPECT_EQ(a.published[0].attachments, done.published[0].attachments);
  EXPECT_EQ(a.Latest()->entry, "/crv/261216-004-bcdef0.html");
  // Addresses are compared, not contents: the lookup must return the element inside the record and
  // no copy.
  EXPECT_EQ(a.WithFingerprint("f2"), &a.published[0]);
  // The second version has an empty fingerprint, so without the guard for empty arguments this
  // would find it.
  EXPECT_EQ(a.WithFingerprint(""), nullptr);
  EXPECT_EQ(a.WithSha256(done.published[1].sha256), &a.published[1]);
  const PaperRecord& b = got->papers.at("b.html");
  ASSERT_TRUE(b.open.has_value());
  EXPECT_EQ(b.open->prefix, "261215-003");
  EXPECT_EQ(b.open->fingerprint, "f1");
  EXPECT_TRUE(b.published.empty());
  // The text searched for has one space after the colon, as the indented writer puts it.
  EXPECT_EQ(ReadFile(dir / ".crv-state.json").find("\"fingerprint\": \"\""), std::string::npos)
      << "empty members are left out";
}

// Works on a record in memory only; no file is involved.
TEST(StateTest, AddingAPublishedVersionNeverDropsOne) {
  PaperRecord r;
  r.AddPublished({"/crv/a.html", "sha-a", "", "", "", {}});
  r.AddPublished({"/crv/b.html", "sha-b", "", "fp-b", "", {}});
  // The same bytes again (a run that published twice): kept once, completed.
  r.AddPublished({"/crv/a.html", "sha-a", "", "fp-a", "", {{"x", "/crv/x.png"}}});
  ASSERT_EQ(r.published.size(), 2u);
  // The first record had no fingerprint and no attachments, so both are filled in from the
  // repeated one.
  EXPECT_EQ(r.published[0].fingerprint, "fp-a");
  EXPECT_EQ(r.published[0].attachments.size(), 1u);
  // Adding the first paper's bytes again does not move it to the end, so the other version is
  // still the newest.
  EXPECT_EQ(r.Latest()->entry, "/crv/b.html");
}

// Covers both meanings of a flat record: one with an entry becomes a published version, one
// without becomes the open publication.
TEST(StateTest, ReadsTheFirstVersionOfTheFile) {
  TempDir dir;
  WriteFile(dir / ".crv-state.json", R"({
  "papers": {
    "done.html": {"publication_id": "aa", "prefix": "261215-001", "prepared_on": "2026-12-15",
                  "fingerprint": "fp1", "entry": "/crv/261215-001-abcdef.html",
                  "sha256": "abcdef00", "published_at": "2026-12-15T10:00:00+08:00"},
    "open.html": {"publication_id": "bb", "prefix": "261215-002", "prepared_on": "2026-12-15",
                  "fingerprint": "fp2"}
  },
  "version": 1
})");
  Result<StateFile> got = LoadState(dir.path());
  ASSERT_TRUE(got.ok()) << got.message();
  const PaperRecord& done = got->papers.at("done.html");
  ASSERT_EQ(done.published.size(), 1u);
  EXPECT_FALSE(done.open.has_value());
  EXPECT_EQ(done.published[0].entry, "/crv/261215-001-abcdef.html");
  // In the flat form the fingerprint and publication id stand beside the prefix; here they must
  // have moved to the published version.
  EXPECT_EQ(done.published[0].fingerprint, "fp1");
  EXPECT_EQ(done.published[0].publication_id, "aa");
  const PaperRecord& open = got->papers.at("open.html");
  EXPECT_TRUE(open.published.empty());
  ASSERT_TRUE(open.open.has_value());
  EXPECT_EQ(open.open->publication_id, "bb");
  EXPECT_EQ(open.open->fingerprint, "fp2");

  // The next save writes the current form and keeps the other paper's record.
  ASSERT_TRUE(UpdateRecord(dir.path(), "open.html", [](PaperRecord& r) { r.open.reset(); }).ok());
  Result<StateFile> again = LoadState(dir.path());
  ASSERT_TRUE(again.ok()) << again.message();
  // Only the other paper was changed, so this record shows that a save carries converted records
  // over into the new form.
  EXPECT_EQ(again->papers.at("done.html").published.size(), 1u);
  EXPECT_FALSE(again->papers.at("open.html").open.has_value());
  EXPECT_NE(ReadFile(dir / ".crv-state.json").find("\"version\": 2"), std::string::npos);
}

// Six threads save five papers each under different names, which makes 30 records. If two saves
// read the same old file, the later write would drop the record of the earlier one and the count
// would fall short.
TEST(StateTest, ConcurrentSavesForDifferentPapersLoseNothing) {
  TempDir dir;
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs; `dir`
    // by reference, as it outlives the threads joined below.
    writers.emplace_back([&dir, t] {
      for (int i = 0; i < 5; ++i) {
        PaperRecord r;
        r.open = OpenPublication{};
        r.open->prefix = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(SaveRecord(dir.path(), "p" + r.open->prefix + ".html", r).ok());
      }
    });
  }
  // All writers must be done before the file is counted.
  for (std::thread& w : writers) w.join();
  Result<StateFile> got = LoadState(dir.path());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->papers.size(), 30u);
}

TEST(StateTest, ADamagedFileIsReportedNotOverwritten) {
  TempDir dir;
  // In order: broken JSON, a list at the top level, a flat record with a number for its prefix (no
  // version means version 1), an object where the list of versions belongs, and an unknown
  // version.
  for (const char* text : {"{", "[]", "{\"papers\": {\"a.html\": {\"prefix\": 7}}}",
                           "{\"papers\": {\"a.html\": {\"published\": {}}}, \"version\": 2}",
                           "{\"papers\": {}, \"version\": 3}"}) {
    SCOPED_TRACE(text);
    WriteFile(dir / ".crv-state.json", text);
    Result<StateFile> got = LoadState(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.message().find("is damaged"), std::string::npos) << got.message();
    // A save loads the file first, so it must fail too, and the bytes on disk must stay exactly as
    // they were.
    EXPECT_FALSE(SaveRecord(dir.path(), "a.html", PaperRecord{}).ok());
    EXPECT_EQ(ReadFile(dir / ".crv-state.json"), text);
  }
}

}  // namespace
}  // namespace crv::client
