/*
 * Tests a keyed byte scrambler, its hex and uid text forms, a random generator and two checksums.
 * Uid wraps the uid encoder, and Codec holds a scrambler with a fixed key for the length of a
 * test. The uid functions read their key from a process-wide setting, and the overloads without a
 * codec use a process-wide table, so a test that changes the uid key has to put it back for the
 * others.
 */
#include "engine/base/fcrypt.h"

#include "engine/base/base_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kv = _korva_vi;

namespace {

// The 24 digits are two 4-byte words plus 4 bytes of check data, 12 bytes at two digits each. A
// wrong length is reported, but the helper still returns the text.
std::string Uid(unsigned low, unsigned high) {
  char text[64];
  EXPECT_EQ(kv::FcryptUidCodec_encode(text, sizeof(text), low, high), 24);
  return std::string(text);
}

// Frees the codec in the destructor, so it is released even when a failed ASSERT leaves the test
// early.
struct Codec {
  kv::fcrypt_t* c = kv::fcrypt_create("a key of our own");
  ~Codec() { kv::fcrypt_destroy(c); }
};

}  // namespace

TEST(Fcrypt, GeneratorFollowsThePlatformAdditiveFeedbackGenerator) {
  // glibc replaces seed 0 with 1, so both must give the same numbers; the last two seeds have the
  // top bit set and are negative as signed values.
  for (unsigned seed : {0u, 1u, 12345u, 0x80000001u, 0xFFFFFFFFu}) {
    std::int32_t mine[31];
    kv::random_data gen{};
    // Sets by hand the fields that initstate_r fills in for the platform's generator: type 3, with
    // 31 words of state and a separation of 3.
    gen.state = mine;
    gen.rand_type = 3;
    gen.rand_deg = 31;
    gen.rand_sep = 3;
    gen.end_ptr = mine + 31;
    ASSERT_EQ(kv::fcrypt_srandom(seed, &gen), 0);

    // 128 bytes select type 3 in glibc, which keeps one word for its own bookkeeping and leaves
    // the same 31 for the generator. The structure below must start zeroed, because initstate_r
    // looks at its old state pointer.
    char platformState[128] = {};
    ::random_data platform{};
    ASSERT_EQ(initstate_r(seed, platformState, sizeof(platformState), &platform), 0);
    // 200 draws go round the 31 words more than six times, so the wrap of the state pointers is
    // compared too.
    for (int i = 0; i < 200; ++i) {
      std::int32_t a = 0, b = 0;
      kv::fcrypt_random(&gen, &a);
      random_r(&platform, &b);
      ASSERT_EQ(a, b) << "seed " << seed << " draw " << i;
    }
  }
  kv::random_data bad{};
  bad.rand_type = 5;
  EXPECT_EQ(kv::fcrypt_srandom(1, &bad), -1);
  EXPECT_EQ(kv::fcrypt_srandom(1, nullptr), -1);
}

TEST(Fcrypt, UidsRoundTripAndAreTwentyFourLowerCaseHexDigits) {
  // The highest low half used is 0xFFFFFFFE, because 0xFFFFFFFF does not round-trip, as the next
  // test shows.
  const std::pair<unsigned, unsigned> ids[] = {
      {0, 0}, {1, 0}, {0, 1}, {123456789, 987654321}, {0xFFFFFFFE, 0xFFFFFFFF}};
  for (auto [low, high] : ids) {
    const std::string uid = Uid(low, high);
    ASSERT_EQ(uid.size(), 24u);
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos) << uid;
    // None of the ids contains 7, so a decode that leaves its outputs unwritten is noticed.
    unsigned l = 7, h = 7;
    EXPECT_EQ(kv::FcryptUidCodec_decode(uid.c_str(), l, h), 8);
    EXPECT_EQ(l, low);
    EXPECT_EQ(h, high);
    // Upper case reads the same.
    std::string upper = uid;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    l = h = 7;
    EXPECT_EQ(kv::FcryptUidCodec_decode(upper.c_str(), l, h), 8);
    EXPECT_EQ(l, low);
  }
}

