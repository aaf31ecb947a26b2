// A minimal trace client for the gateway's tests, written straight from the
// wire description with a raw socket and OpenSSL. It shares no code with the
// gateway, so a misreading on one side shows up as a failed exchange.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testclient {

using Bytes = std::vector<std::uint8_t>;

Bytes be(std::uint64_t v, int width);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes str8(const std::string& s);
Bytes str16(const std::string& s);
Bytes text(const std::string& s);

Bytes frame(std::uint16_t business, std::uint32_t msg_no, const Bytes& payload);
Bytes heartbeat();
Bytes gzip(const Bytes& data);
Bytes aes(const Bytes& key, const Bytes& plain, bool encrypt);
Bytes project_iv();

struct Fix {
  double latitude = 0, longitude = 0;
  std::uint16_t radius = 0, speed = 0;
  std::uint8_t direction = 0;
  std::int16_t altitude = 0;
  std::uint32_t time = 0;
  std::vector<std::pair<std::string, std::string>> custom;
};
// The degrees-to-wire conversion clients use: x 60 x 10000, truncated.
std::int32_t units(double degrees);
Bytes location_record(const Fix& fix);

struct Answer {
  bool heartbeat = false;
  std::uint32_t msg_no = 0;
  std::uint16_t business = 0;
  Bytes payload;
  Bytes raw;  // the whole frame
};

struct LoginFields {
  std::string ak = "ak-test-0123456789abcdef01234567";
  std::int64_t service_id = 4242;
  std::string entity = "car-1";
  std::string mcode = "mcode-secret";
  std::string os = "Linux6.1";
  std::string software = "3.0.4";
};
Bytes login_payload(const LoginFields& f);

class Client {
 public:
  explicit Client(std::uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const Bytes& bytes);
  // Reads one frame (reassembling across reads); nullopt on EOF or time-out.
  std::optional<Answer> read();
  // One recv() of whatever is there, waiting up to the time-out.
  Bytes read_some();
  // True when the gateway closed the connection (EOF or reset).
  bool closed_by_peer();

  // Sends a connect frame with a fresh RSA-1024 key; answers the result byte
  // and keeps the unwrapped session key when it is 1.
  int handshake(std::uint32_t msg_no = 1);
  // Sends a login; answers the decrypted ten-byte answer.
  std::optional<Bytes> login(const LoginFields& f = {}, std::uint32_t msg_no = 2);
  // Sends an encrypted frame.
  void send_sealed(std::uint16_t business, std::uint32_t msg_no, const Bytes& plain);
  Bytes open(const Answer& a) const { return aes(session_key, a.payload, false); }

  Bytes public_key;
  Bytes session_key;

 private:
  int fd_ = -1;
  EVP_PKEY* key_ = nullptr;
  Bytes buffer_;
};

}  // namespace testclient
