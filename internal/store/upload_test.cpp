/*
 * Checks how uploads are accepted, staged and later referenced. ValidUpload is tested alone on
 * names and sizes; the other tests prepare a session, call Upload on it, and compare the returned
 * attachments, the recorded status and the files on disk. Staged names are rebuilt by hand from
 * the session prefix, a position, six hash digits and the extension, so a change of that layout
 * breaks these tests. The later tests pass papers to Check to see which bytes a reference resolves
 * to.
 */
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

TEST(ValidUpload, Names) {
  const std::string bytes = "attachment bytes";
  const std::string hash = Hash(bytes);
  std::string upper = hash;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Status badName = Status::InvalidArgument("Upload name must match complete SHA-256");
  const Status notHtml = Status::InvalidArgument("Paper upload must end with .html");
  struct Case {
    std::string name;
    bool paper;
    Status want;
  };
  // The bytes stay the same in all rows, so the name and the paper flag alone decide. The
  // extension is optional and may hold several dots, but not a bare dot, a slash or a control
  // character; \xc2\x85 is the UTF-8 form of the control character U+0085. Hash("other") is well
  // formed yet belongs to other bytes. The .html rule for papers is case-sensitive.
  const Case cases[] = {
      {hash, false, Status::OK()},
      {hash + ".pdf", false, Status::OK()},
      {hash + ".tar.gz", false, Status::OK()},
      {hash + ".html", true, Status::OK()},
      {upper + ".png", false, badName},
      {hash.substr(1) + ".png", false, badName},
      {Hash("other") + ".png", false, badName},
      {hash + ".", false, badName},
      {hash + ".a/b", false, badName},
      {hash + ".a\tb", false, badName},
      {hash + ".\xc2\x85", false, badName},
      {"x" + hash, false, badName},
      {hash + ".HTML", true, notHtml},
      {hash, true, notHtml},
      {hash + ".htm", true, notHtml},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidUpload(Upload{c.name, bytes}, c.paper), c.want) << c.name;
  }
  // The size limit is inclusive: 33,554,432 bytes pass and one more is refused. The oversized
  // upload gets the same status as a bad name, so callers cannot tell the two apart by it.
  const std::string big(32 * 1024 * 1024 + 1, 'x');
  EXPECT_EQ(ValidUpload(uploadOf(big, ".bin"), false), badName);
  const std::string limit(32 * 1024 * 1024, 'x');
  EXPECT_TRUE(ValidUpload(uploadOf(limit, ".bin"), false).ok());
}

// Gives each test a fresh store with one prepared session, whose id and prefix the tests use to
// work out paths.
class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::New(root);
    ASSERT_TRUE(opened.ok()) << opened.message();
    store = std::move(*opened);
    // Must come before Prepare, so that the session is dated by the test clock; tests that move
    // the clock to close the session depend on this.
    store->Now = clock.fn();
    auto s = store->Prepare();
    ASSERT_TRUE(s.ok()) << s.message();
    id = s->id;
    prefix = s->prefix;
  }
  std::string sessionDir() const { return root + "/.server/sessions/" + id; }

  // Declaration order matters: root is built from tmp, and destruction runs in reverse, so the
  // store goes before the clock it reads and the directory it uses.
  TestDir tmp;
  std::string root = tmp / "data";
  TestClock clock;
  std::unique_ptr<Store> store;
  std::string id, prefix;
};

TEST_F(Staging, StagesOnceByUploadName) {
  const Upload png = uploadOf("png bytes", ".png");
  const Upload raw = uploadOf("no extension", "");
  // The same upload appears twice in one call. It takes a single position, so raw gets 02, yet the
  // result still has one entry per input, in input order: a1, a2, a1.
  auto first = store->Upload(id, {png, raw, png});
  ASSERT_TRUE(first.ok()) << first.message();
  const Attachment a1{"/crv/" + prefix + "-01-" + png.name.substr(0, 6) + ".png", Hash(png.data),
                      png.name};
  const Attachment a2{"/crv/" + prefix + "-02-" + raw.name.substr(0, 6), Hash(raw.data), raw.name};
  EXPECT_EQ(*first, (std::vector<Attachment>{a1, a2, a1}));
  EXPECT_EQ(readFile(sessionDir() + "/" + prefix + "-01-" + png.name.substr(0, 6) + ".png"),
            png.data);
  EXPECT_EQ(readFile(sessionDir() + "/" + prefix + "-02-" + raw.name.substr(0, 6)), raw.data);

  // Sending a staged file again in a later call returns its first attachment, at 02 rather than
  // 03, and the session still lists two.
  auto again = store->Upload(id, {raw});
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, std::vector<Attachment>{a2});
  EXPECT_EQ(store->Status(id)->attachments, (std::vector<Attachment>{a1, a2}));
}

