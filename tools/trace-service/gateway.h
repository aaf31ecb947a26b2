// A trace gateway on loopback, for tests and the demo: it accepts the SDK's
// TCP sessions, answers connect, login, heartbeat and pack frames, stores the
// uploaded points, sends pushes on demand and misbehaves on command. Tests
// start it in-process on 127.0.0.1 port 0; the `trace-service` program wraps it.
// It records everything it receives and logs one line per exchange, never a
// service key, security code or session key. A malformed frame closes that
// connection with a log line; nothing a client sends can crash it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/trace-service/messages.h"
#include "tools/trace-service/point_store.h"
#include "tools/trace-service/wire.h"

namespace korva::trace_service {

// The project's default fixed IV (docs/security.md): the ASCII bytes
// "0102030405060708".
Bytes default_iv();

// A service key the gateway accepts; a zero service id or an empty security
// code accepts any value of that field.
struct Account {
  std::string service_key;
  std::int64_t service_id = 0;
  std::string security_code;
};

struct GatewayConfig {
  std::string db_path;     // the point store; created when missing
  std::uint16_t port = 0;  // 0 picks a free port
  // With no accounts every login is accepted (an open test gateway).
  std::vector<Account> accounts;
  // What an accepted login is answered with; a refused one gets result 0.
  LoginAnswer login_answer;
  Bytes iv = default_iv();
  // Receives each log line; the journal keeps them too.
  std::function<void(const std::string&)> log_sink;
  // Pause between the two halves of a split frame, so they arrive as two reads.
  std::chrono::milliseconds split_pause{50};
};

// Standing faults; each holds until it is cleared.
struct Faults {
  bool refuse_connect = false;  // connect answered with result 0
  bool refuse_login = false;    // every login answered with result 0
  bool hold_acks = false;       // pack acknowledgements kept until release_held_acks()
  bool drop_acks = false;       // pack acknowledgements never sent
  bool silent = false;          // nothing at all is sent
};

struct Push {
  std::string entity_name;          // logged-in entity to push to; empty: every logged-in session
  std::optional<std::uint32_t> id;  // the push's message number; default: the next free one
  std::uint8_t info_type = 1;
  std::string content;            // e.g. FenceAlarm::to_json()
  std::optional<std::string> ak;  // default: the session's own service key
};

// What the gateway has seen, for assertions.
struct Journal {
  struct FrameIn {
    std::uint64_t connection;
    std::uint16_t business_id;  // 1 for a heartbeat
    std::uint32_t msg_no;
  };
  struct Connect {
    std::uint64_t connection;
    Bytes public_key;
    bool accepted;
  };
  struct Login {
    std::uint64_t connection;
    LoginRequest request;
    bool accepted;
  };
  struct PackIn {
    std::uint64_t connection;
    std::uint32_t msg_no;
    Pack pack;
    std::size_t stored;  // new points; repeats of earlier packs are not stored twice
    std::string ack;     // "sent", "held", "dropped", "withheld" (silent) or "store failed"
  };
  struct PushAck {
    std::uint64_t connection;
    std::uint32_t push_id;
    std::uint8_t result;
  };
  struct BadFrame {
    std::uint64_t connection;
    std::string reason;
  };
  std::uint64_t accepted = 0;
  std::uint64_t closed = 0;
  std::uint64_t bytes_in = 0;
  std::vector<FrameIn> frames;
  std::vector<Connect> connects;
  std::vector<Login> logins;
  std::uint64_t heartbeats = 0;
  std::vector<PackIn> packs;
  std::vector<std::uint32_t> pushes_sent;  // one entry per push frame written
  std::vector<PushAck> push_acks;
  std::vector<BadFrame> bad_frames;
  std::vector<std::string> log;
};

class Gateway {
 public:
  using PointObserver = std::function<void(std::int64_t service_id, const std::string& entity,
                                           const LocationRecord&)>;

  // Opens the store, listens on 127.0.0.1 and starts serving; nullptr with
  // `error` set when the store or the port cannot be used.
  static std::unique_ptr<Gateway> start(GatewayConfig config, std::string& error);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Stops serving and closes every connection; harmless twice.
  void stop();
  std::uint16_t port() const { return port_; }
  PointStore& store() { return *store_; }

  void set_faults(const Faults& faults);
  Faults faults() const;
  void set_login_answer(const LoginAnswer& answer);
  // The next frame the gateway sends goes out in two writes.
  void split_next_frame();
  // The next `count` frames sent on one connection go out in one write.
  void coalesce_next_frames(int count);
  // Sends the acknowledgements kept while hold_acks was set; answers how many.
  std::size_t release_held_acks();
  // Closes every open connection, as a gateway restart would.
  void close_connections();
  // Sends `push` `copies` times to each matching logged-in session; answers the
  // push id, or nullopt when no session matched.
  std::optional<std::uint32_t> send_push(const Push& push, int copies = 1);
  // Sends an encrypted frame with a business id the protocol does not know to
  // every session that has a session key; answers how many got it.
  std::size_t send_unknown_business(std::uint16_t business_id);

  // Called on the gateway's thread, outside its lock, for every newly stored point.
  void set_point_observer(PointObserver observer);

  Journal journal() const;
  // Waits until `done` holds for the journal or `timeout` passes.
  bool wait_for(const std::function<bool(const Journal&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  struct Connection;
  struct Observation {
    std::int64_t service_id;
    std::string entity;
    LocationRecord record;
  };
  using Clock = std::chrono::steady_clock;

  Gateway(GatewayConfig config, std::unique_ptr<PointStore> store, int listen_fd, int wake_read,
          int wake_write, std::uint16_t port);
  void run();
  void wake();
  void accept_all();
  void read_from(Connection& c);
  void handle(Connection& c, const Frame& f);
  void handle_connect(Connection& c, const Frame& f);
  void handle_login(Connection& c, const Frame& f);
  void handle_pack(Connection& c, const Frame& f);
  void handle_push_ack(Connection& c, const Frame& f);
  std::optional<Bytes> open_payload(Connection& c, const Frame& f, const char* what);
  bool send_encrypted(Connection& c, std::uint16_t business_id, std::uint32_t msg_no,
                      const Bytes& plain);
  // Queues a frame for writing, applying the split and coalesce faults;
  // false when the gateway is silent.
  bool queue(Connection& c, Bytes frame);
  void flush(Connection& c);
  void bad_frame(Connection& c, const std::string& reason);
  void close(Connection& c, const std::string& why);
  int poll_timeout_ms() const;
  void log(const std::string& line);

  GatewayConfig config_;
  std::unique_ptr<PointStore> store_;
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::uint16_t port_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Faults faults_;
  bool split_next_ = false;
  int coalesce_count_ = 0;
  std::uint64_t next_connection_ = 1;
  std::uint32_t next_push_id_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  struct HeldAck {
    std::uint64_t connection;
    Bytes frame;
  };
  std::vector<HeldAck> held_acks_;
  bool close_all_ = false;
  bool stopping_ = false;
  Journal journal_;
  PointObserver observer_;
  std::vector<Observation> observations_;
  std::thread thread_;
};

}  // namespace korva::trace_service
