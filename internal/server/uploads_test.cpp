/*
 * Runs uploads() on hand-built multipart requests and checks the exact status and message of
 * refusals and the exact names and bytes of accepted files. Parts are described as PartSpec
 * values, joined into body text by multipart, and wrapped by request into an http::Request that
 * reads from memory. The declared length is kept apart from the body, which is how a connection
 * that ended early is imitated.
 */
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/server/handlers.h"

namespace crv::server {
namespace {

constexpr char kBoundary[] = "b0und-ary";

// The disposition goes into the part verbatim, so a test can use forms that file() does not build,
// such as filename* or a missing file name.
struct PartSpec {
  std::string disposition;  // the Content-Disposition value
  std::string data;
};

// Starts with a preamble that the reader has to skip. The CRLF written after p.data belongs to the
// next delimiter and not to the file, so a part with the data "abc" must come back as three bytes.
std::string multipart(const std::vector<PartSpec>& parts, bool close = true) {
  std::string body = "preamble\r\n";
  for (const PartSpec& p : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: " + p.disposition +
            "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.data + "\r\n";
  }
  // Without the closing line nothing marks where the last part's data ends, and uploads() answers
  // "Incomplete upload".
  if (close) body += std::string("--") + kBoundary + "--\r\n";
  return body;
}

PartSpec file(const std::string& field, const std::string& filename, const std::string& data) {
  return {"form-data; name=\"" + field + "\"; filename=\"" + filename + "\"", data};
}

// A file named by its own hash, as clients must name uploads.
PartSpec hashed(const std::string& field, const std::string& data, const std::string& ext) {
  return file(field, store::Hash(data) + ext, data);
}

// The defaults give a well-formed media type and a matching length, so a case sets only what it
// wants different. With a declared length above the body's size, reading stops at the body's end
// and the multipart rules judge what arrived.
struct RequestSpec {
  std::string content_type = std::string("multipart/form-data; boundary=") + kBoundary;
  std::string body;
  std::optional<uint64_t> declared = std::nullopt;  // Content-Length; defaults to the body's size
  bool chunked = false;
};

http::Request request(const RequestSpec& shape) {
  http::Request r;
  r.method = "POST";
  r.path = "/api/papers";
  r.headers.Add("Content-Type", shape.content_type);
  r.content_length =
      shape.declared.has_value() ? shape.declared : std::optional<uint64_t>(shape.body.size());
  r.has_transfer_encoding = shape.chunked;
  if (shape.chunked) r.content_length.reset();
  r.body = http::BodyReader::FromString(shape.body);
  return r;
}

const std::string kPaper = "<!doctype html><title>p</title>";

// uploads() checks the media type, the length, the boundary and then each part's field name, file
// name, completeness and content, returning at the first failure. A row that breaks two rules
// therefore pins their order: a foreign field name in a cut body must report the field, not the
// cut.
TEST(Uploads, RefusesInRuleOrder) {
  const std::string good = multipart({hashed("paper", kPaper, ".html")});
  const std::string hash = store::Hash(kPaper);
  // Ends after "<!doc", five bytes into the paper. The row with the field "other" reuses this
  // offset, which fits because "other" and "paper" are equally long.
  std::string cut = good.substr(0, good.find(kPaper) + 5);
  // Ends right after the Content-Disposition line, before the blank line that closes the headers,
  // so the framing itself is malformed and no file data has begun.
  std::string cut_in_headers = good.substr(0, good.find("Content-Type: application"));
  struct Case {
    const char* what;
    RequestSpec shape;
    int status;
    const char* message;
  } cases[] = {
      {"not multipart",
       {.content_type = "application/json", .body = good},
       415,
       "Expected multipart/form-data file upload"},
      {"unparsable media type",
       {.content_type = "multipart/form-data; boundary=\"open", .body = good},
       415,
       "Expected multipart/form-data file upload"},
      {"no media type at all",
       {.content_type = "", .body = good},
       415,
       "Expected multipart/form-data file upload"},
      {"chunked, even when small",
       {.body = good, .chunked = true},
       400,
       "Content-Length is required; chunked upload is unsupported"},
      {"declared length over 32 MiB",
       {.body = good, .declared = (32u << 20) + 1},
       413,
       "Request exceeds 32 MiB"},
      {"no boundary",
       {.content_type = "multipart/form-data", .body = good},
       400,
       "Invalid multipart body"},
      {"body without a delimiter", {.body = "just text"}, 400, "Invalid multipart body"},
      {"closing delimiter only", {.body = multipart({})}, 400, "File is required"},
      {"cut inside part headers",
       {.body = cut_in_headers, .declared = good.size()},
       400,
       "Invalid multipart body"},
      {"other field name",
       {.body = multipart({hashed("file", kPaper, ".html")})},
       400,
       "Unexpected multipart field"},
      {"plain form field, no file name",
       {.body = multipart({{"form-data; name=\"paper\"", kPaper}})},
       400,
       "Unexpected multipart field"},
      {"empty form field before the file",
       {.body = multipart({{"form-data; name=\"note\"", ""}, hashed("paper", kPaper, ".html")})},
       400,
       "Unexpected multipart field"},
      {"not a form-data part",
       {.body =
            multipart({{"attachment; name=\"paper\"; filename=\"" + hash + ".html\"", kPaper}})},
       400,
       "Unexpected multipart field"},
      {"file name with a directory",
       {.body = multipart({file("paper", "dir/" + hash + ".html", kPaper)})},
       400,
       "Unsafe upload filename"},
      {"file name with a trailing slash",
       {.body = multipart({file("paper", hash + ".html/", kPaper)})},
       400,
       "Unsafe upload filename"},
      {"field checked before the cut is noticed",
       {.body = multipart({hashed("other", kPaper, ".html")}).substr(0, good.find(kPaper) + 5),
        .declared = good.size()},
       400,
       "Unexpected multipart field"},
      {"cut inside the file's data",
       {.body = cut, .declared = good.size()},
       400,
       "Incomplete upload"},
      {"closing delimiter missing",
       {.body = multipart({hashed("paper", kPaper, ".html")}, false)},
       400,
       "Incomplete upload"},
      {"name is not the hash",
       {.body = multipart({file("paper", std::string(64, 'a') + ".html", kPaper)})},
       400,
       "Upload name must match complete SHA-256"},
      {"paper not .html",
       {.body = multipart({hashed("paper", kPaper, ".htm")})},
       400,
       "Paper upload must end with .html"},
      {"two papers",
       {.body =
            multipart({hashed("paper", kPaper, ".html"), hashed("paper", kPaper + " ", ".html")})},
       400,
       "Invalid file count"},
  };
  for (Case& c : cases) {
    http::Request r = request(c.shape);
    Result<std::vector<store::Upload>> got = uploads(r, "paper", false);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(httpStatusFor(got.status().code()), c.status) << c.what;
    EXPECT_EQ(got.message(), c.message) << c.what;
  }
}

TEST(Uploads, RefusedLengthLeavesBodyUnread) {
  for (bool chunked : {false, true}) {
    // With chunked false, the declared 33554433 bytes are one over the limit. With chunked true,
    // request() drops the length and the earlier rule refuses the request. Both returns come
    // before the body is read.
    http::Request r = request({.body = "x", .declared = (32u << 20) + 1, .chunked = chunked});
    ASSERT_FALSE(uploads(r, "paper", false).ok());
    Result<std::string> rest = r.body.ReadAll(10);
    // Had uploads() read anything, the single byte would be gone from the reader. A failed read
    // compares as empty text and so fails too.
    EXPECT_EQ(rest.ok() ? *rest : "", "x") << "chunked=" << chunked;
  }
}

TEST(Uploads, AcceptsFormsOfTheDisposition) {
  const std::string hash = store::Hash(kPaper);
  // Room for a percent sign, two hex digits and the terminating NUL. The first character of the
  // hash is escaped, for instance "a" as %61, so the name matches only after percent-decoding.
  char first[4];
  snprintf(first, sizeof first, "%%%02X", static_cast<unsigned char>(hash[0]));
  const PartSpec forms[] = {
      hashed("paper", kPaper, ".html"),
      {"form-data; name=paper; filename=" + hash + ".html", kPaper},
      {"Form-Data; NAME=\"paper\"; FileName*=UTF-8''" + hash + ".html", kPaper},
      {"form-data; name=\"paper\"; filename*=utf-8''" + std::string(first) + hash.substr(1) +
           ".html",
       kPaper},
  };
  for (const PartSpec& form : forms) {
    // Mixed case, an extra charset parameter and a quoted boundary must not change how the outer
    // media type is read.
    RequestSpec shape{.content_type = std::string("Multipart/Form-Data; charset=x; boundary=\"") +
                                      kBoundary + "\"",
                      .body = multipart({form})};
    http::Request r = request(shape);
    Result<std::vector<store::Upload>> got = uploads(r, "paper", false);
    ASSERT_TRUE(got.ok()) << form.disposition << ": " << got.message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().name, hash + ".html");
    EXPECT_EQ(got->front().data, kPaper);
  }
}

// Files of several pages at unaligned offsets come out byte for byte, although the body's
// pages under each file are released as it is copied out.
TEST(Uploads, AttachmentsKeepEveryByte) {
  std::vector<PartSpec> parts;
  std::vector<std::string> datas;
  for (int i = 0; i < 5; ++i) {
    std::string data;
    // Sizes run from 12288 to 15396 bytes in steps of 777. Neighbouring bytes differ by 31 modulo
    // 256, so the data never holds the two equal hyphens that begin a delimiter, and a page
    // released before it was copied would show up as a run of zeros.
    for (size_t j = 0; j < 3 * 4096 + 777 * static_cast<size_t>(i); ++j) {
      data.push_back(static_cast<char>((j * 31 + static_cast<size_t>(i)) & 0xff));
    }
    datas.push_back(data);
    parts.push_back(hashed("files", data, i % 2 ? ".png" : ".css"));
  }
  parts.push_back(hashed("files", "", ".txt"));  // an empty file is still a file
  datas.push_back("");
  http::Request r = request({.body = multipart(parts)});
  Result<std::vector<store::Upload>> got = uploads(r, "files", true);
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_EQ(got->size(), datas.size());
  for (size_t i = 0; i < datas.size(); ++i) {
    EXPECT_TRUE((*got)[i].data == datas[i]) << "file " << i;
    EXPECT_EQ((*got)[i].name, store::Hash(datas[i]) + (i == 5 ? ".txt" : i % 2 ? ".png" : ".css"));
  }
}

// uploads() tests the count after adding a file, so the 256th still passes and the 257th is
// refused although it is valid by itself.
TEST(Uploads, AttachmentCountLimit) {
  for (int n : {256, 257}) {
    std::vector<PartSpec> parts;
    for (int i = 0; i < n; ++i) parts.push_back(hashed("files", std::to_string(i), ".txt"));
    http::Request r = request({.body = multipart(parts)});
    Result<std::vector<store::Upload>> got = uploads(r, "files", true);
    if (n == 256) {
      ASSERT_TRUE(got.ok()) << got.message();
      EXPECT_EQ(got->size(), 256u);
    } else {
      EXPECT_EQ(got.message(), "Invalid file count");
    }
  }
}

}  // namespace
}  // namespace crv::server
