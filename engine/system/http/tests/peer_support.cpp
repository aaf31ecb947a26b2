/*
 * Provides servers that misbehave in ways the scripted peer does not, and the fixture that starts
 * that peer. PlainTextPort answers each connection with a fixed reply, while EndlessBodyPort takes
 * one client and writes to it until a write fails. Both open their socket in the constructor, so
 * the port is known before the thread starts. Both destructors shut the sockets down to unblock
 * the thread, join it and only then close the descriptors.
 */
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
    // Sent without reading anything first, so the client gets plain text whatever it opened with.
    // The send leaves out the terminating zero.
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

EndlessBodyPort::EndlessBodyPort(bool chunked) : m_chunked(chunked) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_listener < 0 ||
      ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "the endless-body port did not open";
    std::abort();
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] {
    const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;  // the listener was shut down
    // Published so the destructor can shut the connection down while Serve is blocked in a send;
    // -1 means no client came.
    m_connection = connection;
    Serve(connection);
  });
}

void EndlessBodyPort::Serve(int connection) {
  // The request head first, so the answer is not a reply to nothing.
  std::string head;
  char in[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(connection, in, sizeof in, 0);
    // A client that leaves before its head is complete never sets m_closed, so WaitForClose would
    // run to its timeout.
    if (n <= 0) return;
    head.append(in, static_cast<std::size_t>(n));
  }
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  if (m_chunked) answer += "Transfer-Encoding: chunked\r\n";
  answer += "\r\n";
  if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
  const std::string piece(4096, 'e');
  // The chunk size is hexadecimal: 1000 is 4096, the length of the piece. A framed chunk is 6 +
  // 4096 + 2 = 4104 bytes on the wire.
  const std::string out = m_chunked ? "1000\r\n" + piece + "\r\n" : piece;
  for (;;) {
    // A send may take only part of the buffer, so the rest is sent from where it stopped; a broken
    // chunk would spoil the framing.
    std::size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        m_closed = true;
        return;
      }
      sent += static_cast<std::size_t>(n);
    }
    // Counted only once the whole piece is out, and without the framing, so the total is a
    // multiple of 4096 and may lag behind what the client has received.
    m_written += piece.size();
  }
}

EndlessBodyPort::~EndlessBodyPort() {
  ::shutdown(m_listener, SHUT_RDWR);  // wakes the accept
  // Ends a write the client left hanging.
  if (const int c = m_connection.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
  // The descriptor is closed after the join, so its number cannot be reused while Serve still
  // writes to it.
  if (m_thread.joinable()) m_thread.join();
  if (const int c = m_connection.load(); c >= 0) ::close(c);
  ::close(m_listener);
}

std::string EndlessBodyPort::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

bool EndlessBodyPort::WaitForClose(std::chrono::milliseconds timeout) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!m_closed.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void PeerClientTest::TearDown() {
  // The peer is stopped before the base fixture tears down; a test that never called StartPeer has
  // none.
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
    // The function returns a reference, so there is no value to hand back for a missing peer. The
    // reference is good until m_peer is replaced or the fixture is destroyed.
    std::abort();
  }
  return *m_peer;
}

}  // namespace korva_test
