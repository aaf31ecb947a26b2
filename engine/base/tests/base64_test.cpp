/*
 * Converts short texts and raw bytes to Base64 and back, and fixes what happens at the edges of
 * both directions. encode writes a terminated string, so its results are compared as C strings.
 * decode returns a byte count or a negative code, and the bytes are looked at after that count.
 */
#include "engine/base/base64.h"

#include <gtest/gtest.h>

#include <string>

using _korva_vi::decode;
using _korva_vi::encode;

TEST(Base64, EncodesTheRfcVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"ab", "YWI="},
  };
  for (auto [plain, text] : cases) {
    char out[32];
    encode(out, plain, static_cast<int>(std::string(plain).size()));
    EXPECT_STREQ(out, text) << plain;
    char back[32] = {};
    EXPECT_EQ(decode(back, text), static_cast<int>(std::string(plain).size())) << text;
    EXPECT_EQ(std::string(back), plain);
  }
}

TEST(Base64, EncodesBinaryBytesAndUsesStrlenForANonPositiveLength) {
  const char bytes[] = {'\xFB', '\xFF', '\x00', 'x'};
  char out[16];
  // With a positive length the zero byte is data: FB FF 00 splits into the six-bit values 62, 63,
  // 60 and 0.
  encode(out, bytes, 3);
  EXPECT_STREQ(out, "+/8A");
  encode(out, "abc", 0);
  EXPECT_STREQ(out, "YWJj");
  char back[8];
  ASSERT_EQ(decode(back, "+/8A"), 3);
  EXPECT_EQ(std::string(back, 3), std::string(bytes, 3));
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
  char out[16] = {};
  EXPECT_EQ(decode(out, "YW JjZA"), 1);  // "YW" is a lone two-character group
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(decode(out, "YWJjZ"), 3);  // a single leftover character is ignored
  EXPECT_EQ(decode(out, "=YWJj"), 0);
  EXPECT_EQ(decode(nullptr, "YWJj"), -1);
  EXPECT_EQ(decode(out, nullptr), -2);
  char untouched = '#';
  encode(&untouched, nullptr, 3);
  EXPECT_EQ(untouched, '#');
}
