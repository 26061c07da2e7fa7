/*
 * Runs the multipart reader over small bodies held in memory and checks the parts it yields and
 * the outcome that ends the walk. Most tests go through one helper that collects parts until the
 * reader returns something else; the others call the reader directly to look at the views, at
 * repeated calls after the end, or at folded headers.
 */
#include <gtest/gtest.h>

#include "internal/platform/mime/mime.h"

namespace crv::mime {
namespace {

using Outcome = MultipartReader::Outcome;

struct Read {
  std::vector<std::string> data;
  std::vector<std::string> dispositions;
  Outcome last;
};

// Part data and header values are copied, because Next clears the headers of the reused Part and
// the data are views into body. A part that is cut off is not counted: only kPart adds an entry,
// and last holds the outcome that stopped the loop.
Read ReadAll(std::string_view body, std::string_view boundary = "XyZ") {
  MultipartReader reader(body, boundary);
  Read r;
  Part part;
  while ((r.last = reader.Next(&part)) == Outcome::kPart) {
    r.data.emplace_back(part.data);
    r.dispositions.emplace_back(part.Header("content-disposition"));
  }
  return r;
}

TEST(MultipartReader, ReadsPartsAndIgnoresPreambleAndEpilogue) {
  std::string body =
      "preamble line\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"files\"; filename=\"a\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n"
      "first\r\n--XyZ-not-a-delimiter\r\n"
      "--XyZ  \r\n"  // transport padding after the delimiter
      "content-disposition: form-data; name=\"files\"; filename=\"b\"\r\n"
      "\r\n"
      "\r\n--XyZ--\r\n"
      "epilogue --XyZ\r\n";
  Read r = ReadAll(body);
  EXPECT_EQ(r.last, Outcome::kEnd);
  ASSERT_EQ(r.data.size(), 2u);
  // "--XyZ" opens a line here, but the text after it is neither blank nor "--", so the line stays
  // part of the data.
  EXPECT_EQ(r.data[0], "first\r\n--XyZ-not-a-delimiter");
  // The line break in front of the closing delimiter belongs to the delimiter, which leaves no
  // data.
  EXPECT_EQ(r.data[1], "");
  EXPECT_EQ(r.dispositions[1], "form-data; name=\"files\"; filename=\"b\"");
}

TEST(MultipartReader, DataViewsPointIntoTheBody) {
  std::string body = "--XyZ\r\nA: b\r\n\r\nbytes\r\n--XyZ--";
  MultipartReader reader(body, "XyZ");
  Part part;
  ASSERT_EQ(reader.Next(&part), Outcome::kPart);
  EXPECT_GE(part.data.data(), body.data());
  EXPECT_LE(part.data.data() + part.data.size(), body.data() + body.size());
  EXPECT_EQ(reader.Next(&part), Outcome::kEnd);
  // The end is sticky: further calls keep returning kEnd.
  EXPECT_EQ(reader.Next(&part), Outcome::kEnd);
}

TEST(MultipartReader, AcceptsBareLineFeeds) {
  Read r = ReadAll("--XyZ\nA: b\n\nx\n--XyZ--\n");
  EXPECT_EQ(r.last, Outcome::kEnd);
  ASSERT_EQ(r.data.size(), 1u);
  EXPECT_EQ(r.data[0], "x");
}

TEST(MultipartReader, TellsCutDataFromBrokenFraming) {
  // In the limit rows "A: " takes 3 bytes and the two line ends 4, so kMaxPartHeaderBytes - 7
  // filler bytes make a block of exactly 16384, and one more byte exceeds it. A body cut right
  // after a delimiter yields no part, since the unfinished line might still turn out to be a
  // different one.
  struct Case {
    const char* name;
    std::string body;
    size_t parts;
    Outcome last;
  } cases[] = {
      {"empty body", "", 0, Outcome::kMalformed},
      {"no delimiter at all", "just text\r\n", 0, Outcome::kMalformed},
      {"only closing delimiter", "--XyZ--\r\n", 0, Outcome::kEnd},
      {"cut in headers", "--XyZ\r\nContent-Dispo", 0, Outcome::kMalformed},
      {"header without colon", "--XyZ\r\nbroken\r\n\r\nx\r\n--XyZ--", 0, Outcome::kMalformed},
      {"cut in data", "--XyZ\r\nA: b\r\n\r\npartial da", 0, Outcome::kDataCut},
      {"no closing delimiter", "--XyZ\r\nA: b\r\n\r\nx\r\n--XyZ\r\nA: c\r\n\r\ny", 1,
       Outcome::kDataCut},
      {"cut right after a delimiter", "--XyZ\r\nA: b\r\n\r\nx\r\n--XyZ", 0, Outcome::kDataCut},
      {"closing delimiter without line end", "--XyZ\r\nA: b\r\n\r\nx\r\n--XyZ--", 1, Outcome::kEnd},
      // Header blocks up to the limit (blank line included) pass; past it they are refused.
      {"header block at the limit",
       "--XyZ\r\nA: " + std::string(MultipartReader::kMaxPartHeaderBytes - 7, 'v') +
           "\r\n\r\nx\r\n--XyZ--",
       1, Outcome::kEnd},
      {"header block past the limit",
       "--XyZ\r\nA: " + std::string(MultipartReader::kMaxPartHeaderBytes - 6, 'v') +
           "\r\n\r\nx\r\n--XyZ--",
       0, Outcome::kMalformed},
      {"many tiny fields",
       "--XyZ\r\n" +
           [] {
             // Each field is 4 bytes, so the loop stops at 4097 fields, 16388 bytes, just past the
             // limit.
             std::string h;
             while (h.size() <= MultipartReader::kMaxPartHeaderBytes) h += "a:\r\n";
             return h;
           }() +
           "\r\nx\r\n--XyZ--",
       0, Outcome::kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read r = ReadAll(c.body);
    EXPECT_EQ(r.data.size(), c.parts);
    EXPECT_EQ(r.last, c.last);
  }
}

TEST(MultipartReader, FoldedHeaderLines) {
  MultipartReader reader("--XyZ\r\nA: one\r\n two\r\n\r\nx\r\n--XyZ--", "XyZ");
  Part part;
  ASSERT_EQ(reader.Next(&part), Outcome::kPart);
  // The line break and the leading blank of the continuation become a single space.
  EXPECT_EQ(part.Header("a"), "one two");
}

TEST(MultipartReader, ValidBoundary) {
  EXPECT_TRUE(MultipartReader::ValidBoundary("----WebKitFormBoundary7MA4YWxkTrZu0gW"));
  EXPECT_TRUE(MultipartReader::ValidBoundary("a b"));
  EXPECT_FALSE(MultipartReader::ValidBoundary(""));
  EXPECT_FALSE(MultipartReader::ValidBoundary("trailing "));
  // One character over the maximum of 70.
  EXPECT_FALSE(MultipartReader::ValidBoundary(std::string(71, 'a')));
  EXPECT_FALSE(MultipartReader::ValidBoundary("semi;colon"));
}

}  // namespace
}  // namespace crv::mime
