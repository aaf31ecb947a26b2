/*
 * Runs a scripted HTTP server on loopback: one thread accepts connections and hands each to a
 * thread of its own, which reads requests, picks a route, writes the rendered answer and records
 * it all in a journal. Parsing, body lengths and rendering come from wire.h; this code owns
 * sockets, TLS, threads and timing. One mutex guards routes, journal, connection list and the stop
 * flag, and one condition variable announces changes to both paused answers and waiting tests.
 * Stopping sets the flag first, then wakes the threads, then joins them without the lock, since
 * they need it to finish.
 */
#include "tools/http-peer/http_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/http-peer/wire.h"
#include "tools/test-tls/test_authority.h"

namespace korva::http_peer {

// One accepted socket and the thread serving it. Only that thread touches `ssl` and `server_name`
// once serving begins, while other threads may read `fd` under the peer's lock to shut it down.
// `finished` becomes true as the thread's last act, so a join after it hardly waits.
struct Peer::Connection {
  std::uint64_t id = 0;
  int fd = -1;  // closed (and -1) only under the peer's lock, by the connection's own thread
  SSL* ssl = nullptr;
  std::string server_name;
  std::thread thread;
  std::atomic<bool> finished{false};

  // Appends what arrives; false when the client closed or the read failed.
  bool read_some(std::string& into) {
    char buffer[16384];
    for (;;) {
      const int n = ssl ? SSL_read(ssl, buffer, sizeof buffer)
                        : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0));
      if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      // Only a plain socket reports through errno here; a result of 0 is the client's orderly
      // close and also ends the read.
      if (n < 0 && !ssl && errno == EINTR) continue;
      return false;
    }
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      int n;
      if (ssl) {
        n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      } else {
        n = static_cast<int>(::send(fd, data.data(), data.size(), MSG_NOSIGNAL));
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      // A send may take only part of the data: if 1000 bytes are given and 600 go out, the next
      // round sends the remaining 400.
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

namespace {

std::string fresh_tls_dir(std::string& error) {
  const char* home = std::getenv("KORVA_HOME");
  std::error_code ec;
  const std::filesystem::path base =
      std::filesystem::path(home && *home ? home
                                          : std::filesystem::temp_directory_path(ec).string()) /
      "http-peer-tls";
  std::filesystem::create_directories(base, ec);
  std::string dir = (base / "XXXXXX").string();
  // mkdtemp overwrites the six X characters in `dir` itself, so the string must be writable and
  // afterwards holds the real folder name. An empty result tells make_tls_context that `error` is
  // set.
  if (ec || !::mkdtemp(dir.data())) {
    error = "cannot make a folder for the TLS files under " + base.string();
    return {};
  }
  return dir;
}

SSL_CTX* make_tls_context(const PeerConfig& config, std::string& ca_file, std::string& error) {
  std::string dir = config.tls_dir.empty() ? fresh_tls_dir(error) : config.tls_dir;
  if (dir.empty()) return nullptr;
  test_tls::TestAuthority trusted;
  if (!test_tls::make_test_authority(dir, trusted, error)) return nullptr;
  // The trusted authority is what clients are given whatever certificate is served. With
  // `untrusted` the server's chain therefore leads to a different authority and verification
  // fails; with `other_host` the chain holds but the name does not match.
  ca_file = trusted.ca_file;
  std::string cert = trusted.cert_file;
  std::string key = trusted.key_file;
  if (config.certificate == Certificate::other_host) {
    cert = trusted.other_host_cert_file;
    key = trusted.other_host_key_file;
  } else if (config.certificate == Certificate::untrusted) {
    test_tls::TestAuthority stranger;
    if (!test_tls::make_test_authority(dir + "/untrusted", stranger, error)) return nullptr;
    cert = stranger.cert_file;
    key = stranger.key_file;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    error = "cannot set up TLS with " + cert;
    // SSL_CTX_free accepts null, so this also covers a context that could not be created.
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// The answer's body split into writes: each cut of `a`, and the tail.
std::vector<std::string_view> body_writes(const Answer& a) {
  // These are views into `a`, not copies, so the answer must outlive the returned list.
  std::vector<std::string_view> writes(a.pieces.begin(), a.pieces.end());
  if (!a.tail.empty()) writes.push_back(a.tail);
  return writes;
}

// Closing a socket with unread bytes in it resets the connection, and a
// client may then lose the answer it was about to read (say, a 431 to a head
// it is still sending). So the peer says it is done, then reads until the
// client closes too, for a moment at most.
void linger(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buffer[16384];
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    // The time left is worked out anew each round, so a client that keeps sending small amounts
    // cannot stretch the wait past the 500 ms deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return;
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace

// Acquires the TLS context, the listening socket and the wake pipe in that order, so each failure
// has only the earlier ones to release. With port 0 the system chooses, and getsockname writes the
// chosen port back into `address`.
std::unique_ptr<Peer> Peer::start(PeerConfig config, std::string& error) {
  std::string ca_file;
  SSL_CTX* tls = nullptr;
  if (config.tls) {
    tls = make_tls_context(config, ca_file, error);
    if (!tls) return nullptr;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int wake[2] = {-1, -1};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(config.port);
  const int one = 1;
  socklen_t length = sizeof address;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    // The message is built before the cleanup below, because close may change errno.
    error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(tls);
    return nullptr;
  }
  std::unique_ptr<Peer> peer(
      new Peer(std::move(config), fd, wake[0], wake[1], ntohs(address.sin_port)));
  peer->ca_file_ = ca_file;
  peer->tls_ = tls;
  // The thread starts last: it and the connection threads read `tls_` without the lock, so that
  // field must be set before they exist.
  peer->accept_thread_ = std::thread([p = peer.get()] { p->accept_loop(); });
  return peer;
}

Peer::Peer(PeerConfig config, int listen_fd, int wake_read, int wake_write, std::uint16_t port)
    : config_(std::move(config)),
      listen_fd_(listen_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      port_(port) {}

Peer::~Peer() {
  // Must come first, as the threads it joins still use the wake pipe and the TLS context.
  stop();
  ::close(wake_read_);
  ::close(wake_write_);
  SSL_CTX_free(tls_);
}

void Peer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Set under the same lock that accept_loop holds when it adds a connection. Each connection is
    // thus either already in the list and shut down here, or refused by accept_loop when it sees
    // the flag.
    stopping_ = true;
    for (auto& c : connections_) {
      // Shutdown wakes a thread blocked in a read or write but leaves the descriptor open; its own
      // thread closes it.
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  changed_.notify_all();
  const char byte = 1;
  // accept_loop polls with no timeout, so this byte is what wakes it when no client connects. It
  // is never read, so the pipe stays readable and the wake-up cannot be missed.
  while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  ::close(listen_fd_);
  // No connection is added once the accept thread has ended.
  for (auto& c : connections_) {
    // Joined without the lock, because serve takes it to count the close and to close its socket.
    if (c->thread.joinable()) c->thread.join();
  }
  std::lock_guard lock(mutex_);
  connections_.clear();
}

std::string Peer::url(std::string_view path, std::string_view host) const {
  return std::string(config_.tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_) + std::string(path);
}

void Peer::set_route(const std::string& path, Route route) { set_routes(path, {std::move(route)}); }

void Peer::set_routes(const std::string& path, std::vector<Route> routes) {
  std::lock_guard lock(mutex_);
  if (routes.empty()) {
    routes_.erase(path);
  } else {
    routes_[path] = std::move(routes);
  }
  // New routes start again from the first one, even if the path was requested before.
  route_uses_[path] = 0;
}

void Peer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  // Held by shared pointer so that route_for can copy it and call it unlocked; a handler replaced
  // in the meantime lives until its last running call returns.
  handler_ = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}

void Peer::set_connection_pause(Pause pause) {
  std::lock_guard lock(mutex_);
  connection_pause_ = pause;
}

void Peer::release() {
  {
    std::lock_guard lock(mutex_);
    // A counter rather than a flag: each held pause waits for a change from the value it saw on
    // entry, so one release frees all current holders and none that begin later.
    ++releases_;
  }
  changed_.notify_all();
}

void Peer::close_connections() {
  std::lock_guard lock(mutex_);
  for (auto& c : connections_) {
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
}

Journal Peer::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

bool Peer::wait_for(const std::function<bool(const Journal&)>& done,
                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // `done` runs with the mutex held, again after each notification. It must look only at the
  // journal passed to it; calling journal() from inside would deadlock.
  return changed_.wait_for(lock, timeout, [&] { return done(journal_); });
}

void Peer::log(const std::string& line) {
  if (config_.log_sink) config_.log_sink(line);
}

// Moves finished connections out under the lock and joins them after letting it go, so other
// threads are not held up by a join. The caller must not hold the lock.
void Peer::reap_finished() {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) c->thread.join();
}

void Peer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    // An interrupted poll leaves both `revents` at the zero set above, so the round falls through
    // to the stop check and polls again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Done before the limit is checked, since a finished connection counts towards it until
    // removed from the list.
    reap_finished();
    std::lock_guard lock(mutex_);
    ++journal_.accepted;
    // The stop flag is checked again because stop() may have run since the check above. With a
    // limit of 64, a 65th client is counted as accepted, then closed and counted as closed at
    // once.
    if (stopping_ || connections_.size() >= config_.max_connections) {
      ::close(fd);
      ++journal_.closed;
      changed_.notify_all();
      log("connection refused: " + std::to_string(connections_.size()) + " open already");
      continue;
    }
    // Cuts go out as written, not held back to be merged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->id = next_connection_++;
    c->fd = fd;
    Connection* raw = c.get();
    connections_.push_back(std::move(c));
    // Started with the lock held, so `thread` is assigned before stop() can find this connection
    // and try to join it. `raw` stays valid because the list owns the object through a pointer.
    raw->thread = std::thread([this, raw] { serve(*raw); });
    changed_.notify_all();
  }
}

// Takes a connection through its whole life: the optional pause, the TLS handshake, requests until
// serve_one returns false, then an orderly close. A failed handshake or a stop during the pause
// skips the requests but still goes through the same cleanup.
void Peer::serve(Connection& c) {
  // A client gone while TLS writes would raise SIGPIPE: keep it pending on
  // this thread, so the write fails with EPIPE instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  Pause first;
  {
    std::lock_guard lock(mutex_);
    first = connection_pause_;
  }
  bool ready = pause(first);
  if (ready && tls_) {
    c.ssl = SSL_new(tls_);
    if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1 || SSL_accept(c.ssl) != 1) {
      char reason[256] = "no TLS session";
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      ERR_clear_error();
      log("connection " + std::to_string(c.id) + ": TLS handshake failed: " + reason);
      std::lock_guard lock(mutex_);
      ++journal_.tls_failures;
      ready = false;
    } else if (const char* name = SSL_get_servername(c.ssl, TLSEXT_NAMETYPE_host_name)) {
      c.server_name = name;
    }
  }
  if (ready) {
    std::string buffer;
    // `buffer` outlives each request, so bytes of a following request that arrived early are kept
    // for the next round.
    for (std::size_t sequence = 0; serve_one(c, buffer, sequence); ++sequence) {
    }
    if (c.ssl) SSL_shutdown(c.ssl);
  }
  SSL_free(c.ssl);
  c.ssl = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Counted before the linger, so a test waiting for the close need not sit through up to half a
    // second of draining.
    ++journal_.closed;
  }
  changed_.notify_all();
  linger(c.fd);
  std::lock_guard lock(mutex_);
  ::close(c.fd);
  // Closing and resetting `fd` under one lock keeps stop() and close_connections() from shutting
  // down a descriptor number the system has already given to something else.
  c.fd = -1;
  c.finished = true;
}

// Reads one request, answers it, and returns whether the connection may carry another. The request
// enters the journal before any of its answer is sent, so a test can see it while the answer is
// still held at a pause.
bool Peer::serve_one(Connection& c, std::string& buffer, std::size_t sequence) {
  const auto refuse = [&](int status, const std::string& why) {
    log("connection " + std::to_string(c.id) + ": " + why);
    {
      std::lock_guard lock(mutex_);
      journal_.bad_requests.push_back(why);
    }
    changed_.notify_all();
    Request none;
    Route answer = text(why + "\n", status);
    answer.close = true;
    const Answer a = render(answer, none);
    c.write_all(a.head + a.pieces.front());
    return false;
  };
  const auto ended_inside = [&](const char* where) {
    // An empty buffer while waiting for a head means the client closed between requests, which is
    // no error. In the body case the head has already been taken out of the buffer, so even an
    // empty one means a request was cut short.
    if (!buffer.empty() || std::string_view(where) == "body") {
      std::lock_guard lock(mutex_);
      journal_.bad_requests.push_back(std::string("the connection ended inside a request ") +
                                      where);
    }
    changed_.notify_all();
    return false;
  };

  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes) return refuse(431, "the request head is too large");
    if (!c.read_some(buffer)) return ended_inside("head");
  }
  // The loop above checks the size only while the blank line is missing; a last read can bring
  // both the blank line and too many bytes, which is caught here.
  if (end + 4 > kMaxHeadBytes) return refuse(431, "the request head is too large");
  Request request;
  request.connection = c.id;
  request.sequence = sequence;
  request.server_name = c.server_name;
  request.time = Clock::now();
  request.head = buffer.substr(0, end + 4);
  buffer.erase(0, end + 4);
  std::string why;
  if (!parse_request_head(request.head, request, why)) return refuse(400, why);
  int refusal = 400;
  const auto length = request_body_length(request, refusal, why);
  if (!length) return refuse(refusal, why);
  const auto expect = request.header("Expect");
  // The interim answer is sent only if part of the body is still to come; a client that has
  // already sent it all is not waiting for permission.
  if (*length > buffer.size() && expect && *expect == "100-continue" &&
      !c.write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
    return false;
  }
  while (buffer.size() < *length) {
    if (!c.read_some(buffer)) return ended_inside("body");
  }
  request.body = buffer.substr(0, *length);
  // Only the body's own bytes go: with a length of 10 and 15 bytes buffered, 5 stay as the start
  // of the next request.
  buffer.erase(0, *length);

