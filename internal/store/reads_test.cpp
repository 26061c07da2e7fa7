// Verified reads: the first failure whatever the workers, a change seen by the very next
// read, the memo never outliving the bytes it was parsed from, the on-change mode's
// identity checks, and readers beside a publication.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

const Status kIntegrity = Status::Conflict("Published file integrity check failed");
const Status kStructure = Status::Conflict("Published paper structure is invalid");

// Three publications written by hand, each a paper with one attachment.
struct Corpus {
  // root is computed from tmp, so tmp has to stay declared before it.
  TestDir tmp;
  std::string root = tmp / "data";
  std::vector<std::string> papers, attachments;  // names, by publication

  // The files are written without a Store, so no session, counter or clock is involved. The first
  // round gives the prefix 260102-001 and an attachment named 260102-001-01-, six hash digits and
  // .png.
  Corpus() {
    fs::create_directories(root + "/crv");
    fs::create_directories(root + "/receipts");
    for (int i = 1; i <= 3; ++i) {
      const std::string prefix = "260102-00" + std::to_string(i);
      const std::string att = "attachment " + std::to_string(i);
      const std::string attName = prefix + "-01-" + Hash(att).substr(0, 6) + ".png";
      // The paper's link holds the attachment's name and hash, so the attachment has to be settled
      // before the paper's bytes, and with them the paper's own name, can be.
      const std::string bytes = paperHtml("Paper " + std::to_string(i), imgOf(attName, Hash(att)));
      papers.push_back(publish(prefix, bytes, {{attName, att}}));
      attachments.push_back(attName);
    }
  }

  // Writes the files and the receipt of one publication; returns the paper's name.
  std::string publish(const std::string& prefix, const std::string& bytes,
                      const std::map<std::string, std::string>& attachments = {}) {
    // Name and receipt hash are both computed from the bytes given here, so the result verifies; a
    // test that wants a corrupt file damages it afterwards.
    const std::string paper = prefix + "-" + Hash(bytes).substr(0, 6) + ".html";
    std::map<std::string, std::string> files = attachments;
    files[paper] = bytes;
    // The receipt is kept minimal: unlike one written by Store::Publish it has no version key, and
    // the store accepts it.
    std::string json =
        R"({"paper":")" + paper + R"(","published_at":"2026-01-02T10:00:00+08:00","files":{)";
    const char* sep = "";
    for (const auto& [name, data] : files) {
      writeFile(root + "/crv/" + name, data);
      // The inner parentheses make a std::string first; without them this would try to add two
      // character pointers.
      json += sep + ("\"" + name + "\":\"" + Hash(data) + "\"");
      sep = ",";
    }
    // The receipt goes last, as in Store::Publish, so that it does not name files that are not
    // there yet.
    writeFile(root + "/receipts/" + prefix + ".json", json + "}}");
    return paper;
  }

  std::string path(const std::string& name) const { return root + "/crv/" + name; }
};

// Changes one byte in place: same size, same inode.
void flipByte(const std::string& path, std::size_t at = 0) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.get(c);
  // Reading moved the position past the byte, and a file stream needs a seek between a read and a
  // write in any case.
  f.seekp(static_cast<std::streamoff>(at));
  // Flipping the lowest bit changes the byte whatever it was: 'a' (0x61) becomes 0x60.
  f.put(static_cast<char>(c ^ 1));
}

// The racy window keeps its default; tests that want none set it to zero themselves.
Options withWorkers(unsigned workers, Verification mode = Verification::kEveryRead) {
  Options o;
  o.workers = workers;
  o.verification = mode;
  return o;
}

