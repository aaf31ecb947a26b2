/*
 * Runs a TCP server on the loopback address, with one background thread that polls the sockets. A
 * client connects to obtain a session key, logs in, and then sends packs whose records are stored
 * and acknowledged. Received bytes go through read_from and handle to one handler per business,
 * and replies go through queue into a list per connection that flush writes out. Public calls
 * share this state with the thread under mutex_, and those that queue output or close connections
 * then wake its poll through a pipe. The journal records what happened, and the fault settings
 * change which replies leave and when.
 */
#include "tools/trace-service/gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/trace-service/session_crypto.h"

namespace korva::trace_service {

namespace {
constexpr std::uint16_t kPackAck = business::kAnswer + business::kPack;
constexpr std::uint16_t kConnectAnswer = business::kAnswer + business::kConnect;
constexpr std::uint16_t kLoginAnswer = business::kAnswer + business::kLogin;

std::uint32_t now_seconds() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The listening socket needs this because accept_all calls accept4 until it fails; a blocking
// socket would stop the whole loop there.
bool set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A service id of 0 or an empty security code in the account matches whatever the client sent. The
// service key has no such wildcard.
bool account_matches(const Account& a, const LoginRequest& r) {
  return a.service_key == r.service_key && (a.service_id == 0 || a.service_id == r.service_id) &&
         (a.security_code.empty() || a.security_code == r.security_code);
}
}  // namespace

// The characters themselves are the bytes, not the hexadecimal values they spell, which gives the
// 16 bytes that start demands rather than 8.
Bytes default_iv() {
  const std::string text = "0102030405060708";
  return Bytes(text.begin(), text.end());
}

// State of one client, owned by connections_ and used with mutex_ held.
struct Gateway::Connection {
  std::uint64_t id = 0;
  int fd = -1;
  std::string peer;
  FrameReader reader;
  Bytes session_key;                  // empty until a connect is answered with a key
  std::optional<LoginRequest> login;  // set by an accepted login
  struct Chunk {
    Bytes bytes;
    // flush does not write the chunk before this time; the second half of a split frame gets a
    // later one.
    Clock::time_point not_before;
  };
  std::deque<Chunk> out;
  // Bytes of the front chunk already sent, so that a partial write resumes where it stopped.
  std::size_t out_offset = 0;
  Bytes coalesced;  // frames gathered for one write
  int coalesced_frames = 0;
  // Marks the connection as finished while its descriptor stays open; run closes the descriptor
  // and erases the entry on a later pass.
  bool closed = false;
  std::string name() const { return "conn " + std::to_string(id); }
};

// Returns a running gateway, or null with the reason in error. The thread starts last, once each
// step that can fail has succeeded.
std::unique_ptr<Gateway> Gateway::start(GatewayConfig config, std::string& error) {
  if (config.iv.size() != 16) {
    error = "the IV must be 16 bytes";
    return nullptr;
  }
  auto store = PointStore::open(config.db_path, error);
  if (!store) return nullptr;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(config.port);
  socklen_t len = sizeof addr;
  // getsockname overwrites addr with the bound address, so a configured port of 0 ends up in port_
  // as the port the system picked.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || !set_nonblocking(fd)) {
    error =
        "cannot listen on 127.0.0.1:" + std::to_string(config.port) + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<Gateway> g(
      new Gateway(std::move(config), std::move(store), fd, wake[0], wake[1], ntohs(addr.sin_port)));
  // No other thread exists yet, so this log call needs no lock.
  g->log("listening on 127.0.0.1:" + std::to_string(g->port_) +
         (g->config_.accounts.empty()
              ? ", accepting any service key"
              : ", " + std::to_string(g->config_.accounts.size()) + " service keys"));
  g->thread_ = std::thread([gw = g.get()] { gw->run(); });
  return g;
}

Gateway::Gateway(GatewayConfig config, std::unique_ptr<PointStore> store, int listen_fd,
                 int wake_read, int wake_write, std::uint16_t port)
    : config_(std::move(config)),
      store_(std::move(store)),
      listen_fd_(listen_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      port_(port) {}

// stop joins the thread first, so these descriptors are not closed while poll still uses them.
Gateway::~Gateway() {
  stop();
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

// The first lock must be released before the join, because run takes mutex_ to see stopping_. A
// repeated call finds the flag set and returns.
void Gateway::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  // The loop that normally closes client descriptors has ended, so the remaining ones are closed
  // here.
  for (auto& [id, c] : connections_) ::close(c->fd);
  connections_.clear();
  log("stopped");
}

// Makes a blocked poll return, so that run looks at the shared state again without waiting for
// network traffic.
void Gateway::wake() {
  const char b = 1;
  // A full pipe already holds a wake-up; nothing more is needed.
  [[maybe_unused]] auto n = ::write(wake_write_, &b, 1);
}

// Apart from the call in start, callers hold mutex_. The sink therefore runs under the lock: a
// slow one delays the server, and it should not call back into methods that lock.
void Gateway::log(const std::string& line) {
  journal_.log.push_back(line);
  if (config_.log_sink) config_.log_sink(line);
}

void Gateway::set_faults(const Faults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

Faults Gateway::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void Gateway::set_login_answer(const LoginAnswer& answer) {
  std::lock_guard lock(mutex_);
  config_.login_answer = answer;
}

// One-shot and not tied to a connection: the next frame longer than one byte that reaches queue,
// for whichever client, is split.
void Gateway::split_next_frame() {
  std::lock_guard lock(mutex_);
  split_next_ = true;
}

// The count applies to the whole gateway, but frames gather per connection. The first connection
// to collect that many sends them as one block and ends the mode.
void Gateway::coalesce_next_frames(int count) {
  std::lock_guard lock(mutex_);
  coalesce_count_ = count;
}

void Gateway::set_point_observer(PointObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::size_t Gateway::release_held_acks() {
  std::size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    // Acknowledgements for connections that have gone or closed are discarded, since a client that
    // comes back has a new connection id.
    for (auto& held : held_acks_) {
      auto it = connections_.find(held.connection);
      if (it == connections_.end() || it->second->closed) continue;
      queue(*it->second, std::move(held.frame));
      ++n;
    }
    held_acks_.clear();
    log("released " + std::to_string(n) + " held acknowledgements");
  }
  wake();
  return n;
}

void Gateway::close_connections() {
  {
    std::lock_guard lock(mutex_);
    // Only a request: the server thread does the closing at the start of its next pass.
    close_all_ = true;
  }
  wake();
}

// Queues the push for each logged-in client, or only for those with the named entity. All copies
// share one id, and the result is empty if no copy could be queued.
std::optional<std::uint32_t> Gateway::send_push(const Push& push, int copies) {
  std::optional<std::uint32_t> sent;
  {
    std::lock_guard lock(mutex_);
    const std::uint32_t id = push.id.value_or(next_push_id_);
    // An explicit id moves the counter past itself, so later automatic ids do not repeat it. With
    // 5 next, id 9 makes 10 next, while id 3 leaves 5.
    if (id >= next_push_id_) next_push_id_ = id + 1;
    for (auto& [cid, c] : connections_) {
      if (c->closed || !c->login ||
          (!push.entity_name.empty() && c->login->entity_name != push.entity_name)) {
        continue;
      }
      std::string error;
      auto payload =
          encode_push(push.ak.value_or(c->login->service_key), push.info_type, push.content, error);
      if (!payload) {
        log(c->name() + " push " + std::to_string(id) + " not sent: " + error);
        continue;
      }
      for (int i = 0; i < copies; ++i) {
        if (send_encrypted(*c, business::kPush, id, *payload)) {
          journal_.pushes_sent.push_back(id);
          sent = id;
        }
      }
      log(c->name() + " push " + std::to_string(id) + " type " + std::to_string(push.info_type) +
          " sent x" + std::to_string(copies));
    }
    changed_.notify_all();
  }
  wake();
  return sent;
}

std::size_t Gateway::send_unknown_business(std::uint16_t business_id) {
  std::size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& [cid, c] : connections_) {
      // A session key is enough here; unlike send_push, no login is needed.
      if (c->closed || c->session_key.empty()) continue;
      if (send_encrypted(*c, business_id, now_seconds(), Bytes{0})) ++n;
      log(c->name() + " sent unknown business " + std::to_string(business_id));
    }
  }
  wake();
  return n;
}

Journal Gateway::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

// The predicate runs with mutex_ held, so it should look only at the journal it is given. On
// timeout the result is its last answer.
bool Gateway::wait_for(const std::function<bool(const Journal&)>& done,
                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(journal_); });
}

