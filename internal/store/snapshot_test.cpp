/*
 * Exercises corpus verification through Store, on data directories written by hand. Published
 * files go into crv/, receipts into receipts/, and a Store opened over their parent is then asked
 * for records, raw bytes or a whole corpus. Damage done before an opening has to make the opening
 * fail, and damage done afterwards has to make the open store's next read fail. File names carry
 * the first six characters of the hash of their bytes, so tests work names out from content
 * instead of fixing them. Where object reuse matters, the returned corpus pointers are compared by
 * address.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/buildid/buildid.h"
#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testmode.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

// A data directory filled by hand: published files and receipts written directly.
class Corpus {
 public:
  // Creating crv also creates root itself, its missing parent. The .server directory is not made
  // here; it appears once a Store has been opened.
  Corpus() : root(tmp / "data") {
    fs::create_directories(root + "/crv");
    fs::create_directories(root + "/receipts");
  }

  // Writes a paper and its attachments into crv/ and returns the paper's name; the receipt
  // is written separately so that tests can break it.
  std::string put(const std::string& prefix, const std::string& bytes) {
    // The name is fixed by the bytes at this moment. A test that later overwrites the file keeps
    // the old name, and the receipt's hash then no longer matches.
    const std::string name = prefix + "-" + Hash(bytes).substr(0, 6) + ".html";
    writeFile(root + "/crv/" + name, bytes);
    return name;
  }

  // The text is written as given, with no check, so broken JSON is possible. A second call with
  // the same prefix replaces the first receipt.
  void receipt(const std::string& prefix, const std::string& json) {
    writeFile(root + "/receipts/" + prefix + ".json", json);
  }

  // A well-formed receipt for `files` (name -> bytes), `paper` among them.
  static std::string receiptJson(const std::string& paper, const std::string& publishedAt,
                                 const std::map<std::string, std::string>& files) {
    // Names and values are inserted without JSON escaping, so they must hold no quotes or
    // backslashes. The map yields names in ascending order, so equal arguments give byte-identical
    // text; RewrittenReceiptIsReadAsItNowIs needs that to put a receipt back exactly.
    std::string out = "{\n  \"version\": 3,\n  \"paper\": \"" + paper +
                      "\",\n  \"published_at\": \"" + publishedAt + "\",\n  \"files\": {";
    // The first entry is preceded by a bare line break and later ones by a comma too, so no
    // trailing comma can appear, whatever the number of files.
    const char* sep = "\n";
    for (const auto& [name, bytes] : files) {
      out += sep + std::string("    \"") + name + "\": \"" + Hash(bytes) + "\"";
      sep = ",\n";
    }
    return out + "\n  }\n}";
  }

  // Publishes a paper with attachments by hand; returns the paper's name.
  std::string publish(const std::string& prefix, const std::string& paperBytes,
                      const std::string& publishedAt,
                      const std::map<std::string, std::string>& attachments = {}) {
    const std::string paper = put(prefix, paperBytes);
    std::map<std::string, std::string> files = attachments;
    // The paper must be listed beside its attachments: a receipt without its own paper's hash is
    // refused, as the "files omits the paper" case below shows.
    files[paper] = paperBytes;
    for (const auto& [name, bytes] : attachments) writeFile(root + "/crv/" + name, bytes);
    receipt(prefix, receiptJson(paper, publishedAt, files));
    return paper;
  }

  // Declared before root because members are initialised in declaration order and root is built
  // from tmp.
  TestDir tmp;
  std::string root;
};

// No receipts at all is a valid corpus: opening succeeds and the record list is empty, not an
// error. A well-formed name that no receipt lists is simply not found.
TEST(Snapshot, EmptyCorpus) {
  Corpus c;
  auto store = Store::New(c.root, suiteOptions());
  ASSERT_TRUE(store.ok()) << store.message();
  auto records = (*store)->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  EXPECT_TRUE(records->empty());
  auto raw = (*store)->Raw("260102-001-abcdef.html");
  EXPECT_EQ(raw.status(), Status::NotFound("File not found"));
}

TEST(Snapshot, PublishedPaperAndAttachmentAreServed) {
  Corpus c;
  const std::string png = "image bytes";
  const std::string pngName = "260102-001-01-" + Hash(png).substr(0, 6) + ".png";
  // The paper refers to the attachment by its published name and full hash, so both are worked out
  // before the paper's bytes exist.
  const std::string bytes = paperHtml("Served", imgOf(pngName, Hash(png)));
  const std::string paper =
      c.publish("260102-001", bytes, "2026-01-02T10:00:00.5+08:00", {{pngName, png}});
  // An orphan of an interrupted publication: well-formed name, no receipt.
  const std::string orphan = c.put("260102-002", paperHtml("Orphan"));

  auto store = Store::New(c.root, suiteOptions());
  ASSERT_TRUE(store.ok()) << store.message();
  auto records = (*store)->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].Name, paper);
  EXPECT_EQ((*records)[0].SHA256, Hash(bytes));
  // The publication time comes back exactly as the receipt spells it, with fraction and offset,
  // and is not normalised to UTC.
  EXPECT_EQ((*records)[0].PublishedAt, "2026-01-02T10:00:00.5+08:00");
  EXPECT_EQ((*records)[0].Doc->Metadata.at("title").StringOr(), "Served");

  EXPECT_EQ(*(*store)->Raw(paper), bytes);
  EXPECT_EQ(*(*store)->Raw(pngName), png);
  // The orphan's file is present in crv/ under a valid name, yet it is not served: receipts decide
  // what is published, not the directory's content.
  EXPECT_EQ((*store)->Raw(orphan).status(), Status::NotFound("File not found"));
}

// Each case breaks a corpus that is otherwise valid. The store refuses to open it, and an
// open store's reads fail with the same error once the damage appears.
// Stands for any plain error (a JSON reading error, whose text is the JSON library's).
const Status kAnyPlainError = Status::Error("");

TEST(Snapshot, VerificationFailures) {
  const Status integrity = Status::Conflict("Published file integrity check failed");
  struct Case {
    const char* what;
    Status want;
    // Gets the corpus, the paper's name and the attachment's name.
    std::function<void(Corpus&, const std::string&, const std::string&)> damage;
  };
  const std::string png = "image bytes";
  const std::string pngName = "260102-001-01-" + Hash(png).substr(0, 6) + ".png";
  const Case cases[] = {
      {"one byte of an attachment changed", integrity,
       [](Corpus& c, const std::string&, const std::string& att) {
         // The new text has the same 11 bytes in length as the old, so the size gives nothing away
         // and only the content differs.
         writeFile(c.root + "/crv/" + att, "image bytez");
       }},
      {"attachment missing", integrity,
       [](Corpus& c, const std::string&, const std::string& att) {
         fs::remove(c.root + "/crv/" + att);
       }},
      {"attachment replaced by a symlink to equal bytes", integrity,
       [](Corpus& c, const std::string&, const std::string& att) {
         // Following the link would give the right bytes and the right hash, so this case fails
         // only if the verification looks at the kind of file as well.
         writeFile(c.tmp / "copy", "image bytes");
         fs::remove(c.root + "/crv/" + att);
         fs::create_symlink(c.tmp / "copy", c.root + "/crv/" + att);
       }},
      {"paper grown past the read limit", integrity,
       [](Corpus& c, const std::string& paper, const std::string&) {
         std::string big = readFile(c.root + "/crv/" + paper);
         // The paper keeps its beginning and is padded with spaces to 33554443 bytes, ten more
         // than 33554433, which is 32 MiB plus one byte.
         big.resize(33554433 + 10, ' ');
         writeFile(c.root + "/crv/" + paper, big);
       }},
      {"receipt is not JSON", kAnyPlainError,
       [](Corpus& c, const std::string&, const std::string&) { c.receipt("260102-001", "{"); }},
      {"receipt files is not an object", kAnyPlainError,
       [](Corpus& c, const std::string&, const std::string&) {
         c.receipt(
             "260102-001",
             R"({"paper":"260102-001-abcdef.html","published_at":"2026-01-02T10:00:00+08:00","files":[]})");
       }},
      {"paper is not a paper name", Status::Error("invalid receipt"),
       [](Corpus& c, const std::string&, const std::string&) {
         // The upper-case hash part is what disqualifies the name. The empty files object would by
         // itself give "receipt missing paper hash", so the expected message also shows that the
         // name is checked first.
         c.receipt(
             "260102-001",
             R"({"paper":"260102-001-ABCDEF.html","published_at":"2026-01-02T10:00:00+08:00","files":{}})");
       }},
      {"published_at empty", Status::Error("invalid receipt"),
       [](Corpus& c, const std::string& paper, const std::string&) {
         // A null time counts as an empty one: it gives the general "invalid receipt", not the
         // publication time error that a malformed string gets in the next case.
         c.receipt("260102-001", R"({"paper":")" + paper + R"(","published_at":null,"files":{}})");
       }},
      {"published_at not RFC 3339", Status::Error("invalid receipt publication time"),
       [](Corpus& c, const std::string& paper, const std::string&) {
         // Only the space in place of the T is wrong with the time. As files is empty too, the
         // expected message shows that the time is checked before the paper's hash is looked for.
         c.receipt("260102-001", R"({"paper":")" + paper +
                                     R"(","published_at":"2026-01-02 10:00:00+08:00","files":{}})");
       }},
      {"file name with a path", Status::Error("invalid receipt filename"),
       [](Corpus& c, const std::string& paper, const std::string&) {
         // The paper is also missing from files here, so the expected message shows that each
         // listed name is checked before the search for the paper's own hash.
         c.receipt("260102-001",
                   R"({"paper":")" + paper +
                       R"(","published_at":"2026-01-02T10:00:00+08:00","files":{"../x":"00"}})");
       }},
      {"files omits the paper", Status::Error("receipt missing paper hash"),
       [png, pngName](Corpus& c, const std::string& paper, const std::string&) {
         c.receipt("260102-001",
                   Corpus::receiptJson(paper, "2026-01-02T10:00:00+08:00", {{pngName, png}}));
       }},
      {"files empty", Status::Error("receipt missing paper hash"),
       [](Corpus& c, const std::string& paper, const std::string&) {
         c.receipt("260102-001", R"({"paper":")" + paper +
                                     R"(","published_at":"2026-01-02T10:00:00+08:00","files":{}})");
       }},
      {"paper no longer parses", Status::Conflict("Published paper structure is invalid"),
       [](Corpus& c, const std::string&, const std::string&) {
         // A second paper is added whose receipt carries the correct hash of its bytes. The
         // integrity check therefore passes and only the parse can fail.
         const std::string bad = "<p>not a paper</p>";
         c.publish("260102-002", bad, "2026-01-02T11:00:00+08:00");
       }},
      {"receipt is a symlink", Status::Error("not a regular file"),
       [](Corpus& c, const std::string&, const std::string&) {
         // The receipt's content stays valid and reachable through the link. Unlike a symlinked
         // published file, which is an integrity conflict, a symlinked receipt gives a plain
         // error.
         fs::rename(c.root + "/receipts/260102-001.json", c.tmp / "r.json");
         fs::create_symlink(c.tmp / "r.json", c.root + "/receipts/260102-001.json");
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    Corpus c;
    const std::string paper = c.publish("260102-001", paperHtml("Good", imgOf(pngName, Hash(png))),
                                        "2026-01-02T10:00:00+08:00", {{pngName, png}});
    {
      // The inner block destroys this store before the directory is opened again below, so the
      // second opening does not meet the first one's writer lock.
      auto store = Store::New(c.root, suiteOptions());
      ASSERT_TRUE(store.ok()) << store.message();
      tc.damage(c, paper, pngName);
      // All three calls must fail whichever file was damaged, even Raw of an intact attachment and
      // Check of an unrelated new paper, since each rests on the whole corpus being verified.
      auto records = (*store)->Records();
      auto raw = (*store)->Raw(pngName);
      auto checked = (*store)->Check(paperHtml("Checked"), "");
      for (const Status& got : {records.status(), raw.status(), checked.status()}) {
        ASSERT_FALSE(got.ok());
        // A wanted status with a code must match exactly. One without a code asks for an uncoded
        // error, with its message compared only if it is not empty, so kAnyPlainError accepts
        // whatever the JSON reader says.
        if (tc.want.has_code()) {
          EXPECT_EQ(got, tc.want);
        } else {
          EXPECT_FALSE(got.has_code()) << got.message();
          if (!tc.want.message().empty()) {
            EXPECT_EQ(got.message(), tc.want.message());
          }
        }
      }
    }
    auto reopened = Store::New(c.root, suiteOptions());
    ASSERT_FALSE(reopened.ok());
    if (tc.want.has_code()) {
      EXPECT_EQ(reopened.status(), tc.want);
    } else if (!tc.want.message().empty()) {
      EXPECT_EQ(reopened.message(), tc.want.message());
    }
    // The failed opening released the writer lock.
    int fd = ::open((c.root + "/.server/writer.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The lock belongs to the open file description, so a descriptor left open by the failed Store
    // would conflict even within this process. LOCK_NB makes that an immediate failure instead of
    // a hang.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
}

// An opening records the papers it found to parse; the next opening by the same build
// checks their bytes but takes that record's word for their parse. Only this build's
// well-formed record is believed, and a paper it vouches for wrongly still fails the first
// read with the opening's error.
TEST(Snapshot, OpeningTrustsOnlyThisBuildsParsedRecord) {
  const std::string build(buildid::Current());
  ASSERT_FALSE(build.empty());
  const std::string good = paperHtml("Good"), bad = "<p>not a paper</p>";
  // Builds the record in compact form, for example {"build":"b","papers":["h1","h2"]}, while the
  // store writes it indented. The vouching case shows that the layout does not matter to the
  // reader.
  auto record = [&](const std::string& id, const std::vector<std::string>& hashes) {
    std::string papers;
    for (const std::string& h : hashes) papers += (papers.empty() ? "\"" : ",\"") + h + "\"";
    return "{\"build\":\"" + id + "\",\"papers\":[" + papers + "]}";
  };
  struct Case {
    const char* what;
    // An empty result means that the file is left as the first opening wrote it.
    std::function<std::string()> text;  // of parsed.json before the second opening
    bool opens;
  };
  const Case cases[] = {
      {"as the last opening left it", [&] { return std::string(); }, false},
      {"vouching for the bad paper",
       [&] {
         return record(build, {Hash(good), Hash(bad)});
       },
       true},
      {"another build's",
       [&] {
         // The prefix makes the id differ from the current one whatever that is, so the record is
         // ignored although its hashes are right.
         return record("00" + build, {Hash(good), Hash(bad)});
       },
       false},
      {"damaged", [&] { return record(build, {Hash(bad)}).substr(0, 40); }, false},
      {"an entry that is no hash",
       [&] {
         // One malformed entry discredits the whole record: the bad paper's correct hash stands
         // beside it, yet the paper is parsed at the opening and refused.
         return record(build, {Hash(bad), "x"});
       },
       false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    Corpus c;
    c.publish("260102-001", good, "2026-01-02T10:00:00+08:00");
    const std::string file = c.root + "/.server/parsed.json";
    // The temporary Store is destroyed at the end of this statement, which frees the directory for
    // the next opening but leaves parsed.json behind.
    ASSERT_TRUE(Store::New(c.root, suiteOptions()).ok());
    EXPECT_EQ(readFile(file), "{\n  \"build\": \"" + build + "\",\n  \"papers\": [\n    \"" +
                                  Hash(good) + "\"\n  ]\n}");

    // Published after the record was written, so the record left by the first opening names only
    // the good paper. The bad one has a correct receipt and can fail only in its parse.
    c.publish("260102-002", bad, "2026-01-02T11:00:00+08:00");
    if (const std::string text = tc.text(); !text.empty()) writeFile(file, text);
    auto store = Store::New(c.root, suiteOptions());
    if (!tc.opens) {
      EXPECT_EQ(store.status(), Status::Conflict("Published paper structure is invalid"));
      continue;
    }
    ASSERT_TRUE(store.ok()) << store.message();
    // The opening took the record's word and did not parse the bad paper. The read needs the
    // document itself, so the parse happens now and fails.
    EXPECT_EQ((*store)->Records().status(),
              Status::Conflict("Published paper structure is invalid"));
  }

  // A trusted paper is parsed by the first read.
  Corpus c;
  c.publish("260102-001", good, "2026-01-02T10:00:00+08:00");
  ASSERT_TRUE(Store::New(c.root, suiteOptions()).ok());
  // This opening finds the paper in the record left by the previous one, so the document checked
  // below has to come from the read.
  auto store = Store::New(c.root, suiteOptions());
  ASSERT_TRUE(store.ok()) << store.message();
  auto records = (*store)->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  ASSERT_EQ(records->size(), 1u);
  ASSERT_NE((*records)[0].Doc, nullptr);
  EXPECT_EQ((*records)[0].Doc->Metadata.at("title").as_string(), "Good");
}

TEST(Snapshot, SkipsEntriesThatAreNotReceipts) {
  Corpus c;
  c.publish("260102-001", paperHtml("Only"), "2026-01-02T10:00:00+08:00");
  writeFile(c.root + "/receipts/README.txt", "not a receipt");
  // The suffix is matched with its case. This file and the pending one hold text that fails as a
  // receipt, so a successful opening proves that neither was read.
  writeFile(c.root + "/receipts/x.JSON", "{");
  writeFile(c.root + "/receipts/.pending-0123", "{");
  // A directory is passed over even with a receipt's name, whereas a symlink with such a name is
  // an error in VerificationFailures.
  fs::create_directory(c.root + "/receipts/x.json");
  auto store = Store::New(c.root, suiteOptions());
  ASSERT_TRUE(store.ok()) << store.message();
  auto records = (*store)->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  EXPECT_EQ(records->size(), 1u);
}

TEST(Snapshot, ReceiptWithUnknownMembersAndRepeatedNamesIsAccepted) {
  Corpus c;
  const std::string bytes = paperHtml("Lenient");
  const std::string paper = c.put("260102-001", bytes);
  // The version is a string, there is an unknown member, and PAPER carries a value that is no
  // paper name. None of this may disturb the record, whose name must come from the lower-case
  // member.
  c.receipt("260102-001", R"({"version":"three","extra":[1,2],"PAPER":"x","paper":")" + paper +
                              R"(","published_at":"2026-01-02T10:00:00Z","files":{")" + paper +
                              R"(":")" + Hash(bytes) + R"("}})");
  auto store = Store::New(c.root, suiteOptions());
  ASSERT_TRUE(store.ok()) << store.message();
  auto records = (*store)->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].Name, paper);
  EXPECT_EQ((*records)[0].PublishedAt, "2026-01-02T10:00:00Z");
}

TEST(Snapshot, RecordOrder) {
  Corpus c;
  // Equal instants written differently tie; then the date part, then the sequence
  // number as a number decide.
  struct Entry {
    const char* prefix;
    const char* at;
  };
  // In UTC the first entry is 2026-01-02T16:00, the next four are all 2026-01-02T00:00, and the
  // last two fall on 2025-12-31 at 16:00:00.5 and 16:00:00.25. The fraction is compared as a
  // decimal: .5 is later than .25 although 5 is less than 25.
  const Entry entries[] = {
      {"260101-001", "2026-01-03T00:00:00+08:00"},  // latest instant
      {"260102-009", "2026-01-02T08:00:00.000+08:00"}, {"260102-010", "2026-01-02T00:00:00Z"},
      {"260101-999", "2026-01-02T08:00:00+08:00"},     {"260101-1000", "2026-01-02T00:00:00.0Z"},
      {"260102-002", "2026-01-01T00:00:00.5+08:00"},  // earliest, fraction matters
      {"260102-003", "2026-01-01T00:00:00.25+08:00"},
  };
  std::map<std::string, std::string> names;
  for (const Entry& e : entries) {
    names[e.prefix] = c.publish(e.prefix, paperHtml(std::string("Paper ") + e.prefix), e.at);
  }
  auto store = Store::New(c.root, suiteOptions());
  ASSERT_TRUE(store.ok()) << store.message();
  auto records = (*store)->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  std::vector<std::string> got;
  for (const Record& r : *records) got.push_back(r.Name);
  // Newest comes first. Among the four tied entries the later date part wins, so both 260102
  // papers precede the 260101 ones; then the higher number wins, with 1000 before 999, which a
  // comparison as text would reverse.
  EXPECT_EQ(
      got, (std::vector<std::string>{names["260101-001"], names["260102-010"], names["260102-009"],
                                     names["260101-1000"], names["260101-999"], names["260102-002"],
                                     names["260102-003"]}));
}

// A receipt read again is decoded again unless its bytes are the same: one rewritten in
// place with another publication time of the same length is read as it now is, and the
// digest follows what the corpus holds, equal again once the receipt is put back.
TEST(Snapshot, RewrittenReceiptIsReadAsItNowIs) {
  Corpus c;
  const std::string a = c.publish("260101-001", paperHtml("A"), "2026-01-01T10:00:00+08:00");
  const std::string b = c.publish("260101-002", paperHtml("B"), "2026-01-01T11:00:00+08:00");
  Options options = suiteOptions();
  options.racy_window = std::chrono::seconds(60);  // every file racily clean: always read
  auto store = Store::New(c.root, options);
  ASSERT_TRUE(store.ok()) << store.message();
  // The corpus a read finds (its type's name is taken by this file's fixture).
  const auto read = [&] {
    // EXPECT is used because the ASSERT macros return without a value, which a lambda that returns
    // the corpus does not allow.
    auto corpus = (*store)->Read();
    EXPECT_TRUE(corpus.ok()) << corpus.message();
    return std::move(corpus).value();
  };
  const auto first = read();
  ASSERT_EQ(first->records.size(), 2u);
  // B was published at 11:00 and A at 10:00, so B leads until A's receipt is changed.
  EXPECT_EQ(first->records[0].Name, b);
  EXPECT_EQ(first->digest.size(), 64u);
  // Nothing changed: the same Corpus object.
  EXPECT_EQ(read(), first);

  const std::string original =
      Corpus::receiptJson(a, "2026-01-01T10:00:00+08:00", {{a, paperHtml("A")}});
  const std::string later =
      Corpus::receiptJson(a, "2026-01-01T12:00:00+08:00", {{a, paperHtml("A")}});
  // Only the hour differs, 10 against 12, so the file's size cannot reveal the rewrite.
  ASSERT_EQ(original.size(), later.size());
  c.receipt("260101-001", later);
  const auto moved = read();
  ASSERT_EQ(moved->records.size(), 2u);
  EXPECT_EQ(moved->records[0].Name, a);
  EXPECT_EQ(moved->records[0].PublishedAt, "2026-01-01T12:00:00+08:00");
  // No published file changed, only the time in one receipt, so the digest must cover publication
  // times as well as file content.
  EXPECT_NE(moved->digest, first->digest);

  c.receipt("260101-001", original);
  const auto back = read();
  ASSERT_EQ(back->records.size(), 2u);
  EXPECT_EQ(back->records[0].Name, b);
  // Only the digest is compared with the first read. Reuse looks back to the last successful
  // verification alone, which here read the other receipt, so the same object is not promised.
  EXPECT_EQ(back->digest, first->digest);
  // With two successive reads of the same receipts, reuse takes effect again.
  EXPECT_EQ(read(), back);
}

// A corpus whose documents the memo cannot hold is assembled afresh on every read (the
// same answers), so that no reader keeps documents alive beyond the memo's budget.
TEST(Snapshot, CorpusBeyondTheMemoIsNotKept) {
  Corpus c;
  c.publish("260101-001", paperHtml("A"), "2026-01-01T10:00:00+08:00");
  Options options = suiteOptions();
  // No document fits into one byte, so each read has to parse the paper again, and a verification
  // that parsed anything is not kept for reuse.
  options.memo_bytes = 1;
  options.racy_window = std::chrono::seconds(60);
  auto store = Store::New(c.root, options);
  ASSERT_TRUE(store.ok()) << store.message();
  auto first = (*store)->Read();
  auto second = (*store)->Read();
  ASSERT_TRUE(first.ok() && second.ok());
  // Compares the pointers, not the contents. Both results are still held here, so the second
  // corpus cannot happen to get the address of a released first one.
  EXPECT_NE(*first, *second);
  EXPECT_EQ((*first)->digest, (*second)->digest);
  ASSERT_EQ((*second)->records.size(), 1u);
  EXPECT_NE((*second)->records[0].Doc, nullptr);
}

TEST(Snapshot, RawRefusesMalformedNamesWithoutReadingTheDisk) {
  Corpus c;
  c.publish("260102-001", paperHtml("Fine"), "2026-01-02T10:00:00+08:00");
  auto store = Store::New(c.root, suiteOptions());
  ASSERT_TRUE(store.ok()) << store.message();
  // Break the corpus: any snapshot now fails, so a 404 proves none was taken.
  c.receipt("260102-002", "{");
  // The names fail in different ways: a climbing path, a backslash, an upper-case hash part,
  // nothing at all, a trailing path component and a control character.
  for (const char* name : {"../x", "260102-001-abc\\def.html", "260102-001-ABCDEF.html", "",
                           "260102-001-abcdef.html/x", "260102-001-abcdef\t.png"}) {
    EXPECT_EQ((*store)->Raw(name).status(), Status::NotFound("File not found")) << name;
  }
  // The counterpart to the loop: a well-formed name does lead to a verification, which meets the
  // broken receipt and returns its uncoded error instead of "File not found".
  EXPECT_FALSE((*store)->Raw("260102-001-abcdef.html").status().has_code());
}

}  // namespace
}  // namespace crv::store
