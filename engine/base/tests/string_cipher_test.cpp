/*
 * These tests check the string cipher from the outside: what is encrypted must decrypt under the
 * same key, and the cipher text must keep its length and alphabet. They also pin how an empty key
 * is treated, which differs between the two directions, and that empty input is refused without
 * touching the output. The default key is a setting that outlasts a test, so whoever changes it
 * has to put it back.
 */
#include "engine/base/string_cipher.h"

#include "engine/base/CVCMMap.h"
#include "engine/base/base_settings.h"

#include <gtest/gtest.h>

#include "engine/base/tests/text_helpers.h"

#include <cstdlib>
#include <set>
#include <string>

using namespace _korva_vi;

namespace {

// Strings built from narrow literals go through the code page, so it has to be loaded before each
// test.
class StringCipher : public CodePageLoaded {};

}  // namespace

TEST_F(StringCipher, RoundTripsAndIsOneMarkerLongerThanTheBase64Form) {
  const CVString key("some key");
  const std::pair<const char*, size_t> cases[] = {
      {"a", 5}, {"ab", 5}, {"abc", 5}, {"abcd", 9}, {"0123456789ABCDEF0123456789ABCDEF", 45}};
  // Base64 turns every started group of three bytes into four characters: 3 bytes give 4 + 1 = 5,
  // 4 bytes give 8 + 1 = 9, and 32 bytes give 44 + 1 = 45.
  for (auto [text, length] : cases) {
    CVString cipher;
    ASSERT_EQ(encrypt(CVString(text), cipher, key), 1) << text;
    EXPECT_EQ(static_cast<size_t>(cipher.GetLength()), length) << text;
    const std::string c = Ascii(cipher);
    EXPECT_EQ(
        c.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_"),
        std::string::npos);
    CVString back;
    ASSERT_EQ(decrypt(back, cipher, key), 1);
    EXPECT_EQ(Ascii(back), text);
  }
}

TEST_F(StringCipher, DoubleByteTextSurvivesTheRoundTrip) {
  const unsigned short units[] = {0x5317, 0x4EAC, 'x', 0};  // two ideographs and a letter
  const CVString plain(units);
  CVString cipher, back;
  ASSERT_EQ(encrypt(plain, cipher, CVString("k")), 1);
  ASSERT_EQ(decrypt(back, cipher, CVString("k")), 1);
  EXPECT_TRUE(back == plain);
}

TEST_F(StringCipher, MarkersVaryAndLeaveTheProcessRandomSequenceAlone) {
  // Seeding twice with the same value reveals the number that rand must return after the loop,
  // provided encryption neither draws from that sequence nor reseeds it.
  std::srand(1234);
  const int expected = std::rand();
  std::srand(1234);
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    CVString cipher;
    ASSERT_EQ(encrypt(CVString("same text"), cipher, CVString("key")), 1);
    seen.insert(Ascii(cipher));
  }
  EXPECT_EQ(std::rand(), expected);
  EXPECT_GT(seen.size(), 10u);
}

TEST_F(StringCipher, EmptyKeyDecryptsWithTheDefaultKeySetting) {
  CVString cipher, back;
  ASSERT_EQ(encrypt(CVString("device-id"), cipher, CVString("7c04e9a15b3f286d0e4a9c71f3b85d62")),
            1);
  ASSERT_EQ(decrypt(back, cipher, CVString()), 1);
  EXPECT_EQ(Ascii(back), "device-id");

  // Encrypting under an empty key digests the marker alone: the default key
  // does not undo it.
  ASSERT_EQ(encrypt(CVString("device-id"), cipher, CVString()), 1);
  CVString other;
  decrypt(other, cipher, CVString());
  EXPECT_NE(Ascii(other), "device-id");

  SetCipherDefaultKey("replacement");
  ASSERT_EQ(encrypt(CVString("device-id"), cipher, CVString("replacement")), 1);
  ASSERT_EQ(decrypt(back, cipher, CVString()), 1);
  EXPECT_EQ(Ascii(back), "device-id");
  // Later tests in the process would otherwise decrypt with the replacement.
  SetCipherDefaultKey("7c04e9a15b3f286d0e4a9c71f3b85d62");
}

TEST_F(StringCipher, EmptyInputsFailAndLeaveTheOutputAlone) {
  CVString out("unchanged");
  EXPECT_EQ(encrypt(CVString(), out, CVString("k")), 0);
  EXPECT_EQ(decrypt(out, CVString(), CVString("k")), 0);
  EXPECT_EQ(md5encode(CVString(), out), 0);
  EXPECT_EQ(Ascii(out), "unchanged");
  // Cipher text from elsewhere decodes to something without harm.
  EXPECT_EQ(decrypt(out, CVString("\x01\x02 not ours !"), CVString("k")), 1);
}

TEST_F(StringCipher, Md5EncodeIsTheLowerCaseDigestOfTheNarrowText) {
  CVString out;
  ASSERT_EQ(md5encode(CVString("abc"), out), 1);
  EXPECT_EQ(Ascii(out), "900150983cd24fb0d6963f7d28e17f72");
}
