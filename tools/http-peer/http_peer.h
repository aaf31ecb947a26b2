// A loopback HTTP/1.1 and HTTPS server for tests of HTTP clients. Tests start
// it in-process on 127.0.0.1 port 0, script an answer per path down to the
// byte (framing, chunk sizes and extensions, trailers, gzip, ranges, redirects,
// pauses, raw bytes, closing), and read back a record of every request exactly
// as it arrived. Over TLS it presents a certificate from an authority made for
// this peer alone; clients trust it through their CA-file setting, never
// through the system's trust store.
//
// It serves one thread per accepted connection and never listens beyond
// loopback. Nothing a client sends can crash it: a request it cannot read is
// answered 400 (or 431 for an oversized head) and its connection closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace korva::http_peer {

using Clock = std::chrono::steady_clock;

// A wait inside an answer: a fixed time, or held until Peer::release() (or
// Peer::stop()). Tests that run their client on a test clock hold, so nothing
// waits on real time; every pause ends at once when the peer stops.
struct Pause {
  std::chrono::milliseconds time{0};
  bool hold = false;

  static Pause lasting(std::chrono::milliseconds time) { return {time, false}; }
  static Pause until_released() { return {std::chrono::milliseconds(0), true}; }
  bool none() const { return !hold && time.count() <= 0; }
};

enum class Framing {
  content_length,   // "Content-Length" with the byte count of the body sent
  chunked,          // "Transfer-Encoding: chunked"; each cut is one chunk
  close_delimited,  // no length at all: the peer closes the connection after the body
};

// One scripted answer. The head goes out as: the status line, then the peer's
// own lines in this order: "Content-Range" (a ranged answer), "Content-Length"
// or "Transfer-Encoding: chunked" (by framing), "Content-Encoding: gzip",
// "CheckCode", "Connection: close"; then `headers` as "Name: value" in order,
// then `raw_header_lines` verbatim, then the blank line.
struct Route {
  int status = 200;
  std::string reason;        // empty: the usual phrase of the status
  bool omit_reason = false;  // status line "HTTP/1.1 200" with no reason and no second space
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> raw_header_lines;  // each without its CR LF, e.g. "Name:value"

  std::string body;  // before compression
  Framing framing = Framing::content_length;
  bool gzip = false;  // the body goes out gzip-compressed with "Content-Encoding: gzip"
  // The body (after compression and range selection) goes out in cuts of
  // these sizes, the last size repeating; empty means one cut. With chunked
  // framing every cut is a chunk.
  std::vector<std::size_t> pieces;
  std::string chunk_extension;        // after every chunk size, e.g. ";name=value"
  std::vector<std::string> trailers;  // lines after the last chunk, e.g. "X-Sum: 1"

  // Ranges: with `ranges` set, a request carrying "Range: bytes=a-b" (or
  // "a-", or "-n") is answered 206 with "Content-Range: bytes a-b/total" and
  // only those bytes; a range that starts past the end is answered 416. Unset,
  // every request gets the whole body with this route's status, Range or not.
  bool ranges = false;
  bool omit_content_range = false;  // a 206 without "Content-Range"
  // "CheckCode" on every answer; check_code_at overrides it for a ranged
  // answer by the start of its range, so one sub-range can disagree.
  std::optional<std::string> check_code;
  std::map<long long, std::string> check_code_at;
  // The total named in "Content-Range" for a range starting here, in place of
  // the body's real size.
  std::map<long long, long long> total_at;

  // "Connection: close" and the connection closed after the answer (with
  // `raw`: only the closing). A request with "Connection: close" also closes.
  bool close = false;
  Pause before_head;     // before anything of the answer is sent
  Pause before_body;     // after the head
  Pause between_pieces;  // between body cuts, and before the chunked end

  // When set, exactly these bytes are sent in place of everything above,
  // cut by `pieces` with `between_pieces` between them (before_head holds).
  std::optional<std::string> raw;
};

// A plain answer with a Content-Length body.
Route text(std::string body, int status = 200);
// A redirect to `location` (relative or absolute) with an empty body.
Route redirect(std::string location, int status = 302);
// Exactly these bytes; the connection closed afterwards when `close` is set.
Route raw(std::string bytes, bool close = false);
// `size` bytes that differ from one position to the next, so that a body put
// together in the wrong order or with a gap does not compare equal.
std::string pattern(std::size_t size);

