/*
 * Runs a scripted server on a thread of its own, one connection after another. Run accepts a
 * client and hands it to Serve, which reads a request, records it, asks the script for an answer
 * and writes that back, through TLS when a context exists. Waits for input go through
 * WaitReadable, which also watches the wake pipe so the destructor can end them. The script is
 * called on the server thread, so state it shares with the test needs its own protection.
 */
#include "engine/system/http/tests/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace korva_http_test {

namespace {

int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A test cannot go on without its server, so a failed bind or listen ends the program.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) std::abort();
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int UnusedPort() {
    int port = 0;
    const int fd = ListenOnLoopback(port);
    ::close(fd);
    return port;
}

LoopbackPeer::LoopbackPeer(Script script, const std::string& certFile, const std::string& keyFile, bool handshake)
    : m_script(std::move(script)), m_handshake(handshake) {
    if (!certFile.empty()) {
        m_context = SSL_CTX_new(TLS_server_method());
        if (m_context == nullptr || SSL_CTX_use_certificate_file(m_context, certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            std::abort();
        }
    }
    if (::pipe2(m_wake, O_CLOEXEC) != 0) std::abort();
    m_listen = ListenOnLoopback(m_port);
    // The thread starts last because Run uses the wake pipe and the listening socket at once.
    m_thread = std::thread([this] { Run(); });
}

LoopbackPeer::~LoopbackPeer() {
    // The flag is set before the byte is written, so a woken wait already sees the stop. The
    // descriptors and the TLS context are released only after the join, since the thread uses them
    // until then.
    m_stop.store(true);
    const char byte = 1;
    (void)!::write(m_wake[1], &byte, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    if (m_context != nullptr) SSL_CTX_free(m_context);
}

std::vector<std::string> LoopbackPeer::requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

bool LoopbackPeer::WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    while (!m_stop.load()) {
        // The timeout makes the loop look at the stop flag again each second. Hang-ups and errors
        // count as readable too, so the read that follows reports the end of the connection.
        if (::poll(fds, 2, 1000) > 0) return !m_stop.load() && (fds[0].revents != 0);
    }
    return false;
}

void LoopbackPeer::Run() {
    while (WaitReadable(m_listen)) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++m_accepted;
        Serve(fd);
        ::close(fd);
    }
}

bool LoopbackPeer::ReadRequest(int fd, void* sslHandle, std::string& request) {
    SSL* ssl = static_cast<SSL*>(sslHandle);
    request.clear();
    // npos means the end of the head has not been seen yet, so the body length is still unknown.
    std::size_t need = std::string::npos;
    char buffer[4096];
    for (;;) {
        if (need == std::string::npos) {
            const std::size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                const std::size_t at = request.find("Content-Length: ");
                // The match must lie before the blank line, so body text is not taken for a
                // header; 16 is the length of "Content-Length: ". If the blank line starts at
                // offset 40 and the length is 5, need becomes 40 + 4 + 5 = 49.
                if (at != std::string::npos && at < end) length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
                need = end + 4 + length;
            }
        }
        if (need != std::string::npos && request.size() >= need) return true;
        // Bytes that OpenSSL has already decrypted no longer show up in poll, so they are read
        // first; waiting on the socket could stall with the rest of the request in hand.
        if ((ssl == nullptr || SSL_pending(ssl) == 0) && !WaitReadable(fd)) return false;
        const int n = ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer)
                                     : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
        if (n <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(n));
    }
}

void LoopbackPeer::Serve(int fd) {
    SSL* ssl = nullptr;
    if (m_context != nullptr) {
        if (!m_handshake) {
            // Hold the connection without answering the handshake.
            char buffer[4096];
            while (WaitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
            return;
        }
        ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    std::string request;
    while (ReadRequest(fd, ssl, request)) {
        {
            // The request is recorded before the answer goes out, so a client that has its answer
            // can already find the request in requests(). The lock is released before the script
            // runs.
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(request);
        }
        const PeerAnswer answer = m_script(request);
        // Goes back to reading, which holds the connection open until the client closes it, sends
        // more or the peer stops; close is not looked at here.
        if (answer.silent) continue;
        std::size_t done = 0;
        while (done < answer.bytes.size()) {
            const int n = ssl != nullptr
                              ? SSL_write(ssl, answer.bytes.data() + done, static_cast<int>(answer.bytes.size() - done))
                              : static_cast<int>(::send(fd, answer.bytes.data() + done, answer.bytes.size() - done,
                                                        MSG_NOSIGNAL));
            // Leaves only the write loop; without close, the next ReadRequest finds out whether
            // the connection is over.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (answer.close) break;
    }
    if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

}  // namespace korva_http_test
