/*
 * Checks how a string-backed BodyReader reports sizes and its end, and how status messages map to
 * error kinds.
 */
#include <gtest/gtest.h>

#include "internal/platform/http/http.h"

namespace crv::http {
namespace {

TEST(BodyReaderTest, ReadAllReadsAtMostOneByteOverTheLimit) {
  struct Case {
    size_t body;
    size_t limit;
    size_t want;
  };
  // The 40000-byte row needs three passes through ReadAll's 16 KiB chunk: 16384, 16384 and 7232
  // bytes.
  const std::vector<Case> cases = {
      {10, 100, 10}, {10, 10, 10}, {10, 9, 10},           {10, 5, 6},
      {10, 0, 1},    {0, 0, 0},    {40000, 39999, 40000},
  };
  for (const Case& tc : cases) {
    BodyReader r = BodyReader::FromString(std::string(tc.body, 'x'));
    Result<std::string> got = r.ReadAll(tc.limit);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->size(), tc.want) << tc.body << " bytes, limit " << tc.limit;
    // The end is seen only if ReadAll still had room to ask again. With 10 bytes and limit 10 it
    // asks for an eleventh and gets 0; with limit 9 it stops at 10, so the reader is unfinished
    // though nothing is left.
    EXPECT_EQ(r.finished(), tc.want < tc.limit + 1) << tc.body << " bytes, limit " << tc.limit;
  }
}

TEST(BodyReaderTest, ReadsInPiecesAndEndsWithZero) {
  BodyReader r = BodyReader::FromString("hello");
  char buf[3];
  Result<size_t> n = r.Read(buf, 0);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_FALSE(r.finished());  // asking for nothing is not the end
  EXPECT_EQ(*r.Read(buf, 3), 3u);
  EXPECT_EQ(*r.Read(buf, 3), 2u);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(*r.Read(buf, 3), 0u);
  EXPECT_TRUE(r.finished());
  // A default-constructed reader has an empty string as its source.
  EXPECT_EQ(*BodyReader().ReadAll(10), "");
}

TEST(BodyReaderTest, BodyErrorOfNamesEachKind) {
  EXPECT_EQ(BodyErrorOf(Status::OK()), BodyError::kNone);
  EXPECT_EQ(BodyErrorOf(Status::Error(std::string(kBodyEndedEarly))), BodyError::kEndedEarly);
  EXPECT_EQ(BodyErrorOf(Status::Error(std::string(kBodyTimedOut))), BodyError::kTimedOut);
  EXPECT_EQ(BodyErrorOf(Status::Error(std::string(kBodyMalformed))), BodyError::kMalformed);
  EXPECT_EQ(BodyErrorOf(Status::Error("disk full")), BodyError::kOther);
}

}  // namespace
}  // namespace crv::http
