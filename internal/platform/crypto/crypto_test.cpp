/*
 * Checks the hashing, random-byte, comparison and text-encoding functions against fixed answers
 * and against each other. One table of SHA-256 vectors feeds the one-shot calls, the chunked
 * hasher and the reuse test, so each path must agree on the same digests. The codec tests run both
 * directions and also list inputs that decoding must refuse. The tests are independent except for
 * the process-wide random failure switch, which the test that sets it must clear again.
 */
#include "internal/platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace crv::crypto {
namespace {

struct HashVector {
  std::string input;
  const char* hex;
};

// FinishStartsOverAndMoveKeepsState picks entries 0 and 1 by position, so new vectors belong at
// the end. The third input is 56 bytes long: with the 0x80 byte and the 8-byte length it needs 65
// bytes, so padding spills into a second block.
const HashVector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, StandardVectors) {
  for (const HashVector& v : kVectors) {
    EXPECT_EQ(Sha256Hex(v.input), v.hex);
    Sha256Digest d = Sha256(v.input);
    EXPECT_EQ(HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())),
              v.hex);
  }
}

TEST(Sha256Hasher, ChunkedInputGivesTheSameDigest) {
  // Chunk sizes that straddle the 64-byte block boundary in different ways.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                            std::size_t{1000}, std::size_t{4096 + 7}}) {
    for (const HashVector& v : kVectors) {
      if (chunk == 1 && v.input.size() > 100000) continue;  // keep the test quick
      Sha256Hasher h;
      // An empty input skips this loop, so that vector also covers finishing a hasher that was
      // never updated.
      for (std::size_t i = 0; i < v.input.size(); i += chunk) {
        // substr clamps the last piece to what is left, and the view avoids copying each chunk.
        h.Update(std::string_view(v.input).substr(i, chunk));
      }
      EXPECT_EQ(h.FinishHex(), v.hex) << "chunk " << chunk;
    }
  }
}

TEST(Sha256Hasher, MillionAInSmallPieces) {
  Sha256Hasher h;
  const std::string piece(125, 'a');
  // 8000 pieces of 125 bytes make the 1,000,000 bytes of the last vector.
  for (int i = 0; i < 8000; ++i) h.Update(piece);
  EXPECT_EQ(h.FinishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Hasher, FinishStartsOverAndMoveKeepsState) {
  Sha256Hasher h;
  h.Update("ab");
  // Moved between "a" "b" and "c", so the partly filled block has to travel with the object.
  Sha256Hasher moved = std::move(h);
  moved.Update("c");
  EXPECT_EQ(moved.FinishHex(), kVectors[1].hex);
  EXPECT_EQ(moved.FinishHex(), kVectors[0].hex);  // nothing fed since the last Finish
  moved.Update("abc");
  EXPECT_EQ(moved.FinishHex(), kVectors[1].hex);
}

TEST(RandomBytes, LengthsAndFreshness) {
  for (std::size_t n :
       {std::size_t{0}, std::size_t{16}, std::size_t{24}, std::size_t{48}, std::size_t{100000}}) {
    Result<std::string> r = RandomBytes(n);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->size(), n);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(*RandomBytes(16));
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomBytes, TestHookMakesItFail) {
  SetRandomFailureForTesting(true);
  Result<std::string> failed = RandomBytes(24);
  // Cleared before the first assertion: a failing ASSERT returns from the test at once and would
  // leave the failure switched on for later tests.
  SetRandomFailureForTesting(false);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.status().is_os());
  EXPECT_EQ(failed.message(), "random source: Input/output error");
  EXPECT_TRUE(RandomBytes(24).ok());
}

TEST(ConstantTimeEqual, Comparisons) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Strings with an embedded NUL are built with an explicit length, since construction from a bare
  // literal would stop at the NUL and make the last pair equal.
  const Case cases[] = {
      {"", "", true},
      {"token", "token", true},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"token", "tokem", false},
      {"token", "Token", false},
      {"token", "token2", false},
      {"", "x", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // Swapping the arguments puts the shorter string on each side in turn.
    EXPECT_EQ(ConstantTimeEqual(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(Hex, EncodeAndDecode) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode(std::string("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", ""},
      {"00017f80abff", std::string("\x00\x01\x7f\x80\xab\xff", 6)},
      {"ABff", "\xab\xff"},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"zz", std::nullopt},
      {" 00", std::nullopt},
      {"0x00", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::string> got = HexDecode(c.in);
    // Must be an ASSERT: it guarantees that a value exists before got is dereferenced below.
    ASSERT_EQ(got.ok(), c.out.has_value()) << c.in;
    if (c.out) {
      EXPECT_EQ(*got, *c.out) << c.in;
    }
  }
}

TEST(Base64Url, Rfc4648VectorsWithoutPadding) {
  struct Case {
    std::string bytes, text;
  };
  // The bytes fb ff split into the six-bit groups 62, 63 and 60 (the last padded with two zero
  // bits), giving "-", "_" and "8".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},  // the two characters that differ from standard base64
      {std::string("\x00\x00\x00", 3), "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.text);
    Result<std::string> back = Base64UrlDecode(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.message();
    EXPECT_EQ(*back, c.bytes);
  }
  // Token and nonce sizes: 48 bytes give 64 characters, 24 give 32.
  EXPECT_EQ(Base64UrlEncode(std::string(48, '\xff')).size(), 64u);
  EXPECT_EQ(Base64UrlEncode(std::string(24, '\x01')).size(), 32u);
}

TEST(Base64Url, DecodeErrors) {
  // Padding, stray lengths, non-zero unused bits ("Zh", "Zm9": the canonical forms are
  // "Zg" and "Zm8"), standard-base64 characters and white space.
  const char* bad[] = {"Zg==", "Z", "Zm9vY", "Zh", "Zm9", "Zm+v", "Zm/v", "Zm9v ", "Zm\n9v"};
  // In "Zh" the second character is 33, binary 100001, whose low four bits belong to no byte and
  // are not zero. A lone "Z" carries six bits, too few for one byte.
  for (const char* text : bad) EXPECT_FALSE(Base64UrlDecode(text).ok()) << text;
}

}  // namespace
}  // namespace crv::crypto