// With several workers a later failure may be met earlier in time, yet the one reported must be
// the first in receipt order. Each case plants at least two faults and runs on a new corpus with
// 1, 2 and 7 workers.
TEST(Reads, SeveralFailuresReportTheFirstInReceiptOrderWhateverTheWorkers) {
  struct Case {
    const char* what;
    Status want;  // a plain error is matched by kind only
    std::function<void(Corpus&)> damage;
  };
  const Case cases[] = {
      {"a corrupt file before a malformed receipt", kIntegrity,
       [](Corpus& c) {
         // attachments[1] belongs to receipt 002, which comes before the malformed 003.
         flipByte(c.path(c.attachments[1]));
         writeFile(c.root + "/receipts/260102-003.json", "{");
       }},
      {"a malformed receipt before a corrupt file", Status::Error(""),
       [](Corpus& c) {
         // The reverse of the case above: receipt 002 is malformed and the corrupt file belongs to
         // 003, so the integrity failure must not be the one returned.
         writeFile(c.root + "/receipts/260102-002.json", "{");
         flipByte(c.path(c.attachments[2]));
       }},
      {"an unparsable paper before a corrupt file of a later receipt", kStructure,
       [](Corpus& c) {
         // Number 000 sorts before the three receipts already there. Its bytes match their hash,
         // so the paper fails on its structure alone.
         c.publish("260102-000", "<p>no paper</p>");
         flipByte(c.path(c.attachments[0]));
       }},
      {"an unparsable paper whose own attachment is corrupt", kIntegrity,
       [](Corpus& c) {
         // Within one receipt, a file that does not match its hash is reported ahead of a paper
         // that does not parse.
         const std::string att = "its attachment";
         const std::string attName = "260102-000-01-" + Hash(att).substr(0, 6) + ".png";
         c.publish("260102-000", "<p>no paper</p>", {{attName, att}});
         flipByte(c.path(attName));
       }},
      {"every file corrupt", kIntegrity,
       [](Corpus& c) {
         for (const std::string& n : c.papers) flipByte(c.path(n), 5);
         for (const std::string& n : c.attachments) flipByte(c.path(n));
       }},
  };
  for (const Case& tc : cases) {
    for (unsigned workers : {1u, 2u, 7u}) {
      SCOPED_TRACE(std::string(tc.what) + ", workers " + std::to_string(workers));
      Corpus c;
      auto store = Store::New(c.root, withWorkers(workers));
      ASSERT_TRUE(store.ok()) << store.message();
      // The damage comes after opening, because opening verifies the corpus as well and would fail
      // before the read under test.
      tc.damage(c);
      const Status got = (*store)->Records().status();
      ASSERT_FALSE(got.ok());
      // A malformed receipt gives an error without a code. Its text is not pinned here; the
      // missing code is what tells it from the two conflicts.
      if (tc.want.has_code()) {
        EXPECT_EQ(got, tc.want);
      } else {
        EXPECT_FALSE(got.has_code()) << got.message();
      }
    }
  }
}

TEST(Reads, AByteFlippedFailsTheVeryNextReadAndRepairingItHeals) {
  // Both modes have to behave alike. On-change runs with its default racy window here, unlike in
  // the OnChange tests below.
  for (Verification mode : {Verification::kEveryRead, Verification::kOnChange}) {
    for (bool paper : {true, false}) {
      SCOPED_TRACE(std::string(mode == Verification::kOnChange ? "on-change" : "every-read") +
                   (paper ? ", paper" : ", attachment"));
      Corpus c;
      auto store = Store::New(c.root, withWorkers(2, mode));
      ASSERT_TRUE(store.ok()) << store.message();
      const std::string name = paper ? c.papers[1] : c.attachments[1];
      const std::string original = readFile(c.path(name));
      ASSERT_TRUE((*store)->Records().ok());
      ASSERT_EQ(*(*store)->Raw(name), original);

      // The byte in the middle: for the 12 bytes of "attachment 2" that is offset 6.
      flipByte(c.path(name), original.size() / 2);
      EXPECT_EQ((*store)->Records().status(), kIntegrity);
      EXPECT_EQ((*store)->Raw(name).status(), kIntegrity);
      // This attachment was not touched. It is refused all the same, because a read stands on the
      // verification of the whole corpus.
      EXPECT_EQ((*store)->Raw(c.attachments[0]).status(), kIntegrity);

      writeFile(c.path(name), original);
      // The failure leaves no mark on the store: with the right bytes back it serves again without
      // being reopened.
      ASSERT_TRUE((*store)->Records().ok());
      EXPECT_EQ(*(*store)->Raw(name), original);
    }
  }
}