TEST(Fcrypt, LowHalfThatWrapsToZeroSurvivesButAllOnesDecodesAsZero) {
  // Build the uid whose scrambled second word is 0 straight from the codec,
  // then check the uid codec produces exactly that text for the low half it decodes to.
  kv::fcrypt_t* codec = kv::fcrypt_create(kv::UidCodecKey().c_str());
  char text[32];
  ASSERT_EQ(kv::fcrypt_id_2hstr(codec, 42, 0, text, sizeof(text)), 24);
  kv::fcrypt_destroy(codec);
  unsigned low = 0, high = 0;
  ASSERT_EQ(kv::FcryptUidCodec_decode(text, low, high), 8);
  // The high half travels as the first word and a transformed low half as the second. Encoding the
  // decoded pair again has to give the same text, and with it the same stored 0.
  EXPECT_EQ(high, 42u);
  EXPECT_EQ(Uid(low, high), std::string(text));

  // This low half comes back as 0 with a successful return code, so a caller cannot tell it from a
  // real 0.
  ASSERT_EQ(kv::FcryptUidCodec_decode(Uid(0xFFFFFFFF, 5).c_str(), low, high), 8);
  EXPECT_EQ(low, 0u);
}

TEST(Fcrypt, AnyAlteredDigitOfAUidIsRejected) {
  const std::string uid = Uid(0x01020304, 0x0A0B0C0D);
  for (size_t i = 0; i < uid.size(); ++i) {
    std::string bad = uid;
    // The replacement always differs and is still a hex digit, so the rejection comes from the
    // check data and not from the digit parser.
    bad[i] = bad[i] == '0' ? '1' : '0';
    unsigned low = 1, high = 1;
    const int rc = kv::FcryptUidCodec_decode(bad.c_str(), low, high);
    if (i < 20) {
      EXPECT_EQ(rc, -2) << i;
    } else {
      // Digits 20 to 23 are the last two of the 12 bytes; for them only a negative result is
      // fixed, not which one.
      EXPECT_LT(rc, 0) << i;  // the last word moves the key stream of everything before it
    }
  }
  unsigned low, high;
  EXPECT_EQ(kv::FcryptUidCodec_decode("zz", low, high), -2);
  // Malformed or short text gives -2, while a null pointer gives -1; 22 digits are just 11 bytes.
  EXPECT_EQ(kv::FcryptUidCodec_decode(uid.substr(0, 22).c_str(), low, high), -2);
  EXPECT_EQ(kv::FcryptUidCodec_decode(nullptr, low, high), -1);
}

TEST(Fcrypt, UidFollowsTheKeySetting) {
  const std::string before = Uid(10, 20);
  kv::SetUidCodecKey("another key");
  const std::string other = Uid(10, 20);
  unsigned low = 0, high = 0;
  // This decode must run while the second key is still set; the same text is refused once the
  // first key is back.
  EXPECT_EQ(kv::FcryptUidCodec_decode(other.c_str(), low, high), 8);
  // Restores the key that was active before the test. It has to equal the default, which the
  // comparison with the first uid confirms.
  kv::SetUidCodecKey("tolka.2013.11.27");
  EXPECT_NE(before, other);
  EXPECT_EQ(Uid(10, 20), before);
  EXPECT_EQ(kv::FcryptUidCodec_decode(other.c_str(), low, high), -2);
}

TEST(Fcrypt, UidBufferRulesKeepToTheCapacity) {
  char text[40];
  // The filler shows which bytes the encoder touches: none when it refuses, and exactly the 30 it
  // was given on success, with the rest after the digits zeroed.
  std::memset(text, '#', sizeof(text));
  EXPECT_EQ(kv::FcryptUidCodec_encode(text, 23, 1, 2), -1);
  EXPECT_EQ(text[0], '#');
  EXPECT_EQ(kv::FcryptUidCodec_encode(text, 30, 1, 2), 24);
  for (int i = 24; i < 30; ++i) EXPECT_EQ(text[i], '\0');
  EXPECT_EQ(text[30], '#');
}

TEST(Fcrypt, ScramblingRoundTripsInPlaceForEveryLength) {
  Codec codec;
  ASSERT_NE(codec.c, nullptr);
  for (int n = 0; n <= 40; ++n) {
    // The 4 extra bytes take the check data of the hmac variant. They stay zero in the plain round
    // trip, so comparing whole vectors also catches a write past n.
    std::vector<unsigned char> data(static_cast<size_t>(n) + 4);
    for (int i = 0; i < n; ++i)
      data[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 31 + n);
    const std::vector<unsigned char> original = data;
    ASSERT_EQ(kv::fcrypt_encode(codec.c, data.data(), n, data.data(), n), n);
    // Length 0 has nothing to change, and a single byte is only xored with one table byte, which
    // may be 0 for some key.
    if (n >= 2) {
      EXPECT_NE(data, original) << n;
    }
    ASSERT_EQ(kv::fcrypt_decode(codec.c, data.data(), n, data.data(), n), n);
    EXPECT_EQ(data, original) << n;

    ASSERT_EQ(kv::fcrypt_encode_hmac(codec.c, data.data(), n, data.data(), n + 4), n + 4);
    ASSERT_EQ(kv::fcrypt_decode_hmac(codec.c, data.data(), n + 4, data.data(), n + 4), n);
    // Only the first n bytes are compared, because the 4 behind them held check data.
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + n, data.begin())) << n;
  }
}

