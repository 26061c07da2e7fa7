#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/json/json.h"

namespace crv::json {
namespace {

// A record shaped like the ones the server reads (configuration, sessions, receipts).
struct Rec {
  std::string listen = "unset";
  int64_t timeout = -1;
  bool debug = false;
  double ratio = 0;
  std::vector<std::string> tags;
  Object files;
  Value extra;
};

Status ReadRec(std::string_view text, Rec* r) {
  return Fields()
      .String("listen", &r->listen)
      .Int("timeout", &r->timeout)
      .Bool("debug", &r->debug)
      .Number("ratio", &r->ratio)
      .Strings("tags", &r->tags)
      .Map("files", &r->files)
      .Any("extra", &r->extra)
      .Decode(text);
}

TEST(Fields, LenientReading) {
  struct Case {
    const char* in;
    std::string listen;
    int64_t timeout;
  };
  const Case cases[] = {
      {"{}", "unset", -1},
      {R"({"listen":"a","timeout":30})", "a", 30},
      {R"({"Listen":"a","TIMEOUT":30})", "a", 30},
      {R"({"lIsTeN":"a"})", "a", -1},
      // Unknown members, of any type, are ignored.
      {R"({"debugging":1,"listen_x":2,"lis":3,"other":[{}]})", "unset", -1},
      // The last matching member wins, whatever its case.
      {R"({"listen":"a","Listen":"b"})", "b", -1},
      {R"({"Listen":"b","listen":"a"})", "a", -1},
      {R"({"LISTEN":"c","listen":"a","Listen":"b"})", "b", -1},
      {R"({"listen":"a","listen":"b"})", "b", -1},
      {R"({"listen":"a","Listen":"b","listen":"c","LISTEN":"d"})", "d", -1},
      // null leaves the field as it was, including as an earlier member set it.
      {R"({"listen":null,"timeout":null})", "unset", -1},
      {R"({"listen":"a","LISTEN":null})", "a", -1},
      {R"({"listen":"a","listen":null})", "a", -1},
      // Whole numbers in any spelling are integers.
      {R"({"timeout":3e1})", "unset", 30},
      {R"({"timeout":30.0})", "unset", 30},
      {R"({"timeout":-9223372036854775808})", "unset", INT64_MIN},
      // The two non-ASCII simple case folds onto ASCII letters.
      {"{\"li\xC5\xBFten\":\"longs\"}", "longs", -1},
      {"{\"LI\xC5\xBFTEN\":\"longs\"}", "longs", -1},
      {"{\"time\xE2\x84\xAAout\":2}", "unset", -1},  // timeout has no k
  };
  for (const Case& c : cases) {
    Rec r;
    Status s = ReadRec(c.in, &r);
    ASSERT_TRUE(s.ok()) << c.in << ": " << s.message();
    EXPECT_EQ(r.listen, c.listen) << c.in;
    EXPECT_EQ(r.timeout, c.timeout) << c.in;
  }
}

TEST(Fields, KelvinSignMatchesK) {
  std::string kind;
  ASSERT_TRUE(Fields().String("kind", &kind).Decode("{\"\xE2\x84\xAAIND\":\"x\"}").ok());
  EXPECT_EQ(kind, "x");
  // Other non-ASCII letters never match, even when they look alike or fold elsewhere.
  for (const char* member : {"{\"\xC4\xB0"
                             "D\":\"x\"}",
                             "{\"\xEF\xBD\x89"
                             "d\":\"x\"}"}) {
    std::string id = "unset";
    ASSERT_TRUE(Fields().String("id", &id).Decode(member).ok());
    EXPECT_EQ(id, "unset") << member;
  }
}

TEST(Fields, WrongTypesFailTheRead) {
  const char* cases[] = {
      R"({"listen":8080})",
      R"({"listen":true})",
      R"({"listen":["a"]})",
      R"({"listen":{}})",
      R"({"LISTEN":1,"listen":"a"})",  // an earlier member of the wrong type still fails
      R"({"listen":1,"listen":"a"})",  // also when it is spelled the same
      R"({"timeout":1.5})",
      R"({"timeout":"30"})",
      R"({"timeout":9223372036854775808})",
      R"({"timeout":1e300})",
      R"({"debug":1})",
      R"({"debug":"true"})",
      R"({"ratio":"1"})",
      R"({"tags":"a"})",
      R"({"tags":["a",1]})",
      R"({"tags":[["a"]]})",
      R"({"files":[]})",
      // Anything but exactly one JSON object.
      "",
      "null",
      "[]",
      "\"x\"",
      "{} {}",
      "{}x",
      "{",
  };
  for (const char* c : cases) {
    Rec r;
    EXPECT_FALSE(ReadRec(c, &r).ok()) << c;
  }
}

TEST(Fields, ListsMapsAndAnyValues) {
  Rec r;
  r.tags = {"old"};
  r.files = {{"keep", "1"}};
  Status s =
      ReadRec(R"({"tags":["a",null,"b"],"files":{"x":"2"},"FILES":{"y":3},"extra":{"n":[1.5]},)"
              R"("debug":true,"ratio":0.25})",
              &r);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Value(r.files), Value(Object{{"keep", "1"}, {"x", "2"}, {"y", 3}}));
  EXPECT_EQ(r.extra, Value(Object{{"n", Array{1.5}}}));
  EXPECT_TRUE(r.debug);
  EXPECT_EQ(r.ratio, 0.25);

