#include "engine/system/http/tests/peer_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korva_test {

PlainTextPort::PlainTextPort() {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_listener < 0 ||
      ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "the plain-text port did not open";
    std::abort();
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] {
    static const char kAnswer[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
    for (;;) {
      const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;  // the listener was shut down
      ++m_accepted;
      [[maybe_unused]] const ssize_t sent =
          ::send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
      ::close(connection);
    }
  });
}

PlainTextPort::~PlainTextPort() {
  ::shutdown(m_listener, SHUT_RDWR);  // wakes the accept
  if (m_thread.joinable()) m_thread.join();
  ::close(m_listener);
}

void PeerClientTest::TearDown() {
  if (m_peer) m_peer->stop();
  HttpClientTest::TearDown();
}

korva::http_peer::Peer& PeerClientTest::StartPeer(bool tls,
                                                  korva::http_peer::Certificate certificate) {
  korva::http_peer::PeerConfig config;
  config.tls = tls;
  config.certificate = certificate;
  std::string error;
  m_peer = korva::http_peer::Peer::start(config, error);
  if (!m_peer) {
    ADD_FAILURE() << "peer did not start: " << error;
    std::abort();
  }
  return *m_peer;
}

}  // namespace korva_test
