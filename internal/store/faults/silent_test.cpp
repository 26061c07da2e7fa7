// Silent corruption in the on-change mode: bytes that change while every identity stays
// as verified are found by the full pass, and every later read fails from then on.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/testdir.h"
#include "internal/store/testpaper.h"

namespace crv::store {
namespace {

namespace fs = std::filesystem;

const Status kIntegrity = Status::Conflict("Published file integrity check failed");

struct Corpus {
  TestDir tmp;
  std::string root = tmp / "data";
  std::string att, attName, paper;

  Corpus() {
    fs::create_directories(root + "/crv");
    fs::create_directories(root + "/receipts");
    att = "figure bytes";
    attName = "260102-001-01-" + Hash(att).substr(0, 6) + ".png";
    const std::string bytes = paperHtml("Silent", imgOf(attName, Hash(att)));
    paper = "260102-001-" + Hash(bytes).substr(0, 6) + ".html";
    writeFile(root + "/crv/" + attName, att);
    writeFile(root + "/crv/" + paper, bytes);
    writeFile(root + "/receipts/260102-001.json",
              R"({"paper":")" + paper +
                  R"(","published_at":"2026-01-02T10:00:00+08:00","files":{")" + attName +
                  R"(":")" + Hash(att) + R"(",")" + paper + R"(":")" + Hash(bytes) + R"("}})");
  }

  // Corrupts the attachment, then has the store take its new identity as verified.
  void plant(Store& store) {
    writeFile(root + "/crv/" + attName, "figure bytez");
    store.AdoptIdentities();
  }
};

Options onChange(std::chrono::nanoseconds racy,
                 std::chrono::seconds interval = std::chrono::hours(24)) {
  Options o;
  o.verification = Verification::kOnChange;
  o.racy_window = racy;
  o.full_pass_interval = interval;
  return o;
}

TEST(SilentCorruption, TheFullPassFindsItAndEveryLaterReadFails) {
  Corpus c;
  auto store = Store::New(c.root, onChange(std::chrono::nanoseconds(0)));
  ASSERT_TRUE(store.ok()) << store.message();
  ASSERT_TRUE((*store)->Records().ok());
  c.plant(**store);
  // What the mode gives up: nothing on disk says the file changed.
  EXPECT_TRUE((*store)->Records().ok());

  EXPECT_EQ((*store)->VerifyAll(), kIntegrity);
  EXPECT_EQ((*store)->Records().status(), kIntegrity);
  EXPECT_EQ((*store)->Raw(c.attName).status(), kIntegrity);
  EXPECT_EQ((*store)->Raw(c.paper).status(), kIntegrity);

  // Repaired, the file has a new identity and is read again.
  writeFile(c.root + "/crv/" + c.attName, c.att);
  EXPECT_TRUE((*store)->Records().ok());
}

TEST(SilentCorruption, AMismatchTheFullPassFindsEndsTheReuseOfAnUnchangedCorpus) {
  Corpus c;
  // Long enough for the receipts directory to settle: unchanged reads then share a Corpus.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto store = Store::New(c.root, onChange(std::chrono::nanoseconds(0)));
  ASSERT_TRUE(store.ok()) << store.message();
  auto first = (*store)->Read();
  ASSERT_TRUE(first.ok()) << first.message();
  c.plant(**store);
  auto second = (*store)->Read();
  ASSERT_TRUE(second.ok()) << second.message();
  auto third = (*store)->Read();
  ASSERT_TRUE(third.ok()) << third.message();
  ASSERT_EQ(second->get(), third->get()) << "an unchanged corpus is reused";

  EXPECT_EQ((*store)->VerifyAll(), kIntegrity);
  // Nothing on disk changed since the reused verification, and still every read fails.
  EXPECT_EQ((*store)->Records().status(), kIntegrity);
  EXPECT_EQ((*store)->Raw(c.paper).status(), kIntegrity);
  EXPECT_EQ((*store)->Records().status(), kIntegrity);
}

TEST(SilentCorruption, TheBackgroundPassRunsAtItsInterval) {
  Corpus c;
  auto store = Store::New(c.root, onChange(std::chrono::nanoseconds(0), std::chrono::seconds(1)));
  ASSERT_TRUE(store.ok()) << store.message();
  ASSERT_TRUE((*store)->Records().ok());
  c.plant(**store);
  Status got;
  for (int i = 0; i < 300 && got.ok(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = (*store)->Records().status();
  }
  EXPECT_EQ(got, kIntegrity);
}

TEST(SilentCorruption, AFileVerifiedRightAfterItsLastChangeIsHashedAgain) {
  Corpus c;
  // Every file here changed within the window before its verification: none is trusted.
  auto store = Store::New(c.root, onChange(std::chrono::seconds(3600)));
  ASSERT_TRUE(store.ok()) << store.message();
  ASSERT_TRUE((*store)->Records().ok());
  c.plant(**store);
  EXPECT_EQ((*store)->Records().status(), kIntegrity);
}

}  // namespace
}  // namespace crv::store
