/*
 * Drives a real Store in a temporary directory under a settable clock, mostly through Prepare and
 * Status, and checks both the returned sessions and the exact bytes left on disk. Tests plant
 * counters, published files, receipts or damaged records by hand before calling the store, so they
 * pin the file formats as well as the behaviour. The last test needs no store and pins the JSON
 * form of a committed session.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/crypto/crypto.h"
#include "internal/platform/json/json.h"
#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::New(root);
    ASSERT_TRUE(opened.ok()) << opened.message();
    store = std::move(*opened);
    // Replaced after opening, so a later clock.set moves the time that Prepare and Status see.
    store->Now = clock.fn();
  }

  // For tests that need only the prefix. A failure is recorded and gives "", which also fails the
  // caller's comparison instead of reading a session that is not there.
  std::string prepare() {
    auto s = store->Prepare();
    EXPECT_TRUE(s.ok()) << s.message();
    return s.ok() ? s->prefix : "";
  }

  std::string sessionFile(const std::string& id) {
    return root + "/.server/sessions/" + id + "/session.json";
  }

  TestDir tmp;
  // Built from `tmp`, so it must be declared after it. The store, declared last, is destroyed
  // first, while the clock and directory still exist.
  std::string root = tmp / "data";
  TestClock clock;
  std::unique_ptr<Store> store;
};

TEST_F(Sessions, PrepareWritesAReadySession) {
  clock.set(beijing(2026, 1, 2, 9, 30));
  auto s = store->Prepare();
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(s->id.size(), 32u);
  EXPECT_EQ(s->prefix, "260102-001");
  EXPECT_EQ(s->expires_at, "2026-01-03T00:00:00+08:00");
  EXPECT_EQ(s->state, "ready");
  EXPECT_TRUE(s->attachments.empty());
  EXPECT_FALSE(s->result.has_value());

  // Pins the whole file: two-space indent, member order, no final newline, and no `result` member
  // while there is none.
  EXPECT_EQ(
      readFile(sessionFile(s->id)),
      "{\n  \"id\": \"" + s->id +
          "\",\n  \"prefix\": \"260102-001\",\n  \"expires_at\": "
          "\"2026-01-03T00:00:00+08:00\",\n  \"state\": \"ready\",\n  \"attachments\": []\n}");
  struct stat st;
  ASSERT_EQ(::stat((root + "/.server/sessions/" + s->id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The counter is stored under the date part as a plain number; the padding to 001 exists only in
  // the prefix.
  EXPECT_EQ(readFile(root + "/.server/sequences.json"), "{\n  \"260102\": 1\n}");

  // Status reads the record from disk again, so equality covers the round trip of every compared
  // member.
  auto again = store->Status(s->id);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, *s);
}

TEST_F(Sessions, PrefixesFollowTheBeijingDate) {
  clock.set(beijing(2026, 1, 2, 23, 0));
  EXPECT_EQ(prepare(), "260102-001");
  EXPECT_EQ(prepare(), "260102-002");
  // 23:30 UTC on 2 January is 07:30 on 3 January in Beijing.
  clock.set(timefmt::Instant(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2)) +
            std::chrono::hours(23) + std::chrono::minutes(30));
  // The UTC date is still 2 January, which would have given 260102-003. The new Beijing date
  // starts its own count at 001.
  EXPECT_EQ(prepare(), "260103-001");
  // Starting a new date keeps the counter of the old one.
  EXPECT_EQ(readFile(root + "/.server/sequences.json"), "{\n  \"260102\": 2,\n  \"260103\": 1\n}");
}

// The next number is above the stored counter and above every sequence number of today's
// files in crv/ and receipts/, whatever state sequences.json is in.
TEST_F(Sessions, AllocationNeverReusesANumber) {
  struct Case {
    const char* what;
    const char* sequences;  // nullptr: no file
    std::vector<std::string> crv;
    std::vector<std::string> receipts;
    const char* want;
  };
  // The result is one above the greater of the counter and the files, and gaps are not filled:
  // files 001, 002 and 005 give 006, not 003. An attachment name such as 260102-002-01-bbbbbb.png
  // counts with its sequence number 2. Padding is to at least three digits, so 999 is followed by
  // 1000.
  const Case cases[] = {
      {"fresh", nullptr, {}, {}, "260102-001"},
      {"files 001 to 005, no counter",
       nullptr,
       {"260102-001-aaaaaa.html", "260102-002-01-bbbbbb.png", "260102-005-cccccc.html"},
       {},
       "260102-006"},
      {"receipts only", nullptr, {}, {"260102-004.json", "260102-005.json"}, "260102-006"},
      {"counter above the files", R"({"260102": 9})", {"260102-005-cccccc.html"}, {}, "260102-010"},
      {"files above the counter",
       R"({"260102": 2, "260101": 40})",
       {"260102-007-cccccc.html"},
       {},
       "260102-008"},
      {"other dates and odd names ignored",
       R"({"260101": 40})",
       {"260101-050-aaaaaa.html", ".pending-abc", "260102-x", "26010-001-aaaaaa.html", "short"},
       {"260103-009.json"},
       "260102-001"},
      {"four digits after 999", R"({"260102": 999})", {}, {}, "260102-1000"},
      {"null counter counts as none", R"({"260102": null})", {}, {}, "260102-001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case, since files left from one would raise the numbers of the
    // next.
    TestDir dir;
    auto s = Store::New(dir / "data");
    ASSERT_TRUE(s.ok()) << s.message();
    (*s)->Now = clock.fn();
    // Makes 260102 the current date, so names and counters of 260101 and 260103 in the table
    // belong to other days.
    clock.set(beijing(2026, 1, 2));
    if (c.sequences) writeFile(dir / "data/.server/sequences.json", c.sequences);
    for (const std::string& n : c.crv) writeFile(dir / ("data/crv/" + n), "x");
    for (const std::string& n : c.receipts) writeFile(dir / ("data/receipts/" + n), "x");
    auto prepared = (*s)->Prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    EXPECT_EQ(prepared->prefix, c.want);
  }
}

// Counters at and near the int64 limit: a number that has no successor (stored or taken
// from a name) refuses the preparation and writes nothing; every other counter is handed
// out and stored exactly, above 2^53 too.
TEST_F(Sessions, CounterAtTheLimit) {
  struct Case {
    const char* what;
    const char* sequences;  // nullptr: no file
    std::vector<std::string> crv;
    const char* want_prefix;     // nullptr: 409 "Invalid sequence state"
    const char* want_sequences;  // the file afterwards, when a prefix is handed out
  };
  // The greatest int64 is 9223372036854775807. A stored ...806 can still hand out ...807, but a
  // stored ...807 has no next. 9007199254740992 is 2^53, and its successor cannot be held by a
  // double, so that case fails if counters pass through floating point. Another date may stand at
  // the maximum, yet a negative number on another date refuses the preparation, because the whole
  // object is validated.
  const Case cases[] = {
      {"stored maximum", R"({"260102": 9223372036854775807})", {}, nullptr, nullptr},
      {"stored maximum less one",
       R"({"260102": 9223372036854775806})",
       {},
       "260102-9223372036854775807",
       "{\n  \"260102\": 9223372036854775807\n}"},
      {"above 2^53 stays exact",
       R"({"260102": 9007199254740992})",
       {},
       "260102-9007199254740993",
       "{\n  \"260102\": 9007199254740993\n}"},
      {"file at the maximum",
       nullptr,
       {"260102-9223372036854775807-aaaaaa.html"},
       nullptr,
       nullptr},
      {"receipt-less file above the counter, one below the maximum",
       R"({"260102": 3})",
       {"260102-9223372036854775806-01-aaaaaa.png"},
       "260102-9223372036854775807",
       "{\n  \"260102\": 9223372036854775807\n}"},
      {"name beyond int64 not counted",
       R"({"260102": 5})",
       {"260102-99999999999999999999-aaaaaa.html"},
       "260102-006",
       "{\n  \"260102\": 6\n}"},
      {"another date at the maximum",
       R"({"260101": 9223372036854775807})",
       {},
       "260102-001",
       "{\n  \"260101\": 9223372036854775807,\n  \"260102\": 1\n}"},
      {"negative", R"({"260102": -1})", {}, nullptr, nullptr},
      {"negative on another date", R"({"260101": -9223372036854775807})", {}, nullptr, nullptr},
      {"literal one beyond int64", R"({"260102": 9223372036854775808})", {}, nullptr, nullptr},
      {"literal far beyond int64", R"({"260102": 99999999999999999999999})", {}, nullptr, nullptr},
      {"exponent beyond int64", R"({"260102": 1e19})", {}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    auto s = Store::New(dir / "data");
    ASSERT_TRUE(s.ok()) << s.message();
    (*s)->Now = clock.fn();
    clock.set(beijing(2026, 1, 2));
    const std::string sequences = dir / "data/.server/sequences.json";
    if (c.sequences) writeFile(sequences, c.sequences);
    for (const std::string& n : c.crv) writeFile(dir / ("data/crv/" + n), "x");
    auto prepared = (*s)->Prepare();
    if (c.want_prefix == nullptr) {
      EXPECT_EQ(prepared.status(), Status::Conflict("Invalid sequence state"));
      // A refusal must leave the file as it was: the same bytes, or still absent if there was
      // none.
      if (c.sequences) {
        EXPECT_EQ(readFile(sequences), c.sequences);
      } else {
        EXPECT_FALSE(fs::exists(sequences));
      }
      // The prefix is allocated before the session directory is made, so a refusal leaves no
      // directory behind.
      EXPECT_TRUE(fs::is_empty(dir / "data/.server/sessions"));
      // There is no session to look at after a refusal, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(prepared.ok()) << prepared.message();
    EXPECT_EQ(prepared->prefix, c.want_prefix);
    // Compares the whole file, so it also shows that counters of other dates survive the rewrite.
    EXPECT_EQ(readFile(sequences), c.want_sequences);
  }
}

TEST_F(Sessions, InvalidSequenceStateBlocksPreparation) {
  // Wrong container, number as a string, fraction, cut-off object, empty file and negative number:
  // each is a conflict, unlike a missing file, which counts as a fresh start.
  for (const char* text :
       {"[]", "{\"260102\": \"3\"}", "{\"260102\": 1.5}", "{", "", "{\"260102\": -4}"}) {
    writeFile(root + "/.server/sequences.json", text);
    EXPECT_EQ(store->Prepare().status(), Status::Conflict("Invalid sequence state")) << text;
  }
  fs::remove(root + "/.server/sequences.json");
  // A directory in the file's place makes the read itself fail. That is an error without a code,
  // kept apart from the conflict for bad content.
  fs::create_directory(root + "/.server/sequences.json");
  auto s = store->Prepare();
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.status().has_code());
}

// The clock is left as the fixture made it, so the expected 260102 rests on TestClock starting on
// that Beijing date. Other tests that plant records for that day without setting the clock rest on
// it too.
TEST_F(Sessions, RandomSourceFailure) {
  crypto::SetRandomFailureForTesting(true);
  auto failed = store->Prepare();
  // Switched off before the first ASSERT, which would leave the test at once and let the failure
  // setting leak into later tests.
  crypto::SetRandomFailureForTesting(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.status().has_code());
  // The counter could not be written either (its temporary name is random too), so the
  // number was not handed out.
  EXPECT_EQ(prepare(), "260102-001");
}

TEST_F(Sessions, ExpiryAtTheNextBeijingMidnight) {
  // One second before midnight: the expiry is the next Beijing midnight, not a fixed time after
  // preparation, so this session lasts a single second.
  clock.set(beijing(2026, 1, 2, 23, 59, 59));
  auto s = store->Prepare();
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(s->expires_at, "2026-01-03T00:00:00+08:00");
  EXPECT_EQ(store->Status(s->id)->state, "ready");
  clock.set(beijing(2026, 1, 3, 0, 0, 0));  // the expiry instant itself has expired
  EXPECT_EQ(store->Status(s->id)->state, "expired");
  // Never written back.
  EXPECT_NE(readFile(sessionFile(s->id)).find("\"ready\""), std::string::npos);

  // The next midnight after 31 December lies in the next year, while the prefix keeps the old
  // year's date.
  clock.set(beijing(2026, 12, 31, 8, 0));
  auto newYear = store->Prepare();
  ASSERT_TRUE(newYear.ok());
  EXPECT_EQ(newYear->expires_at, "2027-01-01T00:00:00+08:00");
  EXPECT_EQ(newYear->prefix, "261231-001");
}

TEST_F(Sessions, StatusErrors) {
  auto s = store->Prepare();
  ASSERT_TRUE(s.ok());
  const std::string id = s->id;
  const Status notFound = Status::NotFound("Publication not found");
  std::string upper = id;
  upper[0] = 'A';
  // In turn: an upper-case letter, 31 characters, a well-formed id without a session, a path, and
  // nothing. The path is 32 characters long, 12 from "../sessions/" and 20 from the id, so its
  // length is right and its characters must refuse it. All give the same answer as an unknown
  // session.
  for (const std::string& bad :
       {upper, id.substr(1), std::string("0123456789abcdef0123456789abcdef"),
        std::string("../sessions/") + id.substr(12), std::string()}) {
    EXPECT_EQ(store->Status(bad).status(), notFound) << bad;
  }
  // A directory without session.json, as a failed Prepare leaves it.
  const std::string empty = "00000000000000000000000000000001";
  fs::create_directory(root + "/.server/sessions/" + empty);
  EXPECT_EQ(store->Status(empty).status(), notFound);

  const std::string text = readFile(sessionFile(id));
  struct Case {
    std::string session;
    Status want;
  };
  // Cut-off JSON, a record carrying another id than its directory, and attachments that are not an
  // array are all an invalid state. The last record decodes but its expiry does not parse, which
  // has its own message.
  const Case cases[] = {
      {"{", Status::Conflict("Invalid publication state")},
      {R"({"id":")" + empty +
           R"(","prefix":"260102-001","expires_at":"2026-01-03T00:00:00+08:00","state":"ready"})",
       Status::Conflict("Invalid publication state")},
      {R"({"id":")" + id + R"(","attachments":{}})", Status::Conflict("Invalid publication state")},
      {R"({"id":")" + id + R"(","prefix":"260102-001","expires_at":"tomorrow","state":"ready"})",
       Status::Conflict("Invalid publication expiry")},
  };
  // Publishing makes paths of the attachments' names, so a record whose `file` is not a
  // published file's URL path is refused before anything is read or written.
  const std::string good =
      R"({"file":"/crv/260102-001-01-abcdef.png","sha256":"","upload_name":""})";
  // Puts the good attachment first and the tested one second, so a check of only the first item
  // would not pass.
  auto withAttachment = [&](const std::string& attachment) {
    return R"({"id":")" + id +
           R"(","prefix":"260102-001","expires_at":"2026-01-03T00:00:00+08:00","state":"ready","attachments":[)" +
           good + "," + attachment + "]}";
  };
  // A path that climbs out, an extra path part, a missing leading slash, an empty name, and a name
  // that is not a published one.
  for (const char* file : {"/crv/../../escape.txt", "/crv/260102-001-01-abcdef.png/x",
                           "crv/260102-001-01-abcdef.png", "/crv/", "/crv/.pending-1"}) {
    writeFile(sessionFile(id), withAttachment(R"({"file":")" + std::string(file) +
                                              R"(","sha256":"","upload_name":""})"));
    EXPECT_EQ(store->Status(id).status(), Status::Conflict("Invalid publication state")) << file;
  }
  // A null item reads as an attachment with an empty `file`, which is refused like any other wrong
  // path.
  writeFile(sessionFile(id), withAttachment("null"));
  EXPECT_EQ(store->Status(id).status(), Status::Conflict("Invalid publication state"));
  // The same record with two good attachments loads, so the refusals above come from the tested
  // item and not from the frame around it.
  writeFile(sessionFile(id), withAttachment(good));
  EXPECT_TRUE(store->Status(id).ok());
  for (const Case& c : cases) {
    writeFile(sessionFile(id), c.session);
    EXPECT_EQ(store->Status(id).status(), c.want) << c.session;
  }
  // Lenient reading: case-insensitive names, unknown members, the last repeat wins.
  writeFile(
      sessionFile(id),
      R"({"ID":")" + id +
          R"(","prefix":"260102-001","Expires_At":"x","expires_at":"2026-01-03T00:00:00+08:00","state":"ready","attachments":null,"more":1})");
  // "ID" fills the id, and the later "expires_at" replaces the "x" before it, which would
  // otherwise be an invalid expiry. Null attachments are accepted, though an object was refused
  // above.
  auto lenient = store->Status(id);
  ASSERT_TRUE(lenient.ok()) << lenient.message();
  EXPECT_EQ(lenient->state, "ready");
  writeFile(sessionFile(id), text);
}

// The receipt decides: a session whose publication has a receipt is committed, even when
// session.json was never rewritten and the expiry has passed.
TEST_F(Sessions, ReceiptMakesTheSessionCommitted) {
  auto s = store->Prepare();
  ASSERT_TRUE(s.ok());
  const std::string bytes = paperHtml("Committed");
  // A paper's name is the prefix and the first six characters of its hash.
  const std::string paper = s->prefix + "-" + Hash(bytes).substr(0, 6) + ".html";
  writeFile(root + "/crv/" + paper, bytes);
  // Left open after the start of session_id, so the same receipt can be finished with a wrong id
  // and then with the right one.
  const std::string receipt = R"({"paper":")" + paper +
                              R"(","published_at":"2026-01-02T12:00:00+08:00","files":{")" + paper +
                              R"(":")" + Hash(bytes) + R"("},"session_id":")";
  // A receipt of that prefix that names another session does not count.
  writeFile(root + "/receipts/" + s->prefix + ".json",
            receipt + "00000000000000000000000000000000\"}");
  EXPECT_EQ(store->Status(s->id)->state, "ready");

  fs::remove(root + "/receipts/" + s->prefix + ".json");
  writeFile(root + "/receipts/" + s->prefix + ".json", receipt + s->id + "\"}");
  // Two days past the expiry of 3 January, so without the receipt this session would read as
  // expired.
  clock.set(beijing(2026, 1, 5));
  auto committed = store->Status(s->id);
  ASSERT_TRUE(committed.ok()) << committed.message();
  EXPECT_EQ(committed->state, "committed");
  ASSERT_TRUE(committed->result.has_value());
  // The record on disk has no result, so these values can only come from the receipt; names in it
  // become paths under /crv/.
  EXPECT_EQ(committed->result->entry, "/crv/" + paper);
  EXPECT_EQ(committed->result->sha256, Hash(bytes));
  EXPECT_EQ(committed->result->created, std::vector<std::string>{"/crv/" + paper});

  // Committed sessions skip the expiry, even a malformed one.
  std::string text = readFile(sessionFile(s->id));
  // 25 is the length of the timestamp replaced: 10 for the date, 1 for the T, 8 for the time and 6
  // for the offset.
  text.replace(text.find("2026-01-03T00:00:00+08:00"), 25, "garbage");
  writeFile(sessionFile(s->id), text);
  EXPECT_EQ(store->Status(s->id)->state, "committed");
}

TEST(SessionJson, AnswerForm) {
  Session s;
  s.id = "0123456789abcdef0123456789abcdef";
  s.prefix = "260102-001";
  s.expires_at = "2026-01-03T00:00:00+08:00";
  s.state = "committed";
  s.attachments = {
      {"/crv/260102-001-01-aaaaaa.png", std::string(64, 'a'), std::string(64, 'a') + ".png"}};
  // publication_committed and index_status are not set here, yet the expected text has true and
  // "ready" for them.
  PublicationResult r;
  r.entry = "/crv/260102-001-bbbbbb.html";
  r.sha256 = std::string(64, 'b');
  r.published_at = "2026-01-02T12:00:00+08:00";
  r.attachments = {"/crv/260102-001-01-aaaaaa.png"};
  r.created = {"/crv/260102-001-01-aaaaaa.png", "/crv/260102-001-bbbbbb.html"};
  s.result = r;
  json::Writer w;
  WriteJson(w, s);
  // Without indentation, unlike the stored file. The session's `attachments` are objects, while
  // those inside `result` are plain paths.
  EXPECT_EQ(*std::move(w).Finish(),
            R"({"id":"0123456789abcdef0123456789abcdef","prefix":"260102-001",)"
            R"("expires_at":"2026-01-03T00:00:00+08:00","state":"committed",)"
            R"("attachments":[{"file":"/crv/260102-001-01-aaaaaa.png","sha256":")" +
                std::string(64, 'a') + R"(","upload_name":")" + std::string(64, 'a') +
                R"(.png"}],"result":{"entry":"/crv/260102-001-bbbbbb.html","sha256":")" +
                std::string(64, 'b') +
                R"(","published_at":"2026-01-02T12:00:00+08:00","publication_committed":true,)"
                R"("index_status":"ready","attachments":["/crv/260102-001-01-aaaaaa.png"],)"
                R"("created":["/crv/260102-001-01-aaaaaa.png","/crv/260102-001-bbbbbb.html"]}})");
}

}  // namespace
}  // namespace crv::store