  Rec empty;
  ASSERT_TRUE(ReadRec(R"({"tags":[]})", &empty).ok());
  EXPECT_TRUE(empty.tags.empty());
}

// Nested records and lists of records go through Custom; it sees non-null values only.
TEST(Fields, NestedRecords) {
  struct Attachment {
    std::string file, sha256;
  };
  std::vector<Attachment> attachments = {{"stale", ""}};
  std::string state;
  int calls = 0;
  auto read = [&](std::string_view text) {
    return Fields()
        .String("state", &state)
        .Custom("attachments",
                [&](const Value& v) -> Status {
                  ++calls;
                  if (!v.is_array()) return Status::Error("attachments: want array");
                  attachments.clear();
                  for (const Value& e : v.as_array()) {
                    Attachment a;
                    CRV_RETURN_IF_ERROR(
                        Fields().String("file", &a.file).String("sha256", &a.sha256).Read(e));
                    attachments.push_back(a);
                  }
                  return Status::OK();
                })
        .Decode(text);
  };
  ASSERT_TRUE(
      read(R"({"state":"ready","attachments":[{"FILE":"/crv/x","sha256":"ab","n":1}]})").ok());
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].file, "/crv/x");
  EXPECT_EQ(attachments[0].sha256, "ab");
  EXPECT_EQ(state, "ready");

  calls = 0;
  ASSERT_TRUE(read(R"({"attachments":null})").ok());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(attachments.size(), 1u);

  EXPECT_FALSE(read(R"({"attachments":{}})").ok());
  EXPECT_FALSE(read(R"({"attachments":[{"file":1}]})").ok());
  EXPECT_FALSE(read(R"({"attachments":[null]})").ok());  // an element must be an object
}

TEST(Fields, NameMatches) {
  struct Case {
    const char* member;
    const char* field;
    bool want;
  };
  const Case cases[] = {
      {"token_sha256", "token_sha256", true},
      {"Token_SHA256", "token_sha256", true},
      {"token-sha256", "token_sha256", false},
      {"token_sha25", "token_sha256", false},
      {"token_sha2566", "token_sha256", false},
      {"", "", true},
      {"", "a", false},
      {"\xC5\xBF", "s", true},
      {"\xC5\xBF", "S", true},
      {"\xE2\x84\xAA", "k", true},
      {"\xC5\xBF", "k", false},
      {"\xE2\x84\xAA", "s", false},
      {"\xC5", "s", false},  // a truncated long s is not one
  };
  for (const Case& c : cases) EXPECT_EQ(NameMatches(c.member, c.field), c.want) << c.member;
}

}  // namespace
}  // namespace crv::json
