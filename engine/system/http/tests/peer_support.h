// A client test with a loopback peer (tools/http-peer) started per test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/system/http/tests/client_support.h"
#include "tools/http-peer/http_peer.h"

namespace korva_test {

// A port on 127.0.0.1 that answers every connection with a line of plain
// HTTP and closes it: a TLS handshake there breaks on the first reply, with
// no certificate ever shown.
class PlainTextPort {
 public:
  PlainTextPort();
  ~PlainTextPort();
  PlainTextPort(const PlainTextPort&) = delete;
  PlainTextPort& operator=(const PlainTextPort&) = delete;
  int port() const { return m_port; }
  int accepted() const { return m_accepted.load(); }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
};

// A port on 127.0.0.1 whose one answer to any request never ends: a 200
// head without a length, then a body (in 4 KiB chunks with `chunked`, else
// bare bytes) written until the client stops taking it and the write fails.
// The scripted peer holds every answer whole, so it cannot send this.
class EndlessBodyPort {
 public:
  explicit EndlessBodyPort(bool chunked);
  ~EndlessBodyPort();
  EndlessBodyPort(const EndlessBodyPort&) = delete;
  EndlessBodyPort& operator=(const EndlessBodyPort&) = delete;
  std::string url(const std::string& path) const;
  // Body bytes written so far (framing not counted).
  std::uint64_t written() const { return m_written.load(); }
  // Waits (bounded) until a write failed because the client closed.
  bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void Serve(int connection);

  bool m_chunked;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<std::uint64_t> m_written{0};
  std::atomic<bool> m_closed{false};
  std::atomic<int> m_connection{-1};
  std::thread m_thread;
};

class PeerClientTest : public HttpClientTest {
 protected:
  void TearDown() override;
  // Starts a peer (TLS with `certificate` when asked); a peer that cannot
  // start ends the program.
  korva::http_peer::Peer& StartPeer(bool tls = false, korva::http_peer::Certificate certificate =
                                                          korva::http_peer::Certificate::trusted);
  std::unique_ptr<korva::http_peer::Peer> m_peer;
};

}  // namespace korva_test