TEST(Reads, TheMemoNeverServesADocumentForBytesThatNoLongerVerify) {
  Corpus c;
  auto store = Store::New(c.root);
  ASSERT_TRUE(store.ok()) << store.message();
  auto first = (*store)->Records();
  ASSERT_TRUE(first.ok()) << first.message();
  auto second = (*store)->Records();
  ASSERT_TRUE(second.ok()) << second.message();
  // One parsed document, shared by both reads.
  EXPECT_EQ((*first)[0].Doc.get(), (*second)[0].Doc.get());

  // The paper's file and its receipt replaced by another paper under the same name: the
  // new bytes' document, not the one kept for the old bytes.
  const std::string name = c.papers[0];
  // The name keeps the six hash digits of the old bytes. The read below still succeeds, because
  // the bytes are held against the full hash in the receipt.
  const std::string replaced = paperHtml("Replaced");
  writeFile(c.path(name), replaced);
  writeFile(c.root + "/receipts/260102-001.json",
            R"({"paper":")" + name + R"(","published_at":"2026-01-02T10:00:00+08:00","files":{")" +
                name + R"(":")" + Hash(replaced) + R"("}})");
  auto after = (*store)->Records();
  ASSERT_TRUE(after.ok()) << after.message();
  for (const Record& r : *after) {
    if (r.Name == name) {
      EXPECT_EQ(r.Doc->Metadata.at("title").StringOr(), "Replaced");
    }
  }

  // The old bytes back while the receipt names the new ones: no document at all.
  writeFile(c.path(name), paperHtml("Paper 1"));
  EXPECT_EQ((*store)->Records().status(), kIntegrity);
}

TEST(Reads, RawFromOneVerificationChecksTheBytesItReturns) {
  Corpus c;
  auto store = Store::New(c.root);
  ASSERT_TRUE(store.ok()) << store.message();
  // The corpus held here is the result of one finished verification. Raw takes the name's standing
  // from it, but still checks the file's bytes when it reads them.
  auto corpus = (*store)->Read();
  ASSERT_TRUE(corpus.ok()) << corpus.message();
  EXPECT_EQ(*(*store)->Raw(**corpus, c.attachments[2]), "attachment 3");

  // Changed after that verification: not served as if it still held.
  flipByte(c.path(c.attachments[2]));
  EXPECT_EQ((*store)->Raw(**corpus, c.attachments[2]).status(), kIntegrity);
  // Published after it: not part of it.
  const std::string later = c.publish("260102-004", paperHtml("Later"));
  EXPECT_EQ((*store)->Raw(**corpus, later).status(), Status::NotFound("File not found"));
  // A path that leads out of crv/ is refused like any other name that the corpus does not list.
  EXPECT_EQ((*store)->Raw(**corpus, "../x").status(), Status::NotFound("File not found"));
}

