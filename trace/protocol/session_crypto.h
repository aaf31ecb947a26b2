// The gateway session's cryptography behind one interface, so a stronger
// session can replace it without touching frames or message classes.
//
// A session holds the connection's key pair and the negotiated session key.
// It never logs or hands out the session key or the private key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trace/protocol/encryption.h"

namespace tracesdk {

// Project default of the fixed initialisation vector (docs/security.md).
inline constexpr std::string_view DEFAULT_SESSION_IV = "0102030405060708";

// The IV as a setting spells it, told apart by length: 16 characters are the
// bytes themselves, 32 hexadecimal digits spell the 16 bytes. Nothing for any
// other text.
std::optional<std::string> session_iv_from_setting(std::string_view text);

class SessionCrypto {
 public:
  virtual ~SessionCrypto() = default;

  // Starts a new handshake: drops the session key, makes a fresh key pair and
  // returns its public key as it goes on the wire. False when no pair could be made.
  virtual bool begin(std::string& public_key) = 0;
  // Unwraps the session key the gateway sent. On failure the session key is
  // cleared and false is returned.
  virtual bool accept_wrapped_key(std::string_view wrapped) = 0;
  // Drops the session key (the key pair stays until the next begin).
  virtual void clear() = 0;
  virtual bool established() const = 0;
  // Encrypts / decrypts one payload under the session key.
  virtual bool seal(std::string_view plain, std::string& out) const = 0;
  virtual bool open(std::string_view cipher, std::string& out) const = 0;
};

// The scheme the gateway speaks: RSA-1024 key pair per connection, session key
// wrapped with PKCS#1 v1.5, payloads AES-CBC with PKCS#5 padding under a fixed IV.
class RsaAesSession final : public SessionCrypto {
 public:
  // `iv` must be 16 bytes; any other length makes every seal and open fail.
  explicit RsaAesSession(std::string iv = std::string(DEFAULT_SESSION_IV));
  ~RsaAesSession() override;
  RsaAesSession(const RsaAesSession&) = delete;
  RsaAesSession& operator=(const RsaAesSession&) = delete;

  bool begin(std::string& public_key) override;
  bool accept_wrapped_key(std::string_view wrapped) override;
  void clear() override;
  bool established() const override { return !session_key_.empty(); }
  bool seal(std::string_view plain, std::string& out) const override;
  bool open(std::string_view cipher, std::string& out) const override;

 private:
  std::string iv_;
  std::unique_ptr<Encryption> encryption_;
  std::string session_key_;
};

}  // namespace tracesdk
