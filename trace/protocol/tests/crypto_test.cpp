/*
 * Checks the AES and RSA calls of Encryption on their own and against the openssl command line,
 * then the RsaAesSession built on the same two ciphers. The session tests follow the handshake
 * order: begin makes a key pair and hands out its DER public key, the peer wraps an AES key under
 * it, accept_wrapped_key unwraps that key, and seal and open then work under it. Encryption calls
 * return 0 for success, while session calls return true. The fixture helpers seal and open stand
 * for the peer and use the default initialisation vector.
 */
#include "trace/protocol/tests/protocol_fixtures.h"

namespace tracesdk {
namespace {

using testing::unhex;

const std::string kIv(DEFAULT_SESSION_IV);

TEST(Aes, PaddingAlwaysAddsOneToSixteenBytesAndRoundTripsForEveryKeySize) {
  // Pairs of plain and cipher length, where cipher = (plain / 16 + 1) * 16. So 15 bytes give 16, a
  // full 16 give 32 because a whole padding block is added, and 100 give 112.
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 16},  {1, 16},  {15, 16},
                                                       {16, 32}, {17, 32}, {100, 112}};
  for (std::size_t key_len : {16u, 24u, 32u}) {
    const std::string key(key_len, 'k');
    for (const auto& [plain_len, cipher_len] : sizes) {
      // The fill byte equals the length, so 1 byte of 0x01 or 16 bytes of 0x10 look like padding
      // themselves. They come back whole only if decryption strips just the padding that
      // encryption added.
      const std::string plain(plain_len, static_cast<char>(plain_len));
      std::string cipher, back;
      ASSERT_EQ(Encryption::aes_encrypt_PKCS5Padding(key, kIv, plain, cipher), 0);
      EXPECT_EQ(cipher.size(), cipher_len) << key_len << "/" << plain_len;
      ASSERT_EQ(Encryption::aes_decrypt_PKCS5Padding(key, kIv, cipher, back), 0);
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(Aes, RefusesKeysOfOtherSizesAndCipherTextsThatAreNotWholeBlocks) {
  // A sentinel shared by the refused calls below: a failing call must leave its output argument as
  // it was.
  std::string out = "untouched";
  EXPECT_NE(Encryption::aes_encrypt_PKCS5Padding("0123456789", kIv, "x", out), 0);
  EXPECT_NE(Encryption::aes_decrypt_PKCS5Padding("0123456789", kIv, std::string(16, 'c'), out), 0);
  EXPECT_NE(
      Encryption::aes_decrypt_PKCS5Padding(testing::kSessionKey, kIv, std::string(15, 'c'), out),
      0);
  // Zero is a multiple of 16, so the whole-block rule alone would let an empty cipher text
  // through. It is refused because padded text has at least one block.
  EXPECT_NE(Encryption::aes_decrypt_PKCS5Padding(testing::kSessionKey, kIv, "", out), 0);
  EXPECT_NE(Encryption::aes_encrypt_PKCS5Padding(testing::kSessionKey, "short iv", "x", out), 0);
  EXPECT_EQ(out, "untouched");
}

TEST(Aes, KeepsPlainTextWholeWhenItsLastByteIsNoPaddingCount) {
  // The first block of a CBC cipher text decrypts alone to its own plain block.
  const std::string block = "sixteen bytes ok";
  // seal turns the 16 bytes into two blocks, the second pure padding. Keeping only the first
  // leaves a text ending in 'k' (107), which is no count from 1 to 16, so nothing may be stripped.
  const std::string cipher = testing::seal(block).substr(0, 16);
  EXPECT_EQ(testing::open(cipher), block);
}

TEST(Aes, MatchesTheOpensslTool) {
  const auto dir = testing::scratch_dir();
  const std::string plain = "login payload of some length";
  testing::write_file(dir / "aes.in", plain);
  for (const std::string& key : {std::string("0123456789abcdef"), std::string(32, 'K')}) {
    const std::string bits = std::to_string(key.size() * 8);
    // -K and -iv pass the raw key and vector in hex, so the tool derives nothing from a password
    // and writes no salt header. Its output can then be compared byte for byte.
    ASSERT_EQ(testing::run("openssl enc -aes-" + bits + "-cbc -K " + testing::hex(key) + " -iv " +
                           testing::hex(kIv) + " -in " + (dir / "aes.in").string() + " -out " +
                           (dir / "aes.out").string()),
              0);
    std::string ours;
    ASSERT_EQ(Encryption::aes_encrypt_PKCS5Padding(key, kIv, plain, ours), 0);
    EXPECT_EQ(testing::hex(ours), testing::hex(testing::read_file(dir / "aes.out"))) << bits;
  }
}

TEST(Rsa, MakesOnlyKeysUpTo1024BitsAndExportsTheirDerPublicKey) {
  Encryption enc;
  std::string der;
  EXPECT_NE(enc.rsa_get_public_key(der), 0) << "no key yet";
  EXPECT_NE(enc.rsa_generate_key(2048), 0);
  ASSERT_EQ(enc.rsa_generate_key(1024), 0);
  ASSERT_EQ(enc.rsa_get_public_key(der), 0);
  // A 1024-bit modulus takes 132 bytes as a DER integer and a three-byte exponent takes 5. With
  // the sequence, bit string and algorithm headers around them this comes to 162.
  ASSERT_EQ(der.size(), 162u);
  // The PEM route gives exactly OpenSSL's own DER SubjectPublicKeyInfo.
  std::string pem;
  ASSERT_EQ(enc.PublicKey(pem), 0);
  EXPECT_EQ(pem.rfind(RSA_PEM_PUBLIC_KEY_BEGIN_FLAG, 0), 0u);
  // d2i_PUBKEY moves the pointer it is given past what it parsed, so it gets a copy and der stays
  // usable.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* parsed = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(parsed), 1024);
  EVP_PKEY_free(parsed);
  EXPECT_EQ(decode_public_key("-----BEGIN PUBLIC KEY-----\n"), "");
}

TEST(Rsa, UnwrapsAKeyTheOpensslToolWrappedUnderTheExportedPublicKey) {
  Encryption enc;
  std::string der;
  ASSERT_EQ(enc.rsa_generate_key(1024), 0);
  ASSERT_EQ(enc.rsa_get_public_key(der), 0);
  const auto dir = testing::scratch_dir();
  testing::write_file(dir / "pub.der", der);
  testing::write_file(dir / "key.bin", testing::kSessionKey);
  ASSERT_EQ(testing::run("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " +
                         (dir / "pub.der").string() + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
                         (dir / "key.bin").string() + " -out " + (dir / "wrapped.bin").string()),
            0);
  std::string wrapped = testing::read_file(dir / "wrapped.bin");
  // An RSA cipher text is as long as the modulus: 1024 / 8 = 128 bytes.
  ASSERT_EQ(wrapped.size(), 128u);
  ASSERT_EQ(enc.rsa_private_decrypt(wrapped, wrapped), 0) << "output may alias input";
  EXPECT_EQ(wrapped, testing::kSessionKey);
  std::string out;
  // The length matches the modulus, so a length check alone would not refuse this.
  EXPECT_NE(enc.rsa_private_decrypt(std::string(128, '\x01'), out), 0);
  EXPECT_NE(Encryption().rsa_private_decrypt(wrapped, out), 0) << "no key";
}

TEST(RsaAesSession, EstablishesOnlyWithAWrappedAesSizedKeyAndSealsUnderIt) {
  RsaAesSession session;
  std::string der, out;
  EXPECT_FALSE(session.accept_wrapped_key("anything")) << "no handshake started";
  ASSERT_TRUE(session.begin(der));
  EXPECT_FALSE(session.established());
  EXPECT_FALSE(session.seal("x", out));

  // The ten bytes unwrap correctly but are no AES key size. The key pair survives the refusal,
  // which is why a second key wrapped under the same der is accepted below.
  EXPECT_FALSE(session.accept_wrapped_key(testing::wrap_key(der, "ten bytes!")));
  EXPECT_FALSE(session.established());

  ASSERT_TRUE(session.accept_wrapped_key(testing::wrap_key(der, testing::kSessionKey)));
  ASSERT_TRUE(session.seal("hello", out));
  // With a fixed vector, equal key and text give equal cipher text, so the session can be compared
  // with the helper directly.
  EXPECT_EQ(out, testing::seal("hello"));
  std::string back;
  ASSERT_TRUE(session.open(out, back));
  EXPECT_EQ(back, "hello");

  EXPECT_FALSE(session.accept_wrapped_key(std::string(128, '\x02')));
  EXPECT_FALSE(session.established()) << "a failed unwrap drops the old session key";
}

TEST(RsaAesSession, UsesTheConfiguredInitialisationVector) {
  const std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
  RsaAesSession session(iv);
  std::string der, out, expected;
  ASSERT_TRUE(session.begin(der));
  ASSERT_TRUE(session.accept_wrapped_key(testing::wrap_key(der, testing::kSessionKey)));
  ASSERT_TRUE(session.seal("payload", out));
  ASSERT_EQ(Encryption::aes_encrypt_PKCS5Padding(testing::kSessionKey, iv, "payload", expected), 0);
  EXPECT_EQ(out, expected);
  // The same key and text under the default vector must differ, or the constructor argument would
  // have had no effect.
  EXPECT_NE(out, testing::seal("payload"));
}

}  // namespace
}  // namespace tracesdk
