// A client's TCP connection to a gateway on 127.0.0.1 that hands out whole
// frames, reassembled with the engine's FrameReader. For tests and benchmarks
// that drive the protocol engine against the gateway simulator by hand.
// Header-only and free of test-framework code so benchmarks can use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "trace/protocol/FrameReader.h"

namespace tracesdk::testing {

class LoopbackConnection {
 public:
  explicit LoopbackConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~LoopbackConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool connected() const { return connected_; }

  // False for an empty frame (a build that failed) or a short send.
  bool send(const std::string& bytes) {
    return !bytes.empty() && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(bytes.size());
  }

  // The next complete frame, reading as many times as it takes; "" when the
  // peer closes or nothing arrives for 10 s (a safety net, not a timing).
  std::string next_frame() {
    while (pending_.empty()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return {};
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      for (auto& f : reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)))) {
        pending_.push_back(std::move(f));
      }
    }
    std::string f = std::move(pending_.front());
    pending_.pop_front();
    return f;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  FrameReader reader_;
  std::deque<std::string> pending_;
};

}  // namespace tracesdk::testing
