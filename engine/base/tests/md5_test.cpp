/*
 * Checks the MD5 class through its one-call form, which writes lower-case hex text, and its Init,
 * Update, Final form, which yields 16 raw bytes. The published digests anchor the one-call form,
 * and the piecewise form is then compared with it.
 */
#include "engine/base/MD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using _korva_vi::MD5;

namespace {

// The buffer holds 32 hex digits and a terminator. Filling it with '#' means the terminator has to
// come from MD5Check itself. text must not be empty, since MD5Check then writes nothing.
std::string Digest(const std::string& text) {
  unsigned char out[33];
  std::memset(out, '#', sizeof(out));
  MD5::MD5Check(out, reinterpret_cast<const unsigned char*>(text.data()),
                static_cast<unsigned>(text.size()));
  return std::string(reinterpret_cast<char*>(out));
}

}  // namespace

TEST(MD5, RfcTestSuiteGivesTheRfcDigestsInLowerCase) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Digest(c.text), c.digest) << c.text;
  }
}

TEST(MD5, DigestOfDataFedInPiecesEqualsDigestOfTheWhole) {
  // Lengths around the 56- and 64-byte padding boundaries.
  for (int total : {55, 56, 63, 64, 65, 119, 120, 1000}) {
    std::string data(static_cast<size_t>(total), '\0');
    for (int i = 0; i < total; ++i) data[static_cast<size_t>(i)] = static_cast<char>(i * 7 + 3);
    _korva_vi::MD5_CTX ctx;
    MD5::MD5Init(&ctx);
    // 13 does not divide 64, so pieces straddle block borders; for 55 bytes the last piece is 3.
    for (int i = 0; i < total; i += 13) {
      MD5::MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data()) + i,
                     static_cast<unsigned>(std::min(13, total - i)));
    }
    unsigned char raw[16];
    MD5::MD5Final(raw, &ctx);
    char hex[33];
    // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands at
    // hex[32].
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", raw[i]);
    EXPECT_EQ(Digest(data), std::string(hex)) << total;
  }
}

TEST(MD5, NullPointerOrZeroLengthLeavesTheOutputUntouched) {
  unsigned char out[33];
  std::memset(out, '#', sizeof(out));
  const unsigned char data[] = "abc";
  MD5::MD5Check(out, data, 0);
  MD5::MD5Check(out, nullptr, 3);
  MD5::MD5Check(nullptr, data, 3);
  for (unsigned char c : out) EXPECT_EQ(c, '#');
}