  const Route route = route_for(request);
  const Answer answer = render(route, request);
  request.status = answer.status;
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    // An index is kept because other connections may append meanwhile and move the vector's
    // elements; the journal only grows, so the index stays right.
    index = journal_.requests.size();
    journal_.requests.push_back(request);
  }
  changed_.notify_all();
  log("connection " + std::to_string(c.id) + ": " + request.method + " " + request.target + " -> " +
      std::to_string(answer.status));

  if (!pause(route.before_head)) return false;
  if (!answer.head.empty() && !c.write_all(answer.head)) return false;
  const auto writes = body_writes(answer);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // `before_body` applies just to the first write of an answer that is not raw; the other
    // writes, the tail included, wait for `between_pieces`.
    if (!pause(i == 0 && !answer.raw ? route.before_body : route.between_pieces)) return false;
    if (!c.write_all(writes[i])) return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Reached only when every write succeeded, so an answer cut off by the client or by a stop
    // stays marked as unanswered.
    journal_.requests[index].answered = true;
  }
  changed_.notify_all();
  return !answer.close;
}

Route Peer::route_for(const Request& request) {
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard lock(mutex_);
    const auto it = routes_.find(request.path);
    if (it != routes_.end()) {
      const std::size_t use = route_uses_[request.path]++;
      // With two routes, uses 0, 1 and 2 pick entries 0, 1 and 1. The subtraction cannot wrap,
      // because set_routes erases a path rather than store an empty list.
      return it->second[std::min(use, it->second.size() - 1)];
    }
    handler = handler_;
  }
  if (handler) {
    if (std::optional<Route> computed = (*handler)(request)) return std::move(*computed);
  }
  return text("no route for " + request.path + "\n", 404);
}

// Returns false when the peer is stopping, which callers take as an order to give up the
// connection. A pause of no length returns true without looking at the flag.
bool Peer::pause(const Pause& p) {
  if (p.none()) return true;
  std::unique_lock lock(mutex_);
  if (p.hold) {
    const auto generation = releases_;
    // Announced at once so that a test can wait until an answer is held and only then call
    // release(), which would have no effect if it came earlier.
    ++journal_.held;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || releases_ != generation; });
    --journal_.held;
    changed_.notify_all();
  } else {
    changed_.wait_for(lock, p.time, [&] { return stopping_; });
  }
  return !stopping_;
}

}  // namespace korva::http_peer