// Each pass prepares the poll set under the lock, calls the observer and polls without it, then
// locks again to serve the events.
void Gateway::run() {
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  std::uint8_t drain[64];
  for (;;) {
    std::vector<Observation> observations;
    PointObserver observer;
    int timeout;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (close_all_) {
        close_all_ = false;
        for (auto& [id, c] : connections_) close(*c, "closed on command");
      }
      // Entries are erased only here, before polled is refilled, so the raw pointers in it stay
      // valid for the rest of the pass.
      for (auto it = connections_.begin(); it != connections_.end();) {
        if (it->second->closed) {
          ::close(it->second->fd);
          it = connections_.erase(it);
        } else {
          // Sends what other threads or the last pass queued, without waiting for a POLLOUT event
          // first.
          flush(*it->second);
          ++it;
        }
      }
      observations.swap(observations_);
      observer = observer_;
      // Handlers do not notify by themselves; this wakes wait_for callers for what the previous
      // pass added to the journal.
      changed_.notify_all();
      fds.clear();
      polled.clear();
      // The order matters: the listener is entry 0, the wake pipe is entry 1, and polled[i]
      // belongs to fds[i + 2].
      fds.push_back({listen_fd_, POLLIN, 0});
      fds.push_back({wake_read_, POLLIN, 0});
      const auto now = Clock::now();
      for (auto& [id, c] : connections_) {
        short events = POLLIN;
        if (!c->out.empty() && c->out.front().not_before <= now) events |= POLLOUT;
        fds.push_back({c->fd, events, 0});
        polled.push_back(c.get());
      }
      timeout = poll_timeout_ms();
    }
    // Working on its own copies without the lock, the observer may call the gateway's locking
    // methods. While it runs, no client is served.
    if (observer) {
      for (const auto& o : observations) observer(o.service_id, o.entity, o.record);
    }
    const int polled_count = ::poll(fds.data(), fds.size(), timeout);
    // Saved at once, since taking the lock or logging could change errno.
    const int poll_errno = errno;
    std::lock_guard lock(mutex_);
    if (polled_count < 0 && poll_errno != EINTR) {
      log(std::string("poll failed: ") + std::strerror(poll_errno) + "; no longer serving");
      changed_.notify_all();
      return;
    }
    if (stopping_) return;
    if (fds[1].revents & POLLIN) {
      // The pipe is non-blocking, so this ends when it is empty. Bytes left behind would make each
      // later poll return immediately.
      while (::read(wake_read_, drain, sizeof drain) > 0) {
      }
    }
    // New connections are not in polled; they are first polled on the next pass.
    if (fds[0].revents & POLLIN) accept_all();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Connection& c = *polled[i];
      const short ev = fds[i + 2].revents;
      if (c.closed) continue;
      // Hang-ups and errors also go to read_from, where recv tells which of the two it is and the
      // connection is closed.
      if (ev & (POLLIN | POLLHUP | POLLERR)) read_from(c);
      if (!c.closed && (ev & POLLOUT)) flush(c);
    }
  }
}

