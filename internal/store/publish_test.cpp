/*
 * Drives Store::Publish on a real temporary directory and checks both the returned status and what
 * is left in crv/, receipts/ and .server/. The fixture opens a new store for each test and then
 * replaces its clock, so that dates, number prefixes and expiry are under the test's control. A
 * session test prepares a session, may stage attachments with Upload, builds a paper that links to
 * them by name and hash, and publishes it. Failures are brought about by moving the clock or by
 * changing files behind the store's back.
 */
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testmode.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

// These three repeat statuses that Store::Publish builds, text included, so a message reworded
// there has to be changed here too.
const Status kValidationFailed =
    Status::InvalidArgument("Paper validation failed; use the paper check API for details");
const Status kCrossed =
    Status::Conflict("Publication crossed Beijing midnight; prepare a new publication");
const Status kRecovery =
    Status::Conflict("Publication requires recovery; existing file cannot be overwritten");

class Publishing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::New(root, suiteOptions());
    ASSERT_TRUE(opened.ok()) << opened.message();
    store = std::move(*opened);
    // Opening has already finished when the clock is replaced; the test clock governs number
    // allocation, expiry and publication times from here on.
    store->Now = clock.fn();
  }

  // A gtest ASSERT cannot be used in a function that returns a value, so a failed Prepare is
  // recorded and the test goes on with an empty Session.
  Session prepare() {
    auto s = store->Prepare();
    EXPECT_TRUE(s.ok()) << s.message();
    return s.ok() ? *s : Session{};
  }

  // Gives bare file names, in a set because directory_iterator promises no order.
  std::set<std::string> list(const std::string& dir) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root + "/" + dir)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // The order of these members matters: root is computed from tmp, and store, declared last, is
  // destroyed before tmp.
  TestDir tmp;
  std::string root = tmp / "data";
  TestClock clock;
  std::unique_ptr<Store> store;
};

TEST_F(Publishing, SessionWithTwoAttachments) {
  // 480 milliseconds give a fraction with a trailing zero, which the formatted time drops: 33.48,
  // not 33.480.
  clock.set(beijing(2026, 1, 2, 21, 7, 33) + std::chrono::milliseconds(480));
  Session s = prepare();
  const Upload css = uploadOf("p { color: #333 }", ".css");
  const Upload png = uploadOf("png bytes", ".png");
  auto staged = store->Upload(s.id, {css, png});
  ASSERT_TRUE(staged.ok()) << staged.message();
  // The staged file is given as "/crv/" plus its name; cutting those five characters leaves the
  // bare name that the links, the directory and the receipt use.
  const std::string cssName = (*staged)[0].file.substr(5), pngName = (*staged)[1].file.substr(5);
  const Upload paper = uploadOf(paperHtml("Two attachments", imgOf(pngName, Hash(png.data)),
                                          styleOf(cssName, Hash(css.data))),
                                ".html");

  auto result = store->Publish(paper, s.id);
  ASSERT_TRUE(result.ok()) << result.message();
  // An upload's name begins with its full SHA-256, so its first six characters are the hash digits
  // that go into the published name.
  const std::string paperName = s.prefix + "-" + paper.name.substr(0, 6) + ".html";
  EXPECT_EQ(result->entry, "/crv/" + paperName);
  EXPECT_EQ(result->sha256, Hash(paper.data));
  EXPECT_EQ(result->published_at, "2026-01-02T21:07:33.48+08:00");
  EXPECT_TRUE(result->publication_committed);
  EXPECT_EQ(result->index_status, "ready");
  EXPECT_EQ(result->attachments, (std::vector<std::string>{"/crv/" + cssName, "/crv/" + pngName}));
  // The map sorts by name, which is the order expected in `created` and in the receipt. The
  // paper's place depends on its hash: digits starting with 00 would sort before the attachments'
  // 01 and 02, so no fixed order can be written out.
  std::map<std::string, std::string> files{
      {cssName, Hash(css.data)}, {pngName, Hash(png.data)}, {paperName, Hash(paper.data)}};
  std::vector<std::string> created;
  std::string filesJson;
  for (const auto& [name, hash] : files) {
    created.push_back("/crv/" + name);
    filesJson +=
        (filesJson.empty() ? "" : ",\n") + std::string("    \"") + name + "\": \"" + hash + "\"";
  }
  EXPECT_EQ(result->created, created);

  EXPECT_EQ(list("crv"), (std::set<std::string>{cssName, pngName, paperName}));
  EXPECT_EQ(list("receipts"), std::set<std::string>{s.prefix + ".json"});
  // The receipt is compared as a whole, which pins the order of the keys, the two-space indent and
  // the lack of a newline at the end.
  EXPECT_EQ(readFile(root + "/receipts/" + s.prefix + ".json"),
            "{\n  \"version\": 3,\n  \"paper\": \"" + paperName +
                "\",\n  \"published_at\": \"2026-01-02T21:07:33.48+08:00\",\n  \"files\": {\n" +
                filesJson + "\n  },\n  \"session_id\": \"" + s.id + "\"\n}");
  EXPECT_EQ(readFile(root + "/crv/" + pngName), png.data);

  auto status = store->Status(s.id);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->state, "committed");
  EXPECT_EQ(status->result, *result);
  // Loading a session derives the commit from the receipt, so Status alone would not show that
  // session.json was rewritten; hence the look at the file itself.
  EXPECT_NE(readFile(root + "/.server/sessions/" + s.id + "/session.json").find("\"committed\""),
            std::string::npos);

  auto records = store->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].Name, paperName);
  EXPECT_EQ(*store->Raw(cssName), css.data);

  // Again with the same paper: the stored result, nothing written, even on another day.
  clock.set(beijing(2026, 1, 9));
  auto again = store->Publish(paper, s.id);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, *result);
  EXPECT_EQ(list("crv").size(), 3u);
  EXPECT_EQ(list("receipts").size(), 1u);

  // A committed session is decided by the hash alone: the same content got the stored result
  // above, other content gets this conflict, and in neither case is the paper's structure checked.
  EXPECT_EQ(store->Publish(uploadOf(paperHtml("Another"), ".html"), s.id).status(),
            Status::Conflict("Publication already committed with different content"));
  EXPECT_EQ(store->Upload(s.id, {uploadOf("late", ".txt")}).status(),
            Status::Conflict("Publication is not open"));
}

