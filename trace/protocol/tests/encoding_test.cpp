/*
 * Checks the text and byte encodings the protocol rests on: Base64, hex text, UTF-8 repair, MD5,
 * big-endian fields and compression. Expected values are mostly fixed vectors, and compressed
 * output is also read back by the gzip tool or a helper. The cases lean on edges such as short
 * groups, bad characters, lengths one past a limit and input that ends early.
 */
#include <random>

#include "trace/protocol/compression.h"
#include "trace/protocol/tests/protocol_fixtures.h"

namespace tracesdk {
namespace {

using testing::unhex;

TEST(Base64, EncodesAsRfc4648WithPaddingForShortGroups) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64::Encode(plain), encoded) << plain;
    // Decode adds to the count instead of setting it, so it has to start at zero for each case.
    std::uint32_t count = 0;
    EXPECT_EQ(Base64::Decode(encoded, count), plain) << encoded;
    EXPECT_EQ(count, plain.size());
  }
}

TEST(Base64, DecodeSkipsLineBreaksAtGroupStartsAndAddsToTheCount) {
  // Starting from 5, the six decoded bytes of "foobar" bring the count to 11.
  std::uint32_t count = 5;
  EXPECT_EQ(Base64::Decode("\nZm9v\r\nYmFy", count), "foobar");
  EXPECT_EQ(count, 11u);
}

TEST(Base64, DecodesCharactersOutsideTheAlphabetAsZero) {
  std::uint32_t count = 0;
  // Four characters that each count as zero give three zero bytes. The literal is split because
  // "\xc3A" would be read as one longer escape, and 0xc3 is negative where char is signed, so it
  // also tests the table lookup.
  EXPECT_EQ(Base64::Decode("*A\xc3"
                           "A",
                           count),
            std::string(3, '\0'));
}

TEST(HexText, WritesLowerCasePairsOptionallySpacedAndReadsThemBack) {
  EXPECT_EQ(byte_to_hex_string(unhex("00ab")), "00ab");
  EXPECT_EQ(byte_to_hex_string(unhex("00ab"), true), "00 ab ");
  EXPECT_EQ(byte_to_hex_string(""), "");
  // The explicit length is needed because the expected text starts with a zero byte, where a plain
  // literal would end.
  EXPECT_EQ(hex_string_to_byte("00AbfF"), std::string("\x00\xab\xff", 3));
  EXPECT_FALSE(hex_string_to_byte("abc").has_value());
  EXPECT_FALSE(hex_string_to_byte("zz").has_value());
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharactersAndValidTextStays) {
  // U+FFFD in UTF-8. Each rejected byte gets its own replacement, so the three bytes E0 80 80 turn
  // into three of them, not one.
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"cut\xC3", "cut" + r},
      {"\xE0\x80\x80", r + r + r},          // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate half
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_valid_utf8(in), out) << testing::hex(in);
}

TEST(Md5, DigestsBytesAsRawAndHexText) {
  EXPECT_EQ(md5_hex_digest(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex_digest("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_digest("abc"), unhex("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(ByteFields, WriteBigEndianAndRefuseTextsThatDoNotFitTheirLength) {
  std::string out;
  ByteWriter w(out);
  w.u16(0x0102);
  w.u32(0x03040506);
  w.i64(-2);
  w.str16(std::string(300, 'v'));
  EXPECT_TRUE(w.ok());
  // The first 16 bytes are 2 + 4 + 8 for the numbers, with -2 in two's complement, and 2 for the
  // length prefix: 300 is 0x012c.
  EXPECT_EQ(testing::hex(out.substr(0, 16)), "010203040506fffffffffffffffe012c");

  std::string refused;
  ByteWriter r(refused);
  r.str8(std::string(255, 'k'));
  EXPECT_TRUE(r.ok());
  r.str8(std::string(256, 'k'));
  EXPECT_FALSE(r.ok());
  // The 256 bytes are the first text alone: one length byte and 255 characters.
  EXPECT_EQ(refused.size(), 256u) << "a refused text writes nothing, not its length modulo 256";
}

TEST(ByteFields, ReadingPastTheEndFailsInsteadOfReadingOutside) {
  // The length prefix promises 5 bytes but only 2 follow, so the read gives an empty text, not the
  // "ab" that is there.
  const std::string bytes = unhex("0005 6162");
  ByteReader r(bytes);
  EXPECT_EQ(r.str16(), "");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.u32(), 0u);
}

TEST(Gzip, OutputIsAGzipStreamTheGzipToolReads) {
  const std::string body = "pack body " + std::string(1000, 'x');
  std::string gz;
  ASSERT_EQ(compress_str(body, gz, COMPRESS_GZIP), 0);
  EXPECT_EQ(testing::hex(gz.substr(0, 3)), "1f8b08");
  const auto dir = testing::scratch_dir();
  testing::write_file(dir / "body.gz", gz);
  ASSERT_EQ(
      testing::run("gzip -dc " + (dir / "body.gz").string() + " > " + (dir / "body").string()), 0);
  EXPECT_EQ(testing::read_file(dir / "body"), body);
}

TEST(Gzip, IncompressibleBodiesLargerThanAFixedBufferStillCompress) {
  // A fixed seed makes the same noise on each run. Noise does not shrink, so the stream ends up
  // longer than the body and the output buffer has to allow for that.
  std::mt19937 rng(7);
  std::string body(20000, '\0');
  for (char& c : body) c = static_cast<char>(rng());
  std::string gz;
  ASSERT_EQ(gzcompress(body, gz), 0);
  EXPECT_GT(gz.size(), body.size());
  EXPECT_EQ(testing::gunzip(gz), body);
}

TEST(Gzip, RefusesEmptyInputAndUnknownTypes) {
  std::string out = "untouched";
  EXPECT_NE(compress_str("", out, COMPRESS_GZIP), 0);
  EXPECT_NE(compress_str("x", out, static_cast<compress_type>(3)), 0);
  EXPECT_EQ(out, "untouched");
  ASSERT_EQ(compress_str("zlib body", out, COMPRESS_ZLIB), 0);
  // 0x78 is the usual first byte of a zlib stream, and finding it at index 0 shows that the old
  // text was replaced, not appended to.
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x78);
}

}  // namespace
}  // namespace tracesdk