int Gateway::poll_timeout_ms() const {
  // Only delayed halves of split frames need a timer; output that is due
  // waits for POLLOUT instead, so a client that stops reading costs no CPU.
  const auto now = Clock::now();
  std::optional<Clock::time_point> due;
  for (const auto& [id, c] : connections_) {
    // Only the front chunk counts, because chunks leave in order.
    if (c->out.empty() || c->out.front().not_before <= now) continue;
    if (!due || c->out.front().not_before < *due) due = c->out.front().not_before;
  }
  // With nothing delayed, poll waits without limit for a socket or the wake pipe.
  if (!due) return -1;
  // The cast drops the fraction, so one is added: with 20.7 ms left the wait is 21 ms, and the
  // chunk is due on waking. Waiting 20 would wake too early.
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(*due - now).count() + 1);
}

void Gateway::accept_all() {
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd =
        accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    // Turns off Nagle's algorithm, which could hold back a small frame or the second half of a
    // split one until earlier data is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->id = next_connection_++;
    c->fd = fd;
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    c->peer = std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
    ++journal_.accepted;
    log(c->name() + " accepted from " + c->peer);
    connections_[c->id] = std::move(c);
  }
}

// Takes all that the socket has into the reader, then handles the complete frames. The end of the
// stream or a read error closes the connection.
void Gateway::read_from(Connection& c) {
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      journal_.bytes_in += static_cast<std::uint64_t>(n);
      c.reader.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // Frames that arrived before the close are still answered below.
    Frame f;
    std::string error;
    while (!c.closed && c.reader.next(f, error) == FrameReader::Status::kFrame) handle(c, f);
    if (!c.closed)
      close(c, n == 0 ? "closed by client" : std::string("read error: ") + std::strerror(errno));
    return;
  }
  Frame f;
  std::string error;
  // One read may bring several frames or part of one; an incomplete frame stays in the reader
  // until more bytes arrive.
  while (!c.closed) {
    auto status = c.reader.next(f, error);
    if (status == FrameReader::Status::kNeedMore) break;
    if (status == FrameReader::Status::kBad) {
      bad_frame(c, error);
      break;
    }
    handle(c, f);
  }
}