// With an empty id Publish allocates the number itself, 001 and then 002 on the same day, and the
// receipt has no session_id key.
TEST_F(Publishing, DirectPublication) {
  const Upload paper = uploadOf(paperHtml("Direct"), ".html");
  auto result = store->Publish(paper, "");
  ASSERT_TRUE(result.ok()) << result.message();
  const std::string name = "260102-001-" + paper.name.substr(0, 6) + ".html";
  EXPECT_EQ(result->entry, "/crv/" + name);
  EXPECT_TRUE(result->attachments.empty());
  EXPECT_EQ(result->created, std::vector<std::string>{"/crv/" + name});
  const std::string receipt = readFile(root + "/receipts/260102-001.json");
  EXPECT_EQ(receipt.find("session_id"), std::string::npos);

  // A second paper citing the first, published directly too.
  const Upload citing =
      uploadOf(paperHtml("Citing", citeOf(name, Hash(paper.data), "result")), ".html");
  auto second = store->Publish(citing, "");
  ASSERT_TRUE(second.ok()) << second.message();
  // Sixteen characters are "/crv/" (5) and "260102-002-" (11), which shows the number without
  // depending on the paper's hash.
  EXPECT_EQ(second->entry.substr(0, 16), "/crv/260102-002-");
}

// The rows cover three places where Publish stops: the rules on the upload's name, the lookup of
// the session, and the check of the paper.
TEST_F(Publishing, RefusalsBeforeAnythingIsWritten) {
  Session s = prepare();
  const std::string pending = paperHtml("Pending", "", "", "pending");
  struct Case {
    const char* what;
    Upload paper;
    std::string id;
    Status want;
  };
  const Case cases[] = {
      {"misnamed paper", Upload{Hash("x") + ".html", "y"}, "",
       Status::InvalidArgument("Upload name must match complete SHA-256")},
      {"paper not .html", uploadOf(paperHtml("P"), ".htm"), "",
       Status::InvalidArgument("Paper upload must end with .html")},
      {"link to a file not published",
       uploadOf(paperHtml("L", imgOf("260102-009-01-abcdef.png", Hash("q"))), ".html"), "",
       kValidationFailed},
      {"review pending", uploadOf(pending, ".html"), s.id, kValidationFailed},
      {"does not parse", uploadOf("<p>x</p>", ".html"), s.id, kValidationFailed},
      {"unknown session", uploadOf(paperHtml("P"), ".html"), "ffffffffffffffffffffffffffffffff",
       Status::NotFound("Publication not found")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store->Publish(c.paper, c.id).status(), c.want) << c.what;
  }
  EXPECT_TRUE(list("crv").empty());
  EXPECT_TRUE(list("receipts").empty());
  // Validation runs before a direct publication reserves a number.
  EXPECT_EQ(prepare().prefix, "260102-002");
}

