// Helpers shared by the protocol tests: hex fixtures, answer frames as the
// gateway writes them, the gateway's half of the key exchange, and running
// the openssl and gzip command-line tools for cross-checks.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <json-c/json_tokener.h>

#include "trace/protocol/TraceSdkApp.h"
#include "trace/protocol/encoding.h"
#include "trace/protocol/session_crypto.h"

namespace tracesdk::testing {

inline std::string unhex(std::string_view hex) {
  std::string spaceless;
  for (char c : hex) {
    if (c != ' ') spaceless += c;
  }
  auto bytes = hex_string_to_byte(spaceless);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or("");
}

inline std::string hex(std::string_view bytes) { return byte_to_hex_string(bytes); }

inline std::string be32(std::uint32_t v) {
  std::string out;
  ByteWriter(out).u32(v);
  return out;
}

// An answer frame as the gateway writes it.
inline std::string answer_frame(std::uint16_t business_id, std::uint32_t msg_no,
                                std::string_view payload, std::uint32_t ext_word = 0,
                                std::uint32_t time_stamp = 1700000000) {
  std::string out;
  ByteWriter w(out);
  w.u8(0xFF);
  w.bytes("LUMA");
  w.u16(static_cast<std::uint16_t>(payload.size() + 20));
  w.u8(2);
  w.u32(msg_no);
  w.u32(ext_word);
  w.u16(business_id);
  w.u8(2);
  w.bytes(payload);
  w.u32(time_stamp);
  w.u16(1234);
  return out;
}

// The gateway's side of the exchange: wraps `session_key` under the DER
// public key with PKCS#1 v1.5.
inline std::string wrap_key(std::string_view der_public_key, std::string_view session_key) {
  const auto* p = reinterpret_cast<const unsigned char*>(der_public_key.data());
  EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(der_public_key.size()));
  EXPECT_NE(pub, nullptr);
  if (pub == nullptr) return {};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
  std::string out(EVP_PKEY_get_size(pub), '\0');
  std::size_t len = out.size();
  const bool ok = EVP_PKEY_encrypt_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                                   reinterpret_cast<const unsigned char*>(session_key.data()),
                                   session_key.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pub);
  EXPECT_TRUE(ok);
  out.resize(len);
  return out;
}

// The payload of a frame the SDK built (between the constant byte and the time stamp).
inline std::string frame_payload(std::string_view frame) {
  return frame.size() < 25 ? std::string() : std::string(frame.substr(19, frame.size() - 25));
}

inline std::string connect_answer(std::string_view wrapped_key) {
  std::string payload(1, '\x01');
  ByteWriter(payload).str16(wrapped_key);
  return answer_frame(0x1010, 1, payload);
}

inline const std::string kSessionKey = "0123456789abcdef";

// Runs the real handshake on `app` and answers it with `key`.
inline void establish(TraceSdkApp& app, const std::string& key = kSessionKey) {
  const std::string connect = app.build_request_protocol_data(16, 1);
  ASSERT_FALSE(connect.empty());
  const std::string payload = frame_payload(connect);
  ByteReader r(payload);
  const std::string der = r.str16();
  ASSERT_EQ(app.parse_response_protocol_data(connect_answer(wrap_key(der, key))),
            R"({"business_id":4112,"operat_result":1})");
}

inline std::string seal(std::string_view plain, const std::string& key = kSessionKey) {
  std::string out;
  EXPECT_EQ(Encryption::aes_encrypt_PKCS5Padding(key, DEFAULT_SESSION_IV, plain, out), 0);
  return out;
}

inline std::string open(std::string_view cipher, const std::string& key = kSessionKey) {
  std::string out;
  EXPECT_EQ(Encryption::aes_decrypt_PKCS5Padding(key, DEFAULT_SESSION_IV, cipher, out), 0);
  return out;
}

inline std::string gunzip(std::string_view gz) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 31), Z_OK);
  std::string out;
  char buf[4096];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

// A scratch folder under this test program's KORVA_HOME.
inline std::filesystem::path scratch_dir() {
  const char* home = std::getenv("KORVA_HOME");
  std::filesystem::path dir = std::filesystem::path(home ? home : "/tmp") / "protocol-scratch";
  std::filesystem::create_directories(dir);
  return dir;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a command line built only from fixed words and scratch paths.
inline int run(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str());
}

}  // namespace tracesdk::testing