void Gateway::handle(Connection& c, const Frame& f) {
  // Recorded before dispatch, so frames that are ignored or later rejected appear in the journal
  // too.
  journal_.frames.push_back({c.id, f.heartbeat ? business::kHeartbeat : f.business_id, f.msg_no});
  if (f.heartbeat) {
    ++journal_.heartbeats;
    log(c.name() + " heartbeat");
    queue(c, heartbeat_frame());
    return;
  }
  switch (f.business_id) {
    case business::kConnect: return handle_connect(c, f);
    case business::kLogin: return handle_login(c, f);
    case business::kPack: return handle_pack(c, f);
    case business::kPushAck: return handle_push_ack(c, f);
    // An unknown business leaves the connection open, whereas a malformed payload closes it.
    default:
      log(c.name() + " business " + std::to_string(f.business_id) + " msg " +
          std::to_string(f.msg_no) + ": not served, ignored");
  }
}

void Gateway::handle_connect(Connection& c, const Frame& f) {
  std::string error;
  auto key = decode_connect(f.payload, error);
  if (!key) return bad_frame(c, error);
  // Each well-formed connect starts over: the old key and login are dropped even if the new one is
  // refused, so the client must log in again.
  c.session_key.clear();
  c.login.reset();
  std::optional<Bytes> wrapped;
  // On a refusal wrapped stays empty, which the answer reports, and the connection stays open
  // without a key.
  if (!faults_.refuse_connect) {
    auto session_key = random_bytes(kSessionKeySize);
    if (!session_key) return bad_frame(c, "no random bytes for a session key");
    // The new key is wrapped with the key the client sent, and is kept only if that worked, so
    // both sides hold the same one.
    wrapped = rsa_wrap(*key, *session_key, error);
    if (!wrapped) return bad_frame(c, error);
    c.session_key = std::move(*session_key);
  }
  journal_.connects.push_back({c.id, *key, wrapped.has_value()});
  log(c.name() + " connect msg " + std::to_string(f.msg_no) + ": " +
      (wrapped ? "session key sent" : "refused"));
  queue(c, encode_frame(kConnectAnswer, f.msg_no, encode_connect_answer(wrapped), now_seconds()));
}