TEST_F(Publishing, ExpiredSession) {
  clock.set(beijing(2026, 1, 2, 23, 59, 59));
  Session s = prepare();
  // One second later it is the next day in Beijing, and a session can be published only on the
  // date in its prefix.
  clock.set(beijing(2026, 1, 3, 0, 0, 0));
  EXPECT_EQ(store->Publish(uploadOf(paperHtml("Late"), ".html"), s.id).status(),
            Status::Conflict("Publication expired"));
  EXPECT_TRUE(list("crv").empty());
  EXPECT_TRUE(list("receipts").empty());
}

TEST_F(Publishing, StagedAttachmentChangedOnDisk) {
  Session s = prepare();
  const Upload png = uploadOf("png bytes", ".png");
  auto staged = store->Upload(s.id, {png});
  ASSERT_TRUE(staged.ok());
  const std::string name = (*staged)[0].file.substr(5);
  const std::string path = root + "/.server/sessions/" + s.id + "/" + name;
  fs::remove(path);
  // The replacement has the same nine bytes in length, so only its hash gives it away.
  writeFile(path, "png bytez");

  // Referenced: the check inside Publish fails first.
  EXPECT_EQ(
      store->Publish(uploadOf(paperHtml("Refers", imgOf(name, Hash(png.data))), ".html"), s.id)
          .status(),
      kValidationFailed);
  // Not referenced: the copy step notices.
  EXPECT_EQ(store->Publish(uploadOf(paperHtml("Ignores"), ".html"), s.id).status(),
            Status::Conflict("Staged attachment changed"));
  // A missing copy and an altered one are the same case for Publish: a failed read and a wrong
  // hash end in one conflict.
  fs::remove(path);
  EXPECT_EQ(store->Publish(uploadOf(paperHtml("Ignores"), ".html"), s.id).status(),
            Status::Conflict("Staged attachment changed"));
  EXPECT_TRUE(list("crv").empty());
  EXPECT_EQ(store->Status(s.id)->state, "ready");
}

TEST_F(Publishing, RetryCompletesAfterFilesWereLeftBehind) {
  Session s = prepare();
  const Upload png = uploadOf("png bytes", ".png");
  auto staged = store->Upload(s.id, {png});
  ASSERT_TRUE(staged.ok());
  const std::string pngName = (*staged)[0].file.substr(5);
  const Upload paper = uploadOf(paperHtml("Retried", imgOf(pngName, Hash(png.data))), ".html");
  const std::string paperName = s.prefix + "-" + paper.name.substr(0, 6) + ".html";

  // An earlier attempt wrote the paper whole and the attachment in part.
  writeFile(root + "/crv/" + paperName, paper.data);
  // Three of nine bytes. Publish finds both names occupied; it may take over the paper, whose hash
  // matches, but has to refuse at the attachment and leave it as it is.
  writeFile(root + "/crv/" + pngName, png.data.substr(0, 3));
  EXPECT_EQ(store->Publish(paper, s.id).status(), kRecovery);
  EXPECT_EQ(readFile(root + "/crv/" + pngName), png.data.substr(0, 3));
  EXPECT_TRUE(list("receipts").empty());

  // Once the partial file is removed by hand, the retry completes.
  fs::remove(root + "/crv/" + pngName);
  auto result = store->Publish(paper, s.id);
  ASSERT_TRUE(result.ok()) << result.message();
  // The paper was taken over as it lay and only the attachment was written anew, yet `created`
  // lists both, since it describes the publication and not this attempt.
  EXPECT_EQ(result->created.size(), 2u);
  auto records = store->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  EXPECT_EQ(records->size(), 1u);
}

