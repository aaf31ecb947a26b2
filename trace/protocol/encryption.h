// RSA key pair of one gateway connection and the AES-CBC payload cipher.
//
// The gateway dictates RSA-1024 with PKCS#1 v1.5 and AES-CBC with PKCS#5
// padding under a fixed initialisation vector; see docs/security.md. This
// file must never log or expose key material beyond the public key.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace tracesdk {

// PEM marker lines around a public key as PEM_write_bio_PUBKEY writes them.
inline constexpr std::string_view RSA_PEM_PUBLIC_KEY_BEGIN_FLAG = "-----BEGIN PUBLIC KEY-----\n";
inline constexpr std::string_view RSA_PEM_PUBLIC_KEY_END_FLAG = "\n-----END PUBLIC KEY-----\n";

// A memory BIO and the bytes read out of it.
class BioBox {
 public:
  BioBox() = default;
  ~BioBox();
  BioBox(const BioBox&) = delete;
  BioBox& operator=(const BioBox&) = delete;

  // Replaces the BIO by a new, empty memory BIO; false when none could be made.
  bool NewBuffer();
  BIO* Bio() const { return bio_; }
  // Every pending byte of the BIO.
  std::string ReadAll();

 private:
  BIO* bio_ = nullptr;
};

// PEM public-key text -> DER SubjectPublicKeyInfo; empty when the text is
// shorter than its two marker lines.
std::string decode_public_key(std::string_view pem);

class Encryption {
 public:
  Encryption();
  ~Encryption();
  Encryption(const Encryption&) = delete;
  Encryption& operator=(const Encryption&) = delete;

  // The int operations answer 0 on success and non-zero on failure.

  // Refuses sizes above 1024 bits (what the gateway expects); otherwise Generate.
  int rsa_generate_key(int bits);
  // Replaces any key by a fresh pair with public exponent 65537.
  int Generate(int bits);
  // The public key as DER SubjectPublicKeyInfo (162 bytes for 1024 bits).
  int rsa_get_public_key(std::string& out) const;
  // The public key as PEM text.
  int PublicKey(std::string& pem) const;
  // PKCS#1 v1.5 decryption with the private key; `out` may alias `in`.
  int rsa_private_decrypt(std::string_view in, std::string& out) const;

  // AES-CBC (key of 16, 24 or 32 bytes; iv of 16 bytes) with PKCS#5 padding:
  // always adds 1 to 16 bytes, so the output is a whole number of blocks.
  static int aes_encrypt_PKCS5Padding(std::string_view key, std::string_view iv,
                                      std::string_view in, std::string& out);
  // Input must be a positive multiple of 16 bytes. A last plain byte v in 1..16
  // drops v bytes; any other last byte keeps the plain text whole, as the
  // gateway's peers expect.
  static int aes_decrypt_PKCS5Padding(std::string_view key, std::string_view iv,
                                      std::string_view in, std::string& out);

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace tracesdk
