/*
 * Checks the name grammar from both directions: tables of accepted and near-miss names for the
 * readers, and formed names that must parse back to their parts. The published-name parser is also
 * compared with two regular expressions over many small mutations of valid names. Rows carry their
 * expected parts, and most loops print names in escaped form because some contain control
 * characters or invalid UTF-8. The tests share only a constant digest, so they can run in any
 * order.
 */
#include "internal/paper/names/names.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace crv::names {
namespace {

// 64 characters in all. The distinct first six make it visible in the expected names which part of
// the digest was used.
const std::string kSha = "3f2a1b" + std::string(58, 'a');

// Every kind of published name, with valid and near-miss names. A row with kind "-" must
// not parse; otherwise the parts must come out as listed.
TEST(ParsePublished, Table) {
  // Rows of kind '-' leave the remaining fields empty; the loop stops before comparing them.
  struct Case {
    std::string name;
    char kind;  // 'p' paper, 'a' attachment, '-' none
    std::string sequence, position, hex6, ext;
  };
  // The text up to and including the dot is 21 bytes, so the x's bring the name to exactly 255.
  // The extension starts at offset 20, the dot itself.
  const std::string at255 = "260102-001-01-9c0d4e." + std::string(255 - 21, 'x');
  const Case cases[] = {
      {"260102-001-3f2a1b.html", 'p', "001", "", "3f2a1b", ".html"},
      {"260102-1234-3f2a1b.html", 'p', "1234", "", "3f2a1b", ".html"},  // past 999
      {"260102-001-123456.html", 'p', "001", "", "123456", ".html"},    // hex of digits only
      {"260102-001-01-9c0d4e.png", 'a', "001", "01", "9c0d4e", ".png"},
      {"260102-001-100-9c0d4e.tar.gz", 'a', "001", "100", "9c0d4e", ".tar.gz"},
      {"260102-12345-01-9c0d4e", 'a', "12345", "01", "9c0d4e", ""},  // no extension
      {"260102-001-01-123456", 'a', "001", "01", "123456", ""},
      {"260102-001-01-9c0d4e.html", 'a', "001", "01", "9c0d4e", ".html"},  // .html, position
      {"260102-001-01-9c0d4e.a b", 'a', "001", "01", "9c0d4e", ".a b"},
      {"260102-001-01-9c0d4e.图", 'a', "001", "01", "9c0d4e", ".图"},
      {"260102-001-01-9c0d4e.a\u00a0b", 'a', "001", "01", "9c0d4e", ".a\u00a0b"},  // after C1
      {at255, 'a', "001", "01", "9c0d4e", at255.substr(20)},  // exactly the bound
      // Near misses.
      {at255 + "x", '-'},              // one byte over the bound
      {"260102-01-3f2a1b.html", '-'},  // sequence of two digits
      {"260102--3f2a1b.html", '-'},
      {"26010-001-3f2a1b.html", '-'},  // date of five digits
      {"2601020-001-3f2a1b.html", '-'},
      {"26O102-001-3f2a1b.html", '-'},
      {"260102-001-3F2A1B.html", '-'},   // upper-case hex
      {"260102-001-3f2a1.html", '-'},    // five hex digits
      {"260102-001-3f2a1bc.html", '-'},  // seven
      {"260102-001-3f2a1b.HTML", '-'},
      {"260102-001-3f2a1b", '-'},  // a paper needs .html
      {"260102-001-3f2a1b.png", '-'},
      {"260102-001-3f2a1b.html\n", '-'},
      {"x260102-001-3f2a1b.html", '-'},
      {"260102-001-1-9c0d4e.png", '-'},  // position of one digit
      {"260102-001--9c0d4e.png", '-'},
      {"260102-001-01-9c0d4epng", '-'},
      {"260102-001-01-9c0d4e.", '-'},  // empty extension after the dot
      {"260102-001-01-9c0d4e.a/b", '-'},
      {"260102-001-01-9c0d4e.a\\b", '-'},
      {"260102-001-01-9c0d4e.a\tb", '-'},
      {std::string("260102-001-01-9c0d4e.a\0b", 24), '-'},
      {"260102-001-01-9c0d4e.a\x7f", '-'},
      {"260102-001-01-9c0d4e.a\u0085", '-'},  // C1 control (NEL)
      {"260102-001-01-9c0d4e.a\u009f", '-'},
      {"260102-001-01-9c0d4e.\xff", '-'},      // not UTF-8
      {"260102-001-01-9c0d4e.\xc0\xaf", '-'},  // overlong "/"
      {"260102-001-01-9c0d4e.css\n", '-'},
      {"", '-'},
      {"260102-", '-'},
  };
  // The three predicates are checked before the parts, so rejected rows exercise them too.
  // ASSERT_EQ leaves the whole test on a mismatch, so `parts` is read further down only when it
  // was expected and holds a value.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    std::optional<PublishedParts> parts = ParsePublished(c.name);
    EXPECT_EQ(IsPublishedName(c.name), c.kind != '-');
    EXPECT_EQ(IsPaperName(c.name), c.kind == 'p');
    EXPECT_EQ(IsAttachmentName(c.name), c.kind == 'a');
    ASSERT_EQ(parts.has_value(), c.kind != '-');
    if (!parts) continue;
    EXPECT_EQ(parts->kind, c.kind == 'p' ? Kind::kPaper : Kind::kAttachment);
    // Every accepted row uses this date, which is why the table has no date field and the expected
    // prefix can be built from the sequence alone.
    EXPECT_EQ(parts->date, "260102");
    EXPECT_EQ(parts->sequence, c.sequence);
    EXPECT_EQ(parts->prefix, "260102-" + c.sequence);
    EXPECT_EQ(parts->position, c.position);
    EXPECT_EQ(parts->hex6, c.hex6);
    EXPECT_EQ(parts->ext, c.ext);
  }
}