// One request as it arrived.
struct Request {
  std::uint64_t connection = 0;  // 1 for the first accepted connection
  std::size_t sequence = 0;      // 0 for the first request on its connection
  std::string head;              // request line and header lines as received, blank line included
  std::string body;
  std::string method;
  std::string target;  // as sent: origin form ("/a?b") or absolute form
  std::string path;    // the target's path, without query; routes are chosen by it
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::string server_name;  // the name given in the TLS handshake; empty over TCP
  Clock::time_point time;   // when the head was complete
  int status = 0;           // status of the answer (0 until it is chosen)
  bool answered = false;    // the whole answer has been written

  // The first header of that name, compared ignoring case.
  std::optional<std::string> header(std::string_view name) const;
};

// What the peer has seen, for assertions.
struct Journal {
  std::uint64_t accepted = 0;      // connections accepted
  std::uint64_t closed = 0;        // connections ended (by either side)
  std::uint64_t tls_failures = 0;  // handshakes that did not complete
  std::vector<Request> requests;
  std::vector<std::string> bad_requests;  // why a request could not be read
  std::size_t held = 0;                   // answers waiting at a held pause right now

  std::size_t count(std::string_view path) const;
  std::size_t requests_on(std::uint64_t connection) const;
};

enum class Certificate {
  trusted,     // signed by the authority in ca_file()
  untrusted,   // for 127.0.0.1 and localhost, signed by another authority nobody is given
  other_host,  // signed by the trusted authority, but for "other.example" only
};

struct PeerConfig {
  bool tls = false;
  Certificate certificate = Certificate::trusted;
  // Where the TLS files go; empty: a fresh folder under $KORVA_HOME (or the
  // temporary folder) for this peer alone.
  std::string tls_dir;
  std::uint16_t port = 0;            // 0 picks a free port
  std::size_t max_connections = 64;  // more at once are closed on accept
  // Receives one line per request and per failure, on the peer's connection
  // threads, possibly several at once.
  std::function<void(const std::string&)> log_sink;
};

class Peer {
 public:
  // Listens on 127.0.0.1 and starts serving; nullptr with `error` set when
  // the port or the TLS material cannot be had.
  static std::unique_ptr<Peer> start(PeerConfig config, std::string& error);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Stops serving, ends every pause and connection and joins every thread;
  // harmless twice. The port is closed: later connections are refused.
  void stop();

  std::uint16_t port() const { return port_; }
  bool tls() const { return config_.tls; }
  // "http://127.0.0.1:port" followed by `path` (which starts with "/"),
  // https with TLS; `host` may be "localhost".
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  // The certificate of the authority clients should trust; empty without TLS.
  const std::string& ca_file() const { return ca_file_; }

  // Answers requests for `path` with `route`, or with `routes` in turn (the
  // last one repeating). Paths without a route are answered 404.
  void set_route(const std::string& path, Route route);
  void set_routes(const std::string& path, std::vector<Route> routes);
  // Answers every request that has no route of its own with what `handler`
  // computes from it; an empty answer falls through to 404. The handler runs
  // on the connection threads, possibly several at once, without the peer's
  // lock; ranges, framing, gzip, CheckCode, pauses and the journal still
  // apply to the route it returns. An empty function removes it.
  using Handler = std::function<std::optional<Route>(const Request&)>;
  void set_handler(Handler handler);

  // A pause on every connection accepted from now on, right after the
  // accept and before the TLS handshake or the first read: a server that
  // takes the connection and then says nothing (a handshake or an answer
  // that never comes).
  void set_connection_pause(Pause pause);
  // Lets every answer held at a pause go on.
  void release();
  // Closes every open connection, as a restarting server would.
  void close_connections();

  Journal journal() const;
  // Waits until `done` holds for the journal or `timeout` passes.
  bool wait_for(const std::function<bool(const Journal&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  struct Connection;
  Peer(PeerConfig config, int listen_fd, int wake_read, int wake_write, std::uint16_t port);
  void accept_loop();
  void serve(Connection& c);
  bool serve_one(Connection& c, std::string& buffer, std::size_t sequence);
  Route route_for(const Request& request);
  bool pause(const Pause& p);
  void log(const std::string& line);
  void reap_finished();

  PeerConfig config_;
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::uint16_t port_;
  std::string ca_file_;
  SSL_CTX* tls_ = nullptr;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::vector<Route>> routes_;
  std::map<std::string, std::size_t> route_uses_;
  std::shared_ptr<const Handler> handler_;
  std::uint64_t releases_ = 0;
  Pause connection_pause_;
  bool stopping_ = false;
  std::uint64_t next_connection_ = 1;
  std::list<std::unique_ptr<Connection>> connections_;
  Journal journal_;
  std::thread accept_thread_;
};

}  // namespace korva::http_peer