TEST(Fcrypt, OneByteIsXoredWithTheLowByteOfTheSecondTableWord) {
  Codec codec;
  const unsigned char in = 0x5C;
  unsigned char out = 0;
  ASSERT_EQ(kv::fcrypt_encode(codec.c, &in, 1, &out, 1), 1);
  // Shifting by 16 picks the upper 16-bit half of the first table entry, and the mask takes the
  // low byte of that half.
  EXPECT_EQ(out, static_cast<unsigned char>(in ^ ((codec.c->table[0] >> 16) & 0xFF)));
  unsigned char untouched = 0x77;
  EXPECT_EQ(kv::fcrypt_encode(codec.c, &in, 0, &untouched, 0), 0);
  EXPECT_EQ(untouched, 0x77);
}

TEST(Fcrypt, ArgumentAndSizeChecks) {
  Codec codec;
  unsigned char data[2000] = {};
  char text[4200];
  EXPECT_EQ(kv::fcrypt_encode(nullptr, data, 4, data, 4), -1);
  EXPECT_EQ(kv::fcrypt_encode(codec.c, data, 4, data, 3), -1);
  EXPECT_EQ(kv::fcrypt_encode_hmac(codec.c, data, 4, data, 7), -1);
  EXPECT_EQ(kv::fcrypt_decode_hmac(codec.c, data, 3, data, 3), -1);
  EXPECT_EQ(kv::fcrypt_data_2hstr(codec.c, data, 5, text, 18),
            -1);  // exactly 2n + 8: no room for the NUL
  // 5 bytes need 2 * 5 + 8 = 18 digits and a NUL, so 19 is the smallest capacity that works.
  EXPECT_EQ(kv::fcrypt_data_2hstr(codec.c, data, 5, text, 19), 18);
  EXPECT_EQ(kv::fcrypt_data_2hstr(codec.c, data, 5, text, 17), -3);
  // The text buffer would hold the 2058 digits and a NUL, so this refusal comes from the input
  // limit of 1024 bytes.
  EXPECT_EQ(kv::fcrypt_data_2hstr(codec.c, data, 1025, text, sizeof(text)), -3);
  EXPECT_EQ(kv::fcrypt_data_2hstr(codec.c, data, 1024, text, sizeof(text)), 2056);
  // Reads the text written by the call just before, so the two must stay in this order.
  EXPECT_EQ(kv::fcrypt_hstr_2data(codec.c, text, data, sizeof(data)), 1024);
  std::string tooLong(2058, 'a');
  EXPECT_EQ(kv::fcrypt_hstr_2data(codec.c, tooLong.c_str(), data, sizeof(data)), -3);
  EXPECT_EQ(kv::fcrypt_create(""), nullptr);
  EXPECT_EQ(kv::fcrypt_create(nullptr), nullptr);
  EXPECT_EQ(kv::fcrypt_destroy(nullptr), -1);
}

TEST(Fcrypt, ProcessWideTableServesTheOverloadsWithoutACodec) {
  ASSERT_EQ(kv::fcrypt_init("a key of our own"), 0);
  // A refused key leaves the table from the first call in use, or the comparison below would fail.
  EXPECT_EQ(kv::fcrypt_init(""), -1);
  Codec codec;
  char shared[32], own[32];
  ASSERT_EQ(kv::fcrypt_id_2hstr(7, 9, shared, sizeof(shared)), 24);
  ASSERT_EQ(kv::fcrypt_id_2hstr(codec.c, 7, 9, own, sizeof(own)), 24);
  EXPECT_STREQ(shared, own);
  unsigned first = 0, second = 0;
  EXPECT_EQ(kv::fcrypt_hstr_2id(shared, &first, &second), 8);
  EXPECT_EQ(first, 7u);
  EXPECT_EQ(second, 9u);
}

TEST(Fcrypt, ChecksumsSumLittleEndianWordsAndFoldToSixteenBits) {
  const unsigned char bytes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x03};
  // The odd last byte counts as a word with a zero high byte, giving 0x20001 in total.
  EXPECT_EQ(kv::fcrypt_checksum_int(bytes, 5), 0xFFFFu + 0xFFFFu + 3u);
  EXPECT_EQ(kv::fcrypt_checksum_short(bytes, 5), 0x0003u);  // 0x20001 folds to 0x0001 + 0x0002
}