TEST_F(Publishing, ForeignReceiptBlocksTheLink) {
  Session s = prepare();
  // Something already holds the receipt's name; a directory, which the snapshot skips,
  // keeps the corpus readable meanwhile.
  fs::create_directory(root + "/receipts/" + s.prefix + ".json");
  const Upload paper = uploadOf(paperHtml("Blocked"), ".html");
  // The link fails on an occupied name only after the paper has been written to crv/. The
  // temporary receipt is removed by the destructor of TempName as Publish returns.
  EXPECT_EQ(store->Publish(paper, s.id).status(),
            Status::Conflict("Receipt already exists; inspect publication status"));
  // The files stay; no temporary is left in receipts/.
  EXPECT_EQ(list("crv").size(), 1u);
  EXPECT_EQ(list("receipts"), std::set<std::string>{s.prefix + ".json"});
  EXPECT_EQ(store->Status(s.id)->state, "ready");

  // Once the cause is gone, the retry completes with the files already written.
  fs::remove(root + "/receipts/" + s.prefix + ".json");
  auto result = store->Publish(paper, s.id);
  ASSERT_TRUE(result.ok()) << result.message();
}

// A clock that jumps past Beijing midnight while the publication's files are written.
TEST_F(Publishing, MidnightPassesDuringTheWrites) {
  clock.set(beijing(2026, 1, 2, 23, 59, 59));
  Session s = prepare();
  const Upload paper = uploadOf(paperHtml("Midnight"), ".html");
  const std::string paperName = s.prefix + "-" + paper.name.substr(0, 6) + ".html";
  const std::string written = root + "/crv/" + paperName;
  const timefmt::Instant before = beijing(2026, 1, 2, 23, 59, 59);
  // This clock depends on the disk: it says 23:59:59 until the paper's file exists and 00:00:00
  // afterwards. Publish therefore passes its first date check and fails the second, made after
  // crv/ is flushed and before any receipt is written.
  store->Now = [written, before] {
    return fs::exists(written) ? before + std::chrono::seconds(1) : before;
  };
  EXPECT_EQ(store->Publish(paper, s.id).status(), kCrossed);
  EXPECT_TRUE(fs::exists(written));
  EXPECT_TRUE(list("receipts").empty());
  // The written file is still there, so the clock goes on giving the next day and the session
  // counts as expired.
  EXPECT_EQ(store->Status(s.id)->state, "expired");
  EXPECT_EQ(store->Publish(paper, s.id).status(), Status::Conflict("Publication expired"));
  auto records = store->Records();
  ASSERT_TRUE(records.ok());
  EXPECT_TRUE(records->empty());
  // The bytes are in crv/, but no receipt names them, so the file is not part of the corpus.
  EXPECT_EQ(store->Raw(paperName).status(), Status::NotFound("File not found"));

  // Even with the counters lost, the orphan's number is never handed out again that day.
  store->Now = clock.fn();
  // Back to the orphan's own day, because numbers are counted per day and another date would not
  // put the number 001 in question.
  clock.set(beijing(2026, 1, 2, 23, 0));
  fs::remove(root + "/.server/sequences.json");
  EXPECT_EQ(prepare().prefix, "260102-002");
}

// A direct publication whose number is reserved just before midnight.
TEST_F(Publishing, MidnightPassesBeforeTheWrites) {
  int calls = 0;
  // The first call gives the day of the reserved number, and later calls give the next day. This
  // relies on the reservation being the first to ask for the time: were the clock read earlier in
  // a direct publication, number and publication would both fall on the new day and nothing would
  // be refused.
  store->Now = [&calls] {
    return ++calls == 1 ? beijing(2026, 1, 2, 23, 59, 59) : beijing(2026, 1, 3, 0, 0, 0);
  };
  EXPECT_EQ(store->Publish(uploadOf(paperHtml("Direct"), ".html"), "").status(), kCrossed);
  EXPECT_TRUE(list("crv").empty());
  // The number stays used although nothing was published under it.
  EXPECT_EQ(readFile(root + "/.server/sequences.json"), "{\n  \"260102\": 1\n}");
}

}  // namespace
}  // namespace crv::store