// Runs `change` on the file at `path`, then sets its access and modification times back
// to what they were (its status-change time moves all the same).
void keepingTimes(const std::string& path, const std::function<void()>& change) {
  struct stat before;
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  change();
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // Setting the times itself moves the status-change time, which this call cannot set. After a
  // change in place that keeps the size, it is the one thing left in the file's metadata that
  // shows the change.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Ways to change a published file's bytes through the file system.
struct FileChange {
  const char* what;
  std::function<void(Corpus&, const std::string& path)> change;
};
const std::vector<FileChange>& fileChanges() {
  static const std::vector<FileChange> changes = {
      {"rewritten in place", [](Corpus&, const std::string& p) { flipByte(p); }},
      {"renamed over",
       [](Corpus& c, const std::string& p) {
         std::string bytes = readFile(p);
         bytes[0] ^= 1;
         // The new bytes are written outside the data directory and then moved into place, so the
         // path leads to another inode while the size stays the same.
         writeFile(c.tmp / "next", bytes);
         fs::rename(c.tmp / "next", p);
       }},
      {"truncated", [](Corpus&, const std::string& p) { fs::resize_file(p, 3); }},
      {"changed with its size and times kept",
       [](Corpus&, const std::string& p) { keepingTimes(p, [&p] { flipByte(p); }); }},
  };
  return changes;
}

// The on-change mode with no racy window: a file is trusted as soon as it was verified
// after its last change, so only its identity can reveal a change.
TEST(OnChange, EveryKindOfChangeThroughTheFileSystemIsSeenByTheNextRead) {
  for (const FileChange& tc : fileChanges()) {
    for (bool paper : {true, false}) {
      SCOPED_TRACE(std::string(tc.what) + (paper ? ", paper" : ", attachment"));
      Corpus c;
      Options o = withWorkers(2, Verification::kOnChange);
      // With a window, a file changed a moment ago would not be trusted yet and would be hashed
      // again, which could hide a gap in the identity checks.
      o.racy_window = std::chrono::nanoseconds(0);
      auto store = Store::New(c.root, o);
      ASSERT_TRUE(store.ok()) << store.message();
      // This read leaves the store with files it has verified and now trusts; the change below has
      // to undo that trust.
      ASSERT_TRUE((*store)->Records().ok());
      const std::string name = paper ? c.papers[0] : c.attachments[0];
      // Let the file system's clock move on, so that the change gets a new status-change
      // time (its granularity is a scheduler tick).
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      tc.change(c, c.path(name));
      EXPECT_EQ((*store)->Records().status(), kIntegrity);
      EXPECT_EQ((*store)->Raw(name).status(), kIntegrity);
    }
  }
}

TEST(OnChange, ANewPublicationAndAMalformedReceiptAreSeenByTheNextRead) {
  Corpus c;
  Options o = withWorkers(2, Verification::kOnChange);
  o.racy_window = std::chrono::nanoseconds(0);
  auto store = Store::New(c.root, o);
  ASSERT_TRUE(store.ok()) << store.message();
  ASSERT_EQ((*store)->Records()->size(), 3u);
  const std::string later = c.publish("260102-004", paperHtml("Later"));
  auto records = (*store)->Records();
  ASSERT_TRUE(records.ok()) << records.message();
  EXPECT_EQ(records->size(), 4u);
  // Receipt 004 is about to be written a second time, and the pause gives that write a later
  // status-change time than the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  writeFile(c.root + "/receipts/260102-004.json", "{");
  EXPECT_FALSE((*store)->Records().ok());
}

// Opens the store on `c` once its receipts directory has settled, so that an unchanged
// corpus is answered with the Corpus of the verification before.
std::unique_ptr<Store> settledStore(Corpus& c) {
  // The corpus has only just been written, so the wait has to come before the store opens and
  // verifies it.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Options o = withWorkers(2, Verification::kOnChange);
  o.racy_window = std::chrono::nanoseconds(0);
  auto store = Store::New(c.root, o);
  EXPECT_TRUE(store.ok()) << store.message();
  // The function returns a value and so cannot use ASSERT; on failure the caller gets null and
  // stops at its own check.
  return store.ok() ? std::move(*store) : nullptr;
}

// Each case starts with a store that has just answered two reads with one and the same Corpus
// object. Then `change` alters the files behind the store's back, and `check` makes the next read,
// which must not be answered from the object kept.
TEST(OnChange, AChangeIsSeenByTheNextReadAfterAnUnchangedCorpusWasReused) {
  struct Case {
    std::string what;
    std::function<void(Corpus&)> change;
    std::function<void(Store&, Corpus&)> check;
  };
  std::vector<Case> cases;
  for (const FileChange& fc : fileChanges()) {
    for (bool paper : {true, false}) {
      // `fc` may be captured by reference because fileChanges() returns a static vector that
      // outlives the cases; `paper` is a loop variable and has to be copied.
      cases.push_back(Case{
          std::string(fc.what) + (paper ? ", paper" : ", attachment"),
          [&fc, paper](Corpus& c) { fc.change(c, c.path(paper ? c.papers[0] : c.attachments[0])); },
          [](Store& store, Corpus& c) {
            EXPECT_EQ(store.Records().status(), kIntegrity);
            // A read of any file fails, not only of the one changed.
            EXPECT_EQ(store.Raw(c.attachments[2]).status(), kIntegrity);
          }});
    }
  }
  const std::string receipt1 = "/receipts/260102-001.json";
  cases.push_back(Case{"a receipt rewritten with its size and times kept",
                       [&receipt1](Corpus& c) {
                         const std::string path = c.root + receipt1;
                         keepingTimes(path, [&path] {
                           std::string json = readFile(path);
                           const std::size_t at = json.find("T10:00:00");
                           ASSERT_NE(at, std::string::npos);
                           // Both times are nine characters long, so the size stays the same and
                           // the receipt remains valid. This change has to be taken up by the next
                           // read, not refused.
                           json.replace(at, 9, "T11:00:00");
                           // Opening for both input and output does not truncate the file: the
                           // text is overwritten from the start, and being equally long it leaves
                           // no old tail.
                           std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
                               << json;
                         });
                       },
                       [](Store& store, Corpus& c) {
                         auto records = store.Records();
                         ASSERT_TRUE(records.ok()) << records.message();
                         ASSERT_EQ(records->size(), 3u);
                         // At 11:00 the changed paper is an hour later than the other two, and it
                         // is expected first.
                         EXPECT_EQ(records->front().Name, c.papers[0]);
                         EXPECT_EQ(records->front().PublishedAt, "2026-01-02T11:00:00+08:00");
                       }});
  cases.push_back(Case{"a receipt made unreadable",
                       [&receipt1](Corpus& c) { writeFile(c.root + receipt1, "{"); },
                       [](Store& store, Corpus& c) {
                         EXPECT_FALSE(store.Records().ok());
                         // The attachment belongs to receipt 003, which is intact; it is refused
                         // because one unreadable receipt fails the verification as a whole.
                         EXPECT_FALSE(store.Raw(c.attachments[2]).ok());
                       }});
  cases.push_back(Case{"a new receipt",
                       [](Corpus& c) { c.publish("260102-004", paperHtml("Later")); },
                       [](Store& store, Corpus& c) {
                         auto records = store.Records();
                         ASSERT_TRUE(records.ok()) << records.message();
                         EXPECT_EQ(records->size(), 4u);
                         EXPECT_TRUE(store.Raw(records->front().Name).ok());
                         EXPECT_TRUE(store.Raw(c.attachments[2]).ok());
                       }});
  cases.push_back(
      Case{"a receipt removed", [&receipt1](Corpus& c) { fs::remove(c.root + receipt1); },
           [](Store& store, Corpus& c) {
             auto records = store.Records();
             ASSERT_TRUE(records.ok()) << records.message();
             EXPECT_EQ(records->size(), 2u);
             // The paper's file is still in crv/. Without a receipt that names it, it is no longer
             // published, so the answer is not found and not an integrity failure.
             EXPECT_EQ(store.Raw(c.papers[0]).status(), Status::NotFound("File not found"));
           }});

  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    Corpus c;
    std::unique_ptr<Store> store = settledStore(c);
    ASSERT_NE(store, nullptr);
    auto first = store->Read();
    auto second = store->Read();
    ASSERT_TRUE(first.ok() && second.ok());
    // This is the precondition for the rest: if the corpus were verified anew each time, the
    // checks below would pass without testing reuse.
    ASSERT_EQ(first->get(), second->get()) << "an unchanged corpus is reused";
    ASSERT_TRUE(store->Raw(c.attachments[2]).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    tc.change(c);
    tc.check(*store, c);
  }
}

// Three readers run while four papers are published on top of the three written by hand, which
// makes the 7 at the end. The pauses let the readers be answered from a reused Corpus, which each
// publication then has to displace.
TEST(OnChange, ReadersBesideSettledPublicationsSeeEachOneWholeByTheirNextRead) {
  Corpus c;
  std::unique_ptr<Store> store = settledStore(c);
  ASSERT_NE(store, nullptr);
  TestClock clock;
  store->Now = clock.fn();

  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, reused{0};
  std::atomic<std::size_t> published{3};  // papers whose publication has returned
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      // The qualified name means the store's own Corpus; unqualified, it would be the struct of
      // hand-written files above.
      std::shared_ptr<const store::Corpus> last;
      while (!done.load()) {
        // Every publication that returned before this read began is in what it sees.
        const std::size_t before = published.load();
        auto corpus = store->Read();
        // More records than `before` are allowed, since another publication may have been
        // committed after the count was taken; fewer mean that a finished one was missed.
        if (!corpus.ok() || (*corpus)->records.size() < before) {
          ++failures;
          continue;
        }
        // `last` keeps the previous Corpus alive, so a new one cannot be placed at the same
        // address and be mistaken for a reuse.
        if (*corpus == last) ++reused;
        last = *corpus;
        for (const Record& r : (*corpus)->records) {
          auto bytes = store->Raw(**corpus, r.Name);
          if (!bytes.ok() || Hash(*bytes) != r.SHA256) ++failures;
        }
      }
    });
  }
  for (int i = 0; i < 4; ++i) {
    // Long enough for the directory to settle and the corpus to be reused in between.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto result = store->Publish(uploadOf(paperHtml("Settled " + std::to_string(i)), ".html"), "");
    ASSERT_TRUE(result.ok()) << result.message();
    // Counted only once Publish has returned. Counting earlier would make the readers demand a
    // paper that may not be committed yet.
    ++published;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Without this check the test would also pass if no read had ever reused a corpus.
  EXPECT_GT(reused.load(), 0);
  EXPECT_EQ(store->Records()->size(), 7u);
}