// The structure of published names as patterns (over bytes), with the character rule and
// the length bound on top: the hand-written parser must agree with them on valid names cut
// short, lengthened and with every byte replaced by a few telling others.
TEST(ParsePublished, AgreesWithThePatterns) {
  // In Latin-1 mode every byte is one character, so the patterns judge structure alone and still
  // match bytes that are not valid UTF-8. Refusing those is left to SafeName in the lambda below.
  re2::RE2::Options latin1;
  latin1.set_encoding(re2::RE2::Options::EncodingLatin1);
  // RE2's "$" without multi-line mode matches at the very end of the text, not before a final
  // newline.
  const re2::RE2 paper(R"(^[0-9]{6}-[0-9]{3,}-[a-f0-9]{6}\.html$)", latin1);
  // Unlike the paper pattern, the extension is optional and free in form, but a dot needs at least
  // one byte after it.
  const re2::RE2 attachment(R"(^[0-9]{6}-[0-9]{3,}-[0-9]{2,}-[a-f0-9]{6}(\.[^/\\]+)?$)", latin1);
  auto matches = [](const re2::RE2& re, const std::string& t) {
    // The bound and control characters are not in the patterns, so they are added here. The piece
    // is built with an explicit length, which keeps a zero byte from cutting the text short.
    return t.size() <= kMaxNameBytes && SafeName(t) &&
           re2::RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), re);
  };
  // The seeds sit close to the limits of the grammar: a one-character extension that loses its
  // last byte becomes a bare dot, and the last seed is exactly 255 bytes, so any added byte
  // crosses the bound. Dropping the second dash of the seed ending in "-123456.html" turns an
  // attachment into a valid paper with sequence 00101.
  const std::string seeds[] = {"260315-001-0a1b2c.html",
                               "260315-12345-0a1b2c.html",
                               "260315-001-01-0a1b2c",
                               "260315-001-100-0a1b2c.tar.gz",
                               "260315-001-01-0a1b2c.p",
                               "260315-001-01-123456.html",
                               "260315-001-01-0a1b2c." + std::string(234, 'x')};
  // The values lie on both sides of the rules: "f" and "g" around the hex digits, "A" for case,
  // 0x1F and 0x7F as control characters, and lone 0x80, 0xC2 and 0xFF as broken UTF-8.
  const char replacements[] = {'0', '9',  'a',  'f',    'g',    'A',    '-',    '.',    '/', '\\',
                               ' ', '\n', '\0', '\x1f', '\x7f', '\x80', '\xc2', '\xff', 'h'};
  std::vector<std::string> texts = {"", ".", "-", ".html"};
  for (const std::string& seed : seeds) {
    texts.push_back(seed);
    texts.push_back(seed + "x");
    texts.push_back(seed + ".");
    // C2 85 is U+0085. After an extension the pattern accepts both bytes, so only the character
    // rule refuses the name.
    texts.push_back(seed + "\xc2\x85");
    texts.push_back("1" + seed);
    for (size_t i = 0; i < seed.size(); ++i) {
      // At each offset the seed is cut off, then loses that byte, then has it doubled, and finally
      // has it replaced by each of the 19 values. A 22-byte seed thus adds 22 * 22 + 5 = 489
      // texts.
      texts.push_back(seed.substr(0, i));
      texts.push_back(seed.substr(0, i) + seed.substr(i + 1));
      texts.push_back(seed.substr(0, i) + seed[i] + seed.substr(i));
      for (char r : replacements) {
        std::string t = seed;
        // The replacement may equal the byte already there; the text is then the seed again, which
        // does no harm.
        t[i] = r;
        texts.push_back(t);
      }
    }
  }
  // Both predicates run on every text, so a name taken for the wrong kind shows up as well as one
  // wrongly accepted or refused.
  for (const std::string& t : texts) {
    SCOPED_TRACE(testing::PrintToString(t));
    EXPECT_EQ(IsPaperName(t), matches(paper, t));
    EXPECT_EQ(IsAttachmentName(t), matches(attachment, t));
  }
}

