// MD5 digests (RFC 1321) for signatures, identifiers, integrity checks and
// cache file names. The digest is the engine's own code so that every
// platform produces it the same way; it is not a secure hash and must never
// be used to protect secrets.
#pragma once

#include <cstdint>

namespace _korva_vi {

// RFC 1321 context: four state words, the bit count (low word first) and a
// 64-byte input buffer.
struct MD5_CTX {
  std::uint32_t state[4];
  std::uint32_t count[2];
  unsigned char buffer[64];
};

class MD5 {
 public:
  MD5() = default;
  virtual ~MD5() = default;

  // Writes the digest of `length` bytes at `data` as 32 lower-case hex
  // characters and a NUL into `out`, which must hold 33 bytes. Writes
  // nothing when a pointer is null or the length is 0.
  static void MD5Check(unsigned char* out, const unsigned char* data, unsigned length);

  static void MD5Init(MD5_CTX* context);
  static void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned length);
  // Finishes the digest into `digest` and wipes the context.
  static void MD5Final(unsigned char digest[16], MD5_CTX* context);

 private:
  static void MD5Transform(std::uint32_t state[4], const unsigned char block[64]);
  static void Encode(unsigned char* output, const std::uint32_t* input, unsigned length);
  static void Decode(std::uint32_t* output, const unsigned char* input, unsigned length);
  static void MD5_memcpy(unsigned char* output, const unsigned char* input, unsigned length);
  static void MD5_memset(unsigned char* output, int value, unsigned length);
};

}  // namespace _korva_vi
