// The gateway's half of the session protection: wrap a fresh session key for
// the client's RSA public key, AES-CBC with PKCS#5 padding under that key and
// the configured fixed IV, and a bounded gunzip for pack bodies.
// The wire format is what the peer speaks (RSA PKCS#1 v1.5, a fixed IV); this
// module keeps it exact and adds nothing it cannot check. It never logs keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tools/trace-service/wire.h"

namespace korva::trace_service {

inline constexpr std::size_t kSessionKeySize = 16;
// Largest RSA modulus a client may hand us; bigger keys only cost CPU.
inline constexpr int kMaxClientKeyBits = 4096;

std::optional<Bytes> random_bytes(std::size_t n);

// Encrypts `secret` for the RSA key in `der_public_key` (DER
// SubjectPublicKeyInfo) with PKCS#1 v1.5 padding.
std::optional<Bytes> rsa_wrap(const Bytes& der_public_key, const Bytes& secret, std::string& error);

// AES in CBC mode; the key size (16, 24, 32) picks AES-128/192/256; the IV must
// be 16 bytes. Decryption checks the whole padding, not only its last byte.
std::optional<Bytes> aes_encrypt(const Bytes& key, const Bytes& iv, const Bytes& plain);
std::optional<Bytes> aes_decrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher);

// Inflates a gzip stream; fails on damaged data, trailing garbage or output
// beyond `limit` bytes, so a small pack cannot expand without bound.
std::optional<Bytes> gunzip(const Bytes& data, std::size_t limit, std::string& error);

}  // namespace korva::trace_service
