// A small scripted HTTP/HTTPS server on 127.0.0.1 for the connection tests:
// it accepts one connection at a time, reads each request (head and
// Content-Length body), records its bytes and answers what the script says.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace korva_http_test {

struct PeerAnswer {
    std::string bytes;       // written as they are
    bool close = false;      // close the connection after writing
    bool silent = false;     // write nothing and keep the connection open
};

class LoopbackPeer {
public:
    using Script = std::function<PeerAnswer(const std::string& request)>;

    // TLS when certFile is not empty. `handshake` false accepts TCP only and
    // never answers the TLS handshake.
    explicit LoopbackPeer(Script script, const std::string& certFile = "", const std::string& keyFile = "",
                          bool handshake = true);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }
    std::vector<std::string> requests();

private:
    void Run();
    void Serve(int fd);
    // Reads one request; false at the end of the connection or on stop.
    bool ReadRequest(int fd, void* ssl, std::string& request);
    bool WaitReadable(int fd);

    Script m_script;
    SSL_CTX* m_context = nullptr;
    bool m_handshake = true;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int UnusedPort();

}  // namespace korva_http_test