// Decrypts a payload with the connection's session key. On failure it has already closed the
// connection, so handlers simply return.
std::optional<Bytes> Gateway::open_payload(Connection& c, const Frame& f, const char* what) {
  if (c.session_key.empty()) {
    bad_frame(c, std::string(what) + " before a session key");
    return std::nullopt;
  }
  auto plain = aes_decrypt(c.session_key, config_.iv, f.payload);
  if (!plain) bad_frame(c, std::string(what) + " payload does not decrypt");
  return plain;
}

void Gateway::handle_login(Connection& c, const Frame& f) {
  auto plain = open_payload(c, f, "login");
  if (!plain) return;
  std::string error;
  auto login = decode_login(*plain, error);
  if (!login) return bad_frame(c, error);
  bool accepted = !faults_.refuse_login;
  // With no accounts configured each well-formed login passes unless the fault refuses it;
  // otherwise one matching account is enough.
  if (accepted && !config_.accounts.empty()) {
    accepted = false;
    for (const auto& a : config_.accounts) accepted = accepted || account_matches(a, *login);
  }
  LoginAnswer answer = config_.login_answer;
  if (!accepted) answer.operat_result = 0;
  // Cleared first, so a refused login also cancels an earlier accepted one on the same connection.
  c.login.reset();
  if (accepted) c.login = *login;
  log(c.name() + " login service " + std::to_string(login->service_id) + " entity \"" +
      login->entity_name + "\": " + (accepted ? "accepted" : "refused"));
  // login is moved from here, so its uses above must stay ahead of this line.
  journal_.logins.push_back({c.id, std::move(*login), accepted});
  send_encrypted(c, kLoginAnswer, f.msg_no, answer.encode());
}

// Stores the records before any acknowledgement is queued, so a client that receives one knows its
// points were stored.
void Gateway::handle_pack(Connection& c, const Frame& f) {
  if (!c.login) return bad_frame(c, "pack before an accepted login");
  auto plain = open_payload(c, f, "pack");
  if (!plain) return;
  std::string error;
  auto pack = decode_pack(*plain, error);
  if (!pack) return bad_frame(c, "pack msg " + std::to_string(f.msg_no) + ": " + error);
  Journal::PackIn in{c.id, f.msg_no, std::move(*pack), 0, "sent"};
  auto stored = store_->add(c.login->service_id, c.login->entity_name, in.pack.records, f.msg_no,
                            now_seconds(), error);
  Bytes ack = encode_frame(kPackAck, f.msg_no, {}, now_seconds());
  if (!stored) {
    // Without an acknowledgement the client keeps the points and sends them again.
    in.ack = "store failed";
    log(c.name() + " pack msg " + std::to_string(f.msg_no) + ": store failed (" + error +
        "), not acknowledged");
  } else {
    // stored lists the indexes of the new records. For a pack of 10 with 3 new ones, the log says
    // 10 records and 3 new, and the observer gets 3.
    in.stored = stored->size();
    // The faults are tested in this order, so silent wins over drop_acks, and that over hold_acks.
    // The records are stored in all three cases.
    if (faults_.silent) {
      in.ack = "withheld";
    } else if (faults_.drop_acks) {
      in.ack = "dropped";
    } else if (faults_.hold_acks) {
      in.ack = "held";
      held_acks_.push_back({c.id, std::move(ack)});
    } else {
      queue(c, std::move(ack));
    }
    log(c.name() + " pack msg " + std::to_string(f.msg_no) + ": " +
        std::to_string(in.pack.records.size()) + " records, " + std::to_string(in.stored) +
        " new, ack " + in.ack);
    for (std::size_t i : *stored) {
      const LocationRecord& rec = in.pack.records[i];
      // Collected for run to deliver on its next pass outside the lock. A record's own entity name
      // takes precedence over the login's.
      observations_.push_back(
          {c.login->service_id, rec.entity_name().value_or(c.login->entity_name), rec});
    }
  }
  journal_.packs.push_back(std::move(in));
}

