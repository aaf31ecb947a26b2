/*
 * Carries a handshake from key pair to session key, then encrypts and decrypts payloads with that
 * key. begin makes the pair and gives out its public key, accept_wrapped_key decrypts the reply
 * with the same pair, and a non-empty session_key_ is what lets seal and open work. After begin or
 * clear both refuse until another key is accepted.
 */
#include "trace/protocol/session_crypto.h"

#include <openssl/crypto.h>

#include "trace/protocol/encoding.h"

namespace tracesdk {

namespace {

void wipe(std::string& s) {
  // clear alone would leave the bytes in the buffer, and a plain memset before it could be
  // optimised away.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

std::optional<std::string> session_iv_from_setting(std::string_view text) {
  constexpr std::size_t kIvSize = 16;
  // Sixteen characters are taken raw even when all of them are hexadecimal digits.
  if (text.size() == kIvSize) return std::string(text);
  if (text.size() == 2 * kIvSize) return hex_string_to_byte(text);
  return std::nullopt;
}

RsaAesSession::RsaAesSession(std::string iv) : iv_(std::move(iv)) {}

RsaAesSession::~RsaAesSession() { wipe(session_key_); }

bool RsaAesSession::begin(std::string& public_key) {
  wipe(session_key_);
  encryption_ = std::make_unique<Encryption>();
  if (encryption_->rsa_generate_key(1024) != 0) return false;
  return encryption_->rsa_get_public_key(public_key) == 0;
}

bool RsaAesSession::accept_wrapped_key(std::string_view wrapped) {
  wipe(session_key_);
  std::string key;
  if (!encryption_ || encryption_->rsa_private_decrypt(wrapped, key) != 0) return false;
  // Only AES key sizes make a usable session; anything else would fail every
  // later payload while looking established.
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    wipe(key);
    return false;
  }
  session_key_ = std::move(key);
  return true;
}

void RsaAesSession::clear() { wipe(session_key_); }

bool RsaAesSession::seal(std::string_view plain, std::string& out) const {
  return established() && Encryption::aes_encrypt_PKCS5Padding(session_key_, iv_, plain, out) == 0;
}

bool RsaAesSession::open(std::string_view cipher, std::string& out) const {
  return established() && Encryption::aes_decrypt_PKCS5Padding(session_key_, iv_, cipher, out) == 0;
}

}  // namespace tracesdk
