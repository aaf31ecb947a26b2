// The map-data server: a dataset folder written by `datagen world` (or one
// made at start with --demo) served on 127.0.0.1 under the base paths the
// engine's URL builder uses, over HTTP and HTTPS at once. Requests are routed
// by path, "qt" and "action"; a proxy request ("qt=rg") is routed by its
// decoded "url". Every body follows from the URL and the dataset alone.
//
// Framing, ranges, gzip, CheckCode, pauses and the raw request record are
// the loopback peer's (tools/http-peer); this layer chooses the body and
// applies one-shot controls that tests set per route (status, headers,
// short bodies, ranges ignored, a CheckCode that changes at an offset, a
// held or broken answer). Signed forms are checked against a test salt and
// refused with 403 when the signature is wrong.
//
// Threads: start(), stop(), controls and the journal may be called from any
// thread; requests are answered on the peers' connection threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/http-peer/http_peer.h"

namespace korva::map_data_server {

// The salt signed forms are checked with unless another is configured.
inline constexpr std::string_view kTestSalt = "5f1c0de5a1754a3b9e0d2c4f6a8b0c1d";

enum class Verdict { not_signed, good, wrong };

// The canonical text of a query (no leading "?"): its name=value pairs
// without "rg_" names, sorted by name, joined by "&".
std::string canonical_query(std::string_view query);
// Lower-case hexadecimal MD5 of the canonical query followed by the salt.
std::string sign_query(std::string_view query, std::string_view salt);
// Checks the "sign" parameter, which must be the query's last, against the
// rest of the query: not_signed when there is none.
Verdict check_signature(std::string_view query, std::string_view salt);

// Percent-decoding of a query value ("+" stays as it is).
std::string percent_decode(std::string_view text);
// Percent-encoding of everything but letters, digits and "-_.~".
std::string percent_encode(std::string_view text);

// The services of the URL builder, each at its own base path.
enum class Base {
  traffic,                  // /its.php
  satellite,                // /
  heat_map,                 // /sdkws/heatmap?
  offline_search,           // /offline-search/?
  offline_search_download,  // /offline-search/?
  grid,                     // /grid_vc/
  vector_data,              // /vecdata/
  indoor,                   // /indoorinside/
  operation,                // /grid_vc/
  travel,                   // /travel_vc/
  bar,                      // /phpui2/
};

// One answer's worth of changes to a route; each applies to the next
// request of its route only.
struct Control {
  std::optional<int> status;  // e.g. 204, 404, 500; the body is kept unless `body_size` says
  std::optional<std::size_t> body_size;   // the body cut (or padded by pattern) to this many bytes
  std::optional<bool> ranges;             // Range honoured (true, the default) or ignored
  std::optional<std::string> check_code;  // "CheckCode" on the answer
  std::map<long long, std::string> check_code_at;  // another CheckCode for a range that starts here
  std::optional<int> error_code;                   // an "ErrorCode" header
  std::optional<int> data_version;                 // a "DataVersion" header
  bool hold = false;                               // the head waits until release()
  // The connection closes after this many body bytes (of the requested
  // range, answered 206, when the route honours ranges); the last of them
  // follows a 50 ms pause.
  std::optional<std::size_t> close_after;
  std::vector<std::size_t> chunks;  // chunked framing with these chunk sizes
  // With `chunks`: every chunk after the first, and the chunked end, wait
  // until release(). One chunk as large as the body makes a reply whose bytes
  // have all come but which has not ended.
  bool hold_between_chunks = false;
  bool gzip = false;
  // The head declares this Content-Length (status 200, no range); the body
  // goes out, then its last byte waits until release() and the rest never
  // comes: a reply that claims far more than it sends.
  std::optional<unsigned long long> declared_length;
};

struct JournalEntry {
  std::string route;  // e.g. "vUnit", "vFile", "rawsate"; "unknown" when nothing matched
  std::string target;
  std::vector<std::pair<std::string, std::string>>
      parameters;  // decoded, in order (inner ones for qt=rg)
  Verdict verdict = Verdict::not_signed;
  int status = 0;
  bool tls = false;
};

struct ServerConfig {
  std::string dataset;  // folder written by `datagen world`
  std::uint16_t port = 0;
  std::optional<std::uint16_t> tls_port;  // none: no HTTPS listener
  std::string tls_dir;                    // empty: a fresh folder
  std::string salt = std::string(kTestSalt);
  std::function<void(const std::string&)> log_sink;
};

class MapDataServer {
 public:
  static std::unique_ptr<MapDataServer> start(ServerConfig config, std::string& error);
  ~MapDataServer();
  MapDataServer(const MapDataServer&) = delete;
  MapDataServer& operator=(const MapDataServer&) = delete;

  // Stops both listeners and joins their threads; harmless twice.
  void stop();

  std::uint16_t port() const;
  std::uint16_t tls_port() const;  // 0 without HTTPS
  const std::string& ca_file() const;
  // The base URL of a service on this server, e.g. "https://127.0.0.1:N/vecdata/".
  std::string base(Base base, bool tls) const;
  // The proxy prefix, ending in "url=".
  std::string proxy_prefix(bool tls) const;

  void set_control(const std::string& route, Control control);
  // A control per request of the route, in turn; the last one stays for
  // every later request until the route's controls are set again or
  // cleared. Sub-ranges of one download are requests of their own.
  void set_controls(const std::string& route, std::vector<Control> controls);
  void clear_controls(const std::string& route);
  // Lets every held answer go on.
  void release();
  std::vector<JournalEntry> journal() const;
  // The peers' own record of the requests (heads as received), and a wait
  // until it satisfies `done` (false when `timeout` passed first).
  http_peer::Journal peer_journal(bool tls) const;
  bool wait_for(bool tls, const std::function<bool(const http_peer::Journal&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // The answer to one request target ("/path?query"), as served; `range` is
  // the request's "Range" header, which a broken-off answer (close_after)
  // honours itself.
  http_peer::Route answer(const std::string& target, bool tls,
                          const std::optional<std::string>& range = std::nullopt);

 private:
  explicit MapDataServer(ServerConfig config);

  ServerConfig config_;
  std::unique_ptr<http_peer::Peer> plain_;
  std::unique_ptr<http_peer::Peer> secure_;

  mutable std::mutex mutex_;
  struct Controls {
    std::vector<Control> queue;  // front first
    bool last_stays = false;
  };
  std::map<std::string, Controls> controls_;  // guarded by mutex_
  std::vector<JournalEntry> journal_;         // guarded by mutex_
};

}  // namespace korva::map_data_server
