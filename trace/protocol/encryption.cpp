/*
 * Makes an RSA key pair through OpenSSL, exports its public half, unwraps data with its private
 * half, and runs AES-CBC with the PKCS#5 padding added and removed by hand. A pair made by
 * Generate stays in key_ for the calls that follow; PublicKey writes it as PEM through a BioBox,
 * and rsa_get_public_key turns that text into DER. The two AES methods are static and use no key
 * pair. Decryption and AES build their results in locals and move them out last, so a failing call
 * leaves its output string unchanged.
 */
#include "trace/protocol/encryption.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "trace/protocol/encoding.h"

namespace tracesdk {

namespace {

// Two overloads let one deleter type serve both kinds of context, so every early return frees what
// it holds.
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Fetched once for the process: the built-in cipher objects make OpenSSL look
// the algorithm up again (a lock and a name search) on every payload.
const EVP_CIPHER* aes_cbc_for(std::size_t key_len) {
  // The first call fetches all three, whatever key_len is. A fetch that fails stays null for the
  // life of the process, and aes_cbc then returns 1 for that key size.
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  static EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  switch (key_len) {
    case 16: return aes128;
    case 24: return aes192;
    case 32: return aes256;
    default: return nullptr;
  }
}

// Runs AES-CBC without OpenSSL's own padding over whole blocks.
int aes_cbc(std::string_view key, std::string_view iv, std::string_view in, std::string& out,
            bool encrypt) {
  const EVP_CIPHER* cipher = aes_cbc_for(key.size());
  // With padding switched off, a partial block would make the final step fail, so such lengths are
  // refused here. The INT32_MAX bound keeps the cast of in.size() to int from overflowing.
  if (cipher == nullptr || iv.size() != 16 || in.size() % 16 != 0 || in.size() > INT32_MAX) {
    return 1;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                        reinterpret_cast<const unsigned char*>(key.data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return 1;
  }
  std::string result(in.size(), '\0');
  int len = 0;
  int tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(result.data());
  if (EVP_CipherUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), dst + len, &tail) != 1) {
    return 1;
  }
  result.resize(static_cast<std::size_t>(len + tail));
  out = std::move(result);
  return 0;
}

}  // namespace

BioBox::~BioBox() { BIO_free_all(bio_); }

bool BioBox::NewBuffer() {
  // Freeing first keeps a repeated call from leaking the former BIO; null, as on the first call,
  // is accepted.
  BIO_free_all(bio_);
  bio_ = BIO_new(BIO_s_mem());
  return bio_ != nullptr;
}

std::string BioBox::ReadAll() {
  std::string out;
  if (bio_ == nullptr) return out;
  char* data = nullptr;
  // data points into memory the BIO owns, and looking at it consumes nothing, so the bytes are
  // copied out and a second call would return them again.
  const long n = BIO_get_mem_data(bio_, &data);
  if (n > 0 && data != nullptr) out.assign(data, static_cast<std::size_t>(n));
  return out;
}

// Cuts by length alone, 27 characters off the front and 26 off the end, without comparing them to
// the markers. The text must therefore begin and end exactly as PublicKey writes it.
std::string decode_public_key(std::string_view pem) {
  const std::size_t markers =
      RSA_PEM_PUBLIC_KEY_BEGIN_FLAG.size() + RSA_PEM_PUBLIC_KEY_END_FLAG.size();
  if (pem.size() < markers) return {};
  const std::string_view body =
      pem.substr(RSA_PEM_PUBLIC_KEY_BEGIN_FLAG.size(), pem.size() - markers);
  std::string joined;
  joined.reserve(body.size());
  for (char c : body) {
    if (c != '\n') joined += c;
  }
  std::uint32_t count = 0;
  return Base64::Decode(joined, count);
}

Encryption::Encryption() = default;

Encryption::~Encryption() { EVP_PKEY_free(key_); }

int Encryption::rsa_generate_key(int bits) {
  if (bits > 1024) return 1;
  return Generate(bits);
}

int Encryption::Generate(int bits) {
  // The old pair goes before the new one is made, so a failure leaves key_ null, and PublicKey and
  // rsa_private_decrypt return 1 until a later call succeeds.
  EVP_PKEY_free(key_);
  key_ = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1) {
    return 1;
  }
  // 65537 is OpenSSL's default public exponent for RSA key generation.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &key) != 1) return 1;
  key_ = key;
  return 0;
}

int Encryption::PublicKey(std::string& pem) const {
  if (key_ == nullptr) return 1;
  BioBox box;
  if (!box.NewBuffer() || PEM_write_bio_PUBKEY(box.Bio(), key_) != 1) return 1;
  pem = box.ReadAll();
  return pem.empty() ? 1 : 0;
}

int Encryption::rsa_get_public_key(std::string& out) const {
  std::string pem;
  if (PublicKey(pem) != 0) return 1;
  std::string der = decode_public_key(pem);
  if (der.empty()) return 1;
  out = std::move(der);
  return 0;
}

int Encryption::rsa_private_decrypt(std::string_view in, std::string& out) const {
  if (key_ == nullptr || in.empty()) return 1;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key_, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return 1;
  }
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t len = 0;
  // Asked with a null output, OpenSSL reports an upper bound, 128 bytes for a 1024-bit key. The
  // second call takes len as the room available and sets it to the true length, hence the resize.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, src, in.size()) != 1) return 1;
  std::string plain(len, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, src,
                       in.size()) != 1) {
    return 1;
  }
  plain.resize(len);
  out = std::move(plain);
  return 0;
}

int Encryption::aes_encrypt_PKCS5Padding(std::string_view key, std::string_view iv,
                                         std::string_view in, std::string& out) {
  // A length that is already a multiple of 16 gets a whole extra block, so the last byte is always
  // a pad count: 20 bytes gain 12 bytes of value 12, while 32 bytes or none gain 16.
  const std::size_t pad = 16 - in.size() % 16;
  std::string padded;
  padded.reserve(in.size() + pad);
  padded.append(in);
  padded.append(pad, static_cast<char>(pad));
  return aes_cbc(key, iv, padded, out, true);
}

int Encryption::aes_decrypt_PKCS5Padding(std::string_view key, std::string_view iv,
                                         std::string_view in, std::string& out) {
  // Empty input would pass the block check in aes_cbc and leave plain.back() with nothing to read.
  if (in.empty()) return 1;
  std::string plain;
  if (aes_cbc(key, iv, in, plain, false) != 0) return 1;
  const auto v = static_cast<unsigned char>(plain.back());
  // plain holds at least 16 bytes here, so removing up to 16 cannot run past its start. A last
  // byte of 4 cuts 32 bytes to 28; 0 or 17 leaves all 32.
  if (v >= 1 && v <= 16) plain.erase(plain.end() - v, plain.end());
  out = std::move(plain);
  return 0;
}

}  // namespace tracesdk
