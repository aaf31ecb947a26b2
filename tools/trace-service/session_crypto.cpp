/*
 * Wraps a session key for a client's RSA key, encrypts and decrypts under such a key, and unpacks
 * gzip bodies with a bound on their size. Both AES directions go through aes_run, so they share
 * the same key, IV and padding rules. Failures come back as an empty optional, and rsa_wrap and
 * gunzip also fill in the error text. Nothing is kept between calls.
 */
#include "tools/trace-service/session_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <memory>

namespace korva::trace_service {

namespace {
// These deleters let unique_ptr release the OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

const EVP_CIPHER* cbc_for(std::size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

// Relies on OpenSSL's default padding, which stays on because nothing here turns it off.
std::optional<Bytes> aes_run(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  const EVP_CIPHER* cipher = cbc_for(key.size());
  // OpenSSL gets the IV as a bare pointer and reads 16 bytes from it, so the size has to be
  // checked before the call.
  if (cipher == nullptr || iv.size() != 16) return std::nullopt;
  if (!encrypt && (in.empty() || in.size() % 16 != 0)) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  // Padding adds 1 to 16 bytes, so one extra block is always enough: 16 bytes of plain text become
  // 32, and 20 also become 32.
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  // The final step writes after what the update wrote; when decrypting, it is also where bad
  // padding makes the call fail.
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}
}  // namespace

std::optional<Bytes> random_bytes(std::size_t n) {
  Bytes out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) return std::nullopt;
  return out;
}

std::optional<Bytes> rsa_wrap(const Bytes& der_public_key, const Bytes& secret,
                              std::string& error) {
  const unsigned char* p = der_public_key.data();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      d2i_PUBKEY(nullptr, &p, static_cast<long>(der_public_key.size())));
  // d2i_PUBKEY moves the pointer past what it read, so anything short of the end means extra bytes
  // after the key.
  if (!key || p != der_public_key.data() + der_public_key.size()) {
    error = "public key is not one DER SubjectPublicKeyInfo";
    return std::nullopt;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    error = "public key is not an RSA key";
    return std::nullopt;
  }
  // Checked before any RSA work, so an oversized key is refused before it costs time; exactly 4096
  // bits still passes.
  if (EVP_PKEY_get_bits(key.get()) > kMaxClientKeyBits) {
    error = "RSA key larger than " + std::to_string(kMaxClientKeyBits) + " bits";
    return std::nullopt;
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::size_t size = 0;
  // With no output buffer the encrypt call only reports the largest size needed, 256 bytes for a
  // 2048-bit key.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &size, secret.data(), secret.size()) != 1) {
    error = "RSA key cannot wrap a session key";
    return std::nullopt;
  }
  Bytes out(size);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &size, secret.data(), secret.size()) != 1) {
    error = "RSA encryption failed";
    return std::nullopt;
  }
  // The second call sets the size to the bytes really written.
  out.resize(size);
  return out;
}

std::optional<Bytes> aes_encrypt(const Bytes& key, const Bytes& iv, const Bytes& plain) {
  return aes_run(true, key, iv, plain);
}

std::optional<Bytes> aes_decrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher) {
  return aes_run(false, key, iv, cipher);
}

// Inflates in chunks and stops at the end of the first gzip member, so a second member counts as
// trailing bytes.
std::optional<Bytes> gunzip(const Bytes& data, std::size_t limit, std::string& error) {
  z_stream zs{};
  // Window bits 31: gzip wrapper only, so a raw or zlib stream is refused.
  if (inflateInit2(&zs, 31) != Z_OK) {
    error = "inflate could not start";
    return std::nullopt;
  }
  Bytes out;
  // The cast only satisfies zlib's non-const field; inflate does not write to its input.
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  std::uint8_t chunk[16384];
  while (rc == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    // Tested after each chunk, so the output exceeds the limit by at most one chunk before the
    // call fails; exactly the limit is accepted.
    if (out.size() > limit) {
      inflateEnd(&zs);
      error = "gzip body expands beyond " + std::to_string(limit) + " bytes";
      return std::nullopt;
    }
    // Spare output room with no input left means inflate has nothing more to give. A full chunk
    // instead needs another round, as more output may be waiting.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      rc = Z_BUF_ERROR;  // input ended before the gzip trailer
    }
  }
  const bool trailing = zs.avail_in != 0;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    error = "damaged or truncated gzip body";
    return std::nullopt;
  }
  if (trailing) {
    error = "bytes after the gzip body";
    return std::nullopt;
  }
  return out;
}

}  // namespace korva::trace_service
