/*
 * Opens one IPv4 loopback connection and moves bytes over it unchanged, through OpenSSL when a CA
 * file was given and straight through the socket otherwise. connect() sets this up, and the
 * presence of `ssl_` then selects the path for sending and reading. The object owns the socket and
 * the TLS state, so an early return from connect() cleans up through the destructor.
 */
#include "tools/http-peer/tests/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korva::http_peer::testing {

std::unique_ptr<RawClient> RawClient::connect(std::uint16_t port, std::string& error,
                                              const std::string& ca_file, const std::string& host) {
  std::unique_ptr<RawClient> c(new RawClient);
  c->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(c->fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A blocked call gives up after 20 seconds with an error. A read then returns what it has so
  // far, and closed_by_peer() reports false on a plain connection, as recv gives -1 and not 0.
  timeval safety{20, 0};
  ::setsockopt(c->fd_, SOL_SOCKET, SO_RCVTIMEO, &safety, sizeof safety);
  ::setsockopt(c->fd_, SOL_SOCKET, SO_SNDTIMEO, &safety, sizeof safety);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(c->fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = std::string("connect: ") + std::strerror(errno);
    return nullptr;
  }
  if (ca_file.empty()) return c;
  c->ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(c->ctx_, TLS1_2_VERSION);
  SSL_CTX_set_verify(c->ctx_, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(c->ctx_, ca_file.c_str(), nullptr) != 1) {
    error = "cannot read " + ca_file;
    return nullptr;
  }
  c->ssl_ = SSL_new(c->ctx_);
  in_addr ip{};
  // An address is checked against the certificate's IP entries and sent without a server name,
  // which TLS defines for host names only.
  if (::inet_pton(AF_INET, host.c_str(), &ip) == 1) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(c->ssl_, host.c_str());
    SSL_set1_host(c->ssl_, host.c_str());
  }
  SSL_set_fd(c->ssl_, c->fd_);
  if (SSL_connect(c->ssl_) != 1) {
    char reason[256] = "handshake failed";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    ERR_clear_error();
    error = reason;
    return nullptr;
  }
  return c;
}

RawClient::~RawClient() {
  // Both free functions accept null, which is what a plain connection leaves here. SSL_set_fd does
  // not hand over the socket, so it is closed separately.
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Either call may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error, where SIGPIPE would end the test program.
    const int n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                       : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int RawClient::read_some(char* buffer, int size) {
  return ssl_ ? SSL_read(ssl_, buffer, size)
              : static_cast<int>(::recv(fd_, buffer, static_cast<std::size_t>(size), 0));
}

std::string RawClient::read_exactly(std::size_t n) {
  std::string out;
  char buffer[16384];
  while (out.size() < n) {
    // Asking for no more than is missing leaves the bytes of a following answer for the next call.
    const int got = read_some(buffer, static_cast<int>(std::min(sizeof buffer, n - out.size())));
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

std::string RawClient::read_until_closed() {
  std::string out;
  char buffer[16384];
  for (int got; (got = read_some(buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

bool RawClient::closed_by_peer() {
  char byte;
  return read_some(&byte, 1) == 0;
}

bool RawClient::readable_now() {
  // OpenSSL may already hold decrypted bytes that poll can no longer see on the socket.
  if (ssl_ && SSL_pending(ssl_) > 0) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

}  // namespace korva::http_peer::testing