void Gateway::handle_push_ack(Connection& c, const Frame& f) {
  auto plain = open_payload(c, f, "push acknowledgement");
  if (!plain) return;
  // The result is a single byte; this check also keeps an empty payload from being indexed below.
  if (plain->size() != 1)
    return bad_frame(c, "push acknowledgement of " + std::to_string(plain->size()) + " bytes");
  journal_.push_acks.push_back({c.id, f.msg_no, (*plain)[0]});
  log(c.name() + " push ack " + std::to_string(f.msg_no) + " result " +
      std::to_string((*plain)[0]));
}

// Returns false if encryption fails, the result exceeds kMaxPayload, or the silent fault discards
// the frame.
bool Gateway::send_encrypted(Connection& c, std::uint16_t business_id, std::uint32_t msg_no,
                             const Bytes& plain) {
  auto cipher = aes_encrypt(c.session_key, config_.iv, plain);
  if (!cipher || cipher->size() > kMaxPayload) return false;
  return queue(c, encode_frame(business_id, msg_no, *cipher, now_seconds()));
}

// Only appends to the connection's output; flush does the writing on the server thread. True means
// accepted, not sent: a frame still being gathered counts as well.
bool Gateway::queue(Connection& c, Bytes frame) {
  if (faults_.silent) return false;
  if (coalesce_count_ > 0) {
    c.coalesced.insert(c.coalesced.end(), frame.begin(), frame.end());
    // With a count of 3, the first two frames wait here and the third releases all of them as one
    // block.
    if (++c.coalesced_frames < coalesce_count_) return true;
    coalesce_count_ = 0;
    c.coalesced_frames = 0;
    frame = std::move(c.coalesced);
    c.coalesced.clear();
  }
  const auto now = Clock::now();
  if (split_next_ && frame.size() > 1) {
    split_next_ = false;
    log(c.name() + " next frame split into two writes");
    // A frame of 21 bytes becomes 10 and 11; the second part becomes due split_pause later, so the
    // client sees an incomplete frame first.
    const auto half = static_cast<std::ptrdiff_t>(frame.size() / 2);
    c.out.push_back({Bytes(frame.begin(), frame.begin() + half), now});
    c.out.push_back({Bytes(frame.begin() + half, frame.end()), now + config_.split_pause});
    return true;
  }
  c.out.push_back({std::move(frame), now});
  return true;
}

// Writes due chunks in order until the socket is full or the next chunk is not yet due.
void Gateway::flush(Connection& c) {
  const auto now = Clock::now();
  while (!c.closed && !c.out.empty() && c.out.front().not_before <= now) {
    const Bytes& chunk = c.out.front().bytes;
    // MSG_NOSIGNAL turns a write to a broken connection into an error; otherwise SIGPIPE could end
    // the process.
    ssize_t n =
        ::send(c.fd, chunk.data() + c.out_offset, chunk.size() - c.out_offset, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      close(c, std::string("write error: ") + std::strerror(errno));
      return;
    }
    c.out_offset += static_cast<std::size_t>(n);
    // If send takes 60 of 100 bytes, the offset becomes 60 and the next call sends the other 40;
    // only then is the chunk removed.
    if (c.out_offset == chunk.size()) {
      c.out.pop_front();
      c.out_offset = 0;
    }
  }
}

// Sends the client no reply; the reason goes to the journal and the log. Callers must stop using
// the frame and return.
void Gateway::bad_frame(Connection& c, const std::string& reason) {
  journal_.bad_frames.push_back({c.id, reason});
  close(c, "bad frame: " + reason);
}

// The check makes repeated calls harmless, so a connection is counted as closed once. The
// descriptor stays open until run erases the entry, so its number cannot be reused while polled
// still refers to it.
void Gateway::close(Connection& c, const std::string& why) {
  if (c.closed) return;
  c.closed = true;
  ::shutdown(c.fd, SHUT_RDWR);
  ++journal_.closed;
  log(c.name() + " " + why + "; closed");
}

}  // namespace korva::trace_service