// The faulty upload comes last, so the two good ones before it show that the whole batch is
// checked before anything is staged.
TEST_F(Staging, AMisnamedFileStagesNothing) {
  Upload bad = uploadOf("third", ".txt");
  // The name was made from "third", so replacing the data afterwards breaks the match.
  bad.data = "tampered";
  auto got = store->Upload(id, {uploadOf("one", ".txt"), uploadOf("two", ".txt"), bad});
  EXPECT_EQ(got.status(), Status::InvalidArgument("Upload name must match complete SHA-256"));
  EXPECT_TRUE(store->Status(id)->attachments.empty());
  // The one entry left in the directory is session.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(sessionDir()), fs::directory_iterator()), 1);
}

// A session holds at most 256 attachments, and a call must bring at least one.
TEST_F(Staging, CountLimitAndPositions) {
  const Status badCount = Status::InvalidArgument("Invalid attachment count");
  EXPECT_EQ(store->Upload(id, {}).status(), badCount);
  std::vector<Upload> batch;
  for (int i = 1; i <= 250; ++i) batch.push_back(uploadOf("file " + std::to_string(i), ".dat"));
  auto staged = store->Upload(id, batch);
  ASSERT_TRUE(staged.ok()) << staged.message();
  // Skips the five characters of "/crv/" and compares the prefix with its position. Positions are
  // padded to two digits and widen when needed, hence one more character for 100.
  EXPECT_EQ((*staged)[0].file.substr(5, prefix.size() + 3), prefix + "-01");
  EXPECT_EQ((*staged)[9].file.substr(5, prefix.size() + 3), prefix + "-10");
  EXPECT_EQ((*staged)[99].file.substr(5, prefix.size() + 4), prefix + "-100");

  // Already staged files count too.
  std::vector<Upload> seven{batch[0]};
  for (int i = 0; i < 6; ++i) seven.push_back(uploadOf("new " + std::to_string(i), ".dat"));
  // Only six of the seven are new, and 250 + 6 would fit. The refusal shows that a repeated file
  // still counts in the call's size: 250 + 7 = 257.
  EXPECT_EQ(store->Upload(id, seven).status(), badCount);
  seven.erase(seven.begin());
  // Without the repeat the total is exactly 256, which is allowed, and the last file gets position
  // 256.
  auto six = store->Upload(id, seven);
  ASSERT_TRUE(six.ok()) << six.message();
  EXPECT_EQ(six->back().file.substr(5, prefix.size() + 4), prefix + "-256");
  EXPECT_EQ(store->Upload(id, {uploadOf("one more", ".dat")}).status(), badCount);
}