// What is formed parses back to the parts it was formed from.
TEST(Forming, NamesParseBack) {
  EXPECT_EQ(Prefix("260102", 7), "260102-007");
  EXPECT_EQ(Prefix("260102", 1000), "260102-1000");
  // 26 bytes: six for the date, one dash and the 19 digits of INT64_MAX. This ties the constant in
  // the header to what Prefix really writes.
  EXPECT_EQ(Prefix("260102", INT64_MAX).size(), kMaxPrefixBytes);
  EXPECT_EQ(ReceiptName("260102-007"), "260102-007.json");
  EXPECT_EQ(UploadName(kSha, ".png"), kSha + ".png");

  // The largest sequence must survive the round trip, since the parser sets no upper limit on the
  // digits beyond the length of the name.
  const std::string paper = PaperName(Prefix("260102", INT64_MAX), kSha);
  EXPECT_EQ(paper, "260102-9223372036854775807-3f2a1b.html");
  std::optional<PublishedParts> p = ParsePublished(paper);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, Kind::kPaper);
  EXPECT_EQ(p->prefix, "260102-9223372036854775807");

  struct Case {
    std::size_t position;
    std::string ext, name;
  };
  // Two digits are a minimum, not a width: 0 becomes "00", while 256 keeps all three digits.
  const Case cases[] = {
      {0, "", "260102-007-00-3f2a1b"},
      {1, ".pdf", "260102-007-01-3f2a1b.pdf"},
      {99, ".tar.gz", "260102-007-99-3f2a1b.tar.gz"},
      {256, ".png", "260102-007-256-3f2a1b.png"},
  };
  for (const Case& c : cases) {
    const std::string name = AttachmentName("260102-007", c.position, kSha, c.ext);
    EXPECT_EQ(name, c.name);
    std::optional<PublishedParts> a = ParsePublished(name);
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(a->kind, Kind::kAttachment);
    EXPECT_EQ(a->ext, c.ext);
  }
}