TEST(Reads, ReadersBesideAPublicationSeeTheCorpusBeforeOrAfterIt) {
  for (Verification mode : {Verification::kEveryRead, Verification::kOnChange}) {
    TestDir tmp;
    auto opened = Store::New(tmp / "data", withWorkers(2, mode));
    ASSERT_TRUE(opened.ok()) << opened.message();
    Store& store = **opened;
    TestClock clock;
    // The clock is replaced before the reader threads start, so none of them runs while it
    // changes.
    store.Now = clock.fn();

    constexpr int kPublications = 6;
    std::atomic<bool> done{false};
    // `reads` counts finished passes. The main thread waits for eight of them, or for a failure,
    // before it stops the readers, since the publications may be over before a reader has got
    // through even one.
    std::atomic<int> failures{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([&] {
        // Nothing is removed during the test, so the number of records a reader sees must not fall
        // from one read to the next.
        std::size_t seen = 0;
        while (!done.load()) {
          auto corpus = store.Read();
          if (!corpus.ok() || (*corpus)->records.size() < seen) {
            ++failures;
            continue;
          }
          seen = (*corpus)->records.size();
          // Every paper of what it saw is there in full.
          for (const Record& r : (*corpus)->records) {
            auto bytes = store.Raw(**corpus, r.Name);
            if (!bytes.ok() || Hash(*bytes) != r.SHA256) ++failures;
          }
          // These papers have no attachments, so there are as many files as records; a difference
          // would mean that a publication was seen in part.
          if ((*corpus)->published.size() != (*corpus)->records.size()) ++failures;
          ++reads;
        }
      });
    }
    for (int i = 0; i < kPublications; ++i) {
      const std::string bytes = paperHtml("Concurrent " + std::to_string(i));
      auto result = store.Publish(uploadOf(bytes, ".html"), "");
      ASSERT_TRUE(result.ok()) << result.message();
    }
    while (reads.load() < 8 && failures.load() == 0) std::this_thread::yield();
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto records = store.Records();
    ASSERT_TRUE(records.ok()) << records.message();
    EXPECT_EQ(records->size(), static_cast<std::size_t>(kPublications));
  }
}

// Eight threads with five reads each make the 40 expected below. Nothing changes on disk
// meanwhile, so a single failed or incomplete read is enough to miss that number.
TEST(Reads, ConcurrentReadsAllGetTheCorpus) {
  Corpus c;
  auto store = Store::New(c.root);
  ASSERT_TRUE(store.ok()) << store.message();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto records = (*store)->Records();
        if (records.ok() && records->size() == 3) ++ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace crv::store