// The name a file is staged and published under holds the prefix, the position and the
// extension; it must fit in 255 bytes whichever of them has grown. A name that would not is
// refused for the whole call before anything is written.
TEST(StagingNameLength, BoundsTheWholePublishedName) {
  const Status tooLong = Status::InvalidArgument(
      "Upload name extension is too long; the published file name would exceed 255 bytes");
  struct Case {
    const char* what;
    int counter;  // stored counter before Prepare: 0 gives 001, 999 gives 1000
    int staged;   // attachments staged before the call
    size_t ext;   // bytes of the extension, dot included
    bool fits;
  };
  // With a three-digit sequence the name is 10 bytes of prefix, 4 of "-01-", 6 of hash and the
  // extension: 20 + 235 = 255. A fourth digit in the sequence or a third in the position makes
  // that 21, leaving 234. The long name is second in its call, so it really lands on 02 or 101, of
  // the same width as 01 and 100.
  const Case cases[] = {
      {"three-digit sequence, position 01, name of 255 bytes", 0, 0, 235, true},
      {"one byte over", 0, 0, 236, false},
      {"far over", 0, 0, 300, false},
      {"position 100 takes a byte", 0, 99, 235, false},
      {"position 100, name of 255 bytes", 0, 99, 234, true},
      {"four-digit sequence takes a byte", 999, 0, 235, false},
      {"four-digit sequence, name of 255 bytes", 999, 0, 234, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory per row keeps the counter and the staged files of one row from shifting the
    // names of the next.
    TestDir tmp;
    auto opened = Store::New(tmp / "data");
    ASSERT_TRUE(opened.ok()) << opened.message();
    Store& store = **opened;
    TestClock clock;
    store.Now = clock.fn();
    // Has to be written before Prepare, which takes the number after the stored one. The key is
    // the day the test clock starts on.
    if (c.counter > 0) {
      writeFile(tmp / "data/.server/sequences.json",
                "{\"260102\": " + std::to_string(c.counter) + "}");
    }
    auto session = store.Prepare();
    ASSERT_TRUE(session.ok()) << session.message();
    std::vector<Upload> fillers;
    for (int i = 0; i < c.staged; ++i)
      fillers.push_back(uploadOf("filler " + std::to_string(i), ".f"));
    if (!fillers.empty()) {
      ASSERT_TRUE(store.Upload(session->id, fillers).ok());
    }
    const std::string dir = tmp / ("data/.server/sessions/" + session->id);
    // Taken after the fillers are staged, so that any later difference comes from the call under
    // test.
    const std::string before = readFile(dir + "/session.json");

    // A short name first: it must not be staged when a later one is refused.
    const Upload shortName = uploadOf("short", ".txt");
    // The dot is part of c.ext, so 235 means a dot and 234 letters.
    const Upload longName = uploadOf("long", "." + std::string(c.ext - 1, 'e'));
    auto got = store.Upload(session->id, {shortName, longName});
    if (!c.fits) {
      EXPECT_EQ(got.status(), tooLong);
      EXPECT_EQ(readFile(dir + "/session.json"), before);
      // Counts session.json and the fillers; shortName must have left no file either.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), c.staged + 1);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.message();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ(got->back().file.size(), std::string("/crv/").size() + 255);
    EXPECT_TRUE(fs::exists(dir + "/" + got->back().file.substr(5)));
  }
}

TEST_F(Staging, RecoversAFileWrittenButNotRecorded) {
  const Upload png = uploadOf("png bytes", ".png");
  const std::string name = prefix + "-01-" + png.name.substr(0, 6) + ".png";
  // The process stopped after writing the staged file, before rewriting session.json.
  writeFile(sessionDir() + "/" + name, png.data);
  // Nothing was recorded, so the retry works out position 01 again, finds its own bytes under that
  // name and records them instead of failing.
  auto got = store->Upload(id, {png});
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ((*got)[0].file, "/crv/" + name);
  EXPECT_EQ(store->Status(id)->attachments.size(), 1u);

  // Different bytes in the way are never overwritten.
  const Upload other = uploadOf("other bytes", ".png");
  // One attachment is recorded by now, so the next upload must aim for position 02, where the
  // conflicting file is placed.
  const std::string occupied = prefix + "-02-" + other.name.substr(0, 6) + ".png";
  writeFile(sessionDir() + "/" + occupied, "partial");
  auto blocked = store->Upload(id, {other});
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.status().IsAlreadyExists()) << blocked.message();
  EXPECT_EQ(readFile(sessionDir() + "/" + occupied), "partial");
  EXPECT_EQ(store->Status(id)->attachments.size(), 1u);
}

TEST_F(Staging, OnlyReadySessionsTakeUploads) {
  // Moving to the next day closes the session. That is a conflict, whereas an id that was never
  // prepared is not found.
  clock.set(beijing(2026, 1, 3));
  EXPECT_EQ(store->Upload(id, {uploadOf("x", ".png")}).status(),
            Status::Conflict("Publication is not open"));
  EXPECT_EQ(store->Upload("0123", {uploadOf("x", ".png")}).status(),
            Status::NotFound("Publication not found"));
}

TEST_F(Staging, CheckAgainstStagedFiles) {
  const Upload png = uploadOf("png bytes", ".png");
  auto staged = store->Upload(id, {png});
  ASSERT_TRUE(staged.ok());
  const std::string name = (*staged)[0].file.substr(5);
  // The first 64 characters of an upload name are the SHA-256 in hex, which the image reference
  // carries as its digest.
  const std::string bytes = paperHtml("With figure", imgOf(name, png.name.substr(0, 64)));

  auto ok = store->Check(bytes, id);
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_TRUE(ok->issues.empty());
  ASSERT_TRUE(ok->doc.has_value());

  // Without the session, nothing of that name is published.
  auto direct = store->Check(bytes, "");
  ASSERT_TRUE(direct.ok()) << direct.message();
  EXPECT_EQ(direct->issues,
            (std::vector<paper::Issue>{
                {"missing_target", "Referenced file is unavailable", "/crv/" + name}}));

  // A staged file altered on disk no longer resolves.
  fs::remove(sessionDir() + "/" + name);
  // The replacement has the same length as the original, so only reading the content can reveal
  // the change. It is reported as a missing target, not as a hash mismatch.
  writeFile(sessionDir() + "/" + name, "png bytez");
  auto altered = store->Check(bytes, id);
  ASSERT_TRUE(altered.ok()) << altered.message();
  EXPECT_EQ(altered->issues.size(), 1u);
  EXPECT_EQ(altered->issues[0].Code, "missing_target");
}

TEST_F(Staging, UnparsablePaperIsASingleIssue) {
  // Neither the corpus nor the session is consulted: the id has no session.
  auto got = store->Check("<p>no paper</p>", "ffffffffffffffffffffffffffffffff");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_FALSE(got->doc.has_value());
  ASSERT_EQ(got->issues.size(), 1u);
  EXPECT_EQ(got->issues[0].Code, "html");
  EXPECT_FALSE(got->issues[0].Message.empty());
  EXPECT_EQ(got->issues[0].Target, "");

  // A parsable paper against a missing or closed session is the session's error.
  EXPECT_EQ(store->Check(paperHtml("P"), "ffffffffffffffffffffffffffffffff").status(),
            Status::NotFound("Publication not found"));
  clock.set(beijing(2026, 1, 3));
  EXPECT_EQ(store->Check(paperHtml("P"), id).status(), Status::Conflict("Publication is not open"));
}

TEST_F(Staging, StagedFileShadowsAPublishedOne) {
  // Publish a paper with an attachment at position 01 of prefix 001 by hand ...
  const std::string published = "published bytes";
  const std::string staged = "staged bytes";
  // Staging first yields the exact name that the published file must share.
  auto s = store->Upload(id, {uploadOf(staged, ".png")});
  ASSERT_TRUE(s.ok());
  const std::string name = (*s)[0].file.substr(5);
  // ... under the same name but with other bytes, recorded by a receipt.
  const std::string paperBytes = paperHtml("Holder");
  const std::string paper = "260101-001-" + Hash(paperBytes).substr(0, 6) + ".html";
  writeFile(root + "/crv/" + paper, paperBytes);
  writeFile(root + "/crv/" + name, published);
  // The receipt maps both the paper and the attachment to their hashes, so the published copy is a
  // valid target in its own right and the test really has two candidates.
  writeFile(root + "/receipts/260101-001.json",
            R"({"paper":")" + paper + R"(","published_at":"2026-01-01T10:00:00+08:00","files":{")" +
                paper + R"(":")" + Hash(paperBytes) + R"(",")" + name + R"(":")" + Hash(published) +
                R"("}})");
  // The reference resolves to the staged bytes: their digest passes, the published
  // file's digest does not.
  auto check = store->Check(paperHtml("Uses it", imgOf(name, Hash(staged))), id);
  ASSERT_TRUE(check.ok()) << check.message();
  EXPECT_TRUE(check->issues.empty());
  // A mismatch rather than a missing target: the name was found, but the digest was compared with
  // the staged copy.
  auto viaPublished = store->Check(paperHtml("Uses it", imgOf(name, Hash(published))), id);
  ASSERT_TRUE(viaPublished.ok());
  ASSERT_EQ(viaPublished->issues.size(), 1u);
  EXPECT_EQ(viaPublished->issues[0].Code, "hash_mismatch");
}

}  // namespace
}  // namespace crv::store
