// A byte-exact client for the peer's own tests: one connection to 127.0.0.1,
// plain or TLS (verifying the peer against a CA file), that sends what it is
// given and reads back exactly what arrives. Reads give up after a generous
// time as a safety net only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace korva::http_peer::testing {

class RawClient {
 public:
  // With a CA file the connection speaks TLS and checks the peer's chain and
  // `host` (sent as the server name unless it is an address).
  static std::unique_ptr<RawClient> connect(std::uint16_t port, std::string& error,
                                            const std::string& ca_file = "",
                                            const std::string& host = "localhost");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(std::string_view bytes);
  // Exactly `n` bytes, or fewer when the peer closes first.
  std::string read_exactly(std::size_t n);
  // Everything until the peer closes.
  std::string read_until_closed();
  // True when the peer has closed and nothing is left to read.
  bool closed_by_peer();
  // True when bytes are waiting to be read right now.
  bool readable_now();

 private:
  RawClient() = default;
  int read_some(char* buffer, int size);

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace korva::http_peer::testing