// The URL path of a published file and back; only the exact leading "/crv/" is removed.
TEST(PublishedPath, FormsAndStrips) {
  EXPECT_EQ(PublishedPath("260102-007-3f2a1b.html"), "/crv/260102-007-3f2a1b.html");
  // The prefix alone strips to an empty name. "/crv" lacks the final slash, and the last two rows
  // differ in case or have the prefix further in, so they come back unchanged.
  const std::pair<std::string_view, std::string_view> strips[] = {
      {"/crv/260102-007-3f2a1b.html", "260102-007-3f2a1b.html"},
      {"260102-007-3f2a1b.html", "260102-007-3f2a1b.html"},
      {"/crv/", ""},
      {"/crv", "/crv"},
      {"/CRV/x.html", "/CRV/x.html"},
      {"/x/crv/a", "/x/crv/a"},
  };
  for (const auto& [path, bare] : strips) EXPECT_EQ(StripPublishedPath(path), bare) << path;
}

TEST(ParseUpload, Table) {
  struct Case {
    std::string name;
    bool ok;
    std::string ext;
  };
  // The row with one digit removed is still 67 bytes long, so it passes the length test and fails
  // because the dot falls among the first 64 characters. The 300-character extension would be too
  // long for a published name but is accepted here.
  const Case cases[] = {
      {kSha, true, ""},
      {kSha + ".png", true, ".png"},
      {kSha + ".tar.gz", true, ".tar.gz"},
      {kSha + ".图", true, ".图"},
      {kSha + "." + std::string(300, 'x'), true, "." + std::string(300, 'x')},  // no bound
      {kSha + ".", false, ""},
      {kSha + "png", false, ""},
      {kSha + ".a/b", false, ""},
      {kSha + ".a\\b", false, ""},
      {kSha + ".a\nb", false, ""},
      {kSha + ".a\u0085", false, ""},
      {kSha + ".\xff", false, ""},
      {kSha.substr(1) + ".png", false, ""},
      {std::string(64, 'A'), false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::optional<UploadParts> parts = ParseUpload(c.name);
    ASSERT_EQ(parts.has_value(), c.ok) << testing::PrintToString(c.name);
    if (!parts) continue;
    EXPECT_EQ(parts->sha256, kSha);
    EXPECT_EQ(parts->ext, c.ext);
  }
}

TEST(SessionIDAndSha256, Table) {
  EXPECT_TRUE(IsSessionID("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(IsSessionID("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(IsSessionID("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(IsSessionID("0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(IsSessionID(""));
  // The explicit length keeps the leading zero byte, and 4 + 12 gives the 16 bytes of a session
  // id. 00 and 01 show that leading zeros are written, AB and FF that bytes above 0x7F are not
  // treated as negative.
  const std::string id = SessionID(std::string("\x00\x01\xab\xff", 4) + std::string(12, '\x10'));
  EXPECT_EQ(id, "0001abff101010101010101010101010");
  EXPECT_TRUE(IsSessionID(id));

  EXPECT_TRUE(IsSha256(kSha));
  EXPECT_FALSE(IsSha256(kSha + "a"));
  EXPECT_FALSE(IsSha256(kSha.substr(1)));
  // "A" is a hex digit in the wrong case, and "g" in the next line is the first letter past the
  // range. Both keep the length at 64, so only the character test can refuse them.
  EXPECT_FALSE(IsSha256("A" + kSha.substr(1)));
  EXPECT_FALSE(IsSha256("g" + kSha.substr(1)));
}

TEST(SafeName, Table) {
  struct Case {
    std::string name;
    bool safe;
  };
  // In UTF-8, U+0085 is C2 85, U+009F is C2 9F and U+00A0 is C2 A0, so these rows check the upper
  // edge of the refused second bytes. The lone C2 has no second byte to look at and fails as
  // invalid UTF-8.
  const Case cases[] = {
      {"", true},          {"paper.html", true}, {"知识库 notes é.txt", true},
      {"a\tb", false},     {"a\nb", false},      {std::string("a\0b", 3), false},
      {"a\x7f", false},    {"a\u0085b", false},  // NEL, a C1 control
      {"a\u009fb", false},                       // last C1 control
      {"a\u00a0b", true},                        // no-break space follows the C1 block
      {"a/b", false},      {"a\\b", false},      {"\xff", false},  // invalid UTF-8
      {"\xc2", false},                                             // truncated sequence
      {"\xc0\xaf", false},                                         // overlong "/"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafeName(c.name), c.safe) << testing::PrintToString(c.name);
    // An extension is a dot and a non-empty safe name.
    EXPECT_EQ(IsExtension("." + c.name), c.safe && !c.name.empty())
        << testing::PrintToString(c.name);
  }
  EXPECT_TRUE(IsExtension(""));
  EXPECT_FALSE(IsExtension("png"));
}

TEST(ReadSequence, Table) {
  struct Case {
    std::string entry;
    bool ok;
    std::string date;
    std::int64_t sequence;
  };
  // The refused rows fail for different reasons: "260102-12" has nine bytes, "260102-x01.json" has
  // no digit after the dash, and in "2601020-01.json" and the .pending- name the seventh byte is
  // not a dash.
  const Case cases[] = {
      {"260102-001-3f2a1b.html", true, "260102", 1},
      {"260102-001.json", true, "260102", 1},
      {"260102-1000-01-9c0d4e.png", true, "260102", 1000},
      {"abcdef-042x", true, "abcdef", 42},  // the date is any six bytes; the rest is ignored
      {"260102-9223372036854775807.json", true, "260102", INT64_MAX},
      {"260102-9223372036854775808.json", false},  // beyond int64
      {"260102-12", false},                        // shorter than ten bytes
      {"260102-x01.json", false},
      {"2601020-01.json", false},
      {".pending-0123456789abcdef", false},
  };
  for (const Case& c : cases) {
    std::string_view date;
    // -1 is a value no successful read can produce, so a success that forgot to store the sequence
    // would be noticed.
    std::int64_t sequence = -1;
    ASSERT_EQ(ReadSequence(c.entry, &date, &sequence), c.ok) << c.entry;
    if (!c.ok) continue;
    EXPECT_EQ(date, c.date) << c.entry;
    EXPECT_EQ(sequence, c.sequence) << c.entry;
  }
}

TEST(CompareNewer, DateThenSequenceByValue) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // The row with 0999 and 999 also differs in its hex digits and must still compare equal, because
  // only date and sequence take part in the order.
  const Case cases[] = {
      {"260102-001-3f2a1b.html", "260101-999-3f2a1b.html", 1},
      {"260102-010-3f2a1b.html", "260102-009-3f2a1b.html", 1},
      {"260102-1000-3f2a1b.html", "260102-999-3f2a1b.html", 1},
      {"260102-0999-3f2a1b.html", "260102-999-aaaaaa.html", 0},  // leading zeros
      {"260102-001-3f2a1b.html", "260102-002-3f2a1b.html", -1},
  };
  for (const Case& c : cases) {
    // The header promises the sign and not the size of the result, so both sides are reduced to
    // -1, 0 or 1. Each pair is also compared the other way round, because sorting needs the order
    // to be antisymmetric.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(CompareNewer(c.a, c.b)), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(sign(CompareNewer(c.b, c.a)), -c.sign) << c.a << " " << c.b;
  }
}

// The suffix is matched with its case, and nothing before it is examined.
TEST(IsReceiptEntry, Table) {
  EXPECT_TRUE(IsReceiptEntry("260102-001.json"));
  EXPECT_FALSE(IsReceiptEntry("README.txt"));
  EXPECT_FALSE(IsReceiptEntry("x.JSON"));
}

}  // namespace
}  // namespace crv::names
