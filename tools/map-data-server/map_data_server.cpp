/*
 * Answers map-data requests by resolving the request target against the dataset folder, then
 * bending the result with whatever control a test has queued for that route. One plain and one
 * optional TLS peer own the sockets, and both hand their requests to the same answer function,
 * which returns a route description for the peer to put on the wire. Controls and the journal are
 * shared between the callers' threads and the connection threads under one mutex, held just long
 * enough to take a control or append an entry. The query helpers at the top rebuild the signer's
 * canonical text, so a signature can be recomputed and compared.
 */
#include "tools/map-data-server/map_data_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/datagen/digest.h"
#include "tools/map-data-server/routes.h"

namespace korva::map_data_server {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Pairs as the signing code splits them: a name up to the first "=", its
// value up to the next "&"; trailing text without "=" is dropped.
std::vector<std::pair<std::string, std::string>> raw_pairs(std::string_view query) {
  // Splitting looks for "=" before "&", so a part without "=" joins the next name: "a=1&b&c=2"
  // gives a=1 and then a pair named "b&c" with value 2. Values stay percent-encoded.
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const std::size_t eq = query.find('=');
    if (eq == std::string_view::npos) break;
    const std::string name(query.substr(0, eq));
    query.remove_prefix(eq + 1);
    const std::size_t amp = query.find('&');
    if (amp == std::string_view::npos) {
      pairs.emplace_back(name, std::string(query));
      break;
    }
    pairs.emplace_back(name, std::string(query.substr(0, amp)));
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

// The byte range a "Range: bytes=a-b" (or "a-") header asks of a body of
// `size` bytes; none without one, or for one that starts past the end.
std::optional<std::pair<std::size_t, std::size_t>> range_of(
    const std::optional<std::string>& header, std::size_t size) {
  // An empty body has no last byte, and `size - 1` below would wrap around.
  if (!header || header->rfind("bytes=", 0) != 0 || size == 0) return std::nullopt;
  const std::string spec = header->substr(6);
  const std::size_t dash = spec.find('-');
  // The suffix form "bytes=-500" has its dash first and is treated as no range.
  if (dash == 0 || dash == std::string::npos) return std::nullopt;
  const std::size_t first = std::strtoull(spec.c_str(), nullptr, 10);
  // `last` is inclusive and clamped to the body: for 100 bytes, both "90-" and "90-200" give 90 to
  // 99, while "100-" starts past the end and gives none.
  std::size_t last = size - 1;
  if (dash + 1 < spec.size())
    last = std::min<std::size_t>(last, std::strtoull(spec.c_str() + dash + 1, nullptr, 10));
  if (first > last) return std::nullopt;
  return std::make_pair(first, last);
}

}  // namespace

std::string canonical_query(std::string_view query) {
  auto pairs = raw_pairs(query);
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                             [](const auto& p) { return p.first.rfind("rg_", 0) == 0; }),
              pairs.end());
  // The signer's exchange sort, so that equal names end in the same order.
  for (std::size_t i = 0; i + 1 < pairs.size(); ++i) {
    // This sort is not stable, and the order it leaves equal names in is part of the signed text:
    // b=1, b=2, a=3 becomes a=3, b=2, b=1, because swapping a to the front sends b=1 to the back.
    // std::stable_sort would give another signature.
    for (std::size_t j = i + 1; j < pairs.size(); ++j) {
      if (pairs[j].first < pairs[i].first) std::swap(pairs[i], pairs[j]);
    }
  }
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

// The salt follows the canonical text directly, with no separator. Parameter order in the query
// does not matter as long as names differ, and "rg_" parameters do not affect the result.
std::string sign_query(std::string_view query, std::string_view salt) {
  const std::string text = canonical_query(query) + std::string(salt);
  return datagen::md5_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Verdict check_signature(std::string_view query, std::string_view salt) {
  // The search runs from the end, and everything after the match is taken as the signature. A
  // parameter placed after "sign" therefore becomes part of it and the verdict is wrong.
  const std::size_t at = query.rfind("&sign=");
  if (at == std::string_view::npos)
    return query.rfind("sign=", 0) == 0 ? Verdict::wrong : Verdict::not_signed;
  // 6 is the length of "&sign=". The text before it is signed again and compared exactly, so
  // upper-case hexadecimal digits do not match.
  const std::string_view given = query.substr(at + 6);
  return given == sign_query(query.substr(0, at), salt) ? Verdict::good : Verdict::wrong;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Both digits must lie inside the text. A cut or malformed escape such as "%4" or "%zz" is
    // copied through unchanged.
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 &&
        hex(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The result is not scanned again, so "%2541"
      // decodes to "%41".
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Plain char may be signed; a negative value would be undefined for std::isalnum and would
    // index outside kHex. Byte 0xE4 becomes "%E4".
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

MapDataServer::MapDataServer(ServerConfig config) : config_(std::move(config)) {}

MapDataServer::~MapDataServer() { stop(); }

// Starts the plain peer first, then the TLS one, and returns null with `error` from the peer that
// failed. It is all or nothing: if TLS fails, the plain listener is stopped too.
std::unique_ptr<MapDataServer> MapDataServer::start(ServerConfig config, std::string& error) {
  std::unique_ptr<MapDataServer> server(new MapDataServer(std::move(config)));
  http_peer::PeerConfig plain;
  plain.port = server->config_.port;
  plain.log_sink = server->config_.log_sink;
  server->plain_ = http_peer::Peer::start(plain, error);
  if (!server->plain_) return nullptr;
  // This tests whether a port was given, not its value, so a TLS port of 0 still opens a listener.
  if (server->config_.tls_port) {
    http_peer::PeerConfig secure = plain;
    secure.tls = true;
    secure.port = *server->config_.tls_port;
    secure.tls_dir = server->config_.tls_dir;
    server->secure_ = http_peer::Peer::start(secure, error);
    if (!server->secure_) {
      server->plain_->stop();
      return nullptr;
    }
  }
  // The handlers keep a bare pointer to the server. It stays valid because the object lives on the
  // heap, cannot be copied or moved, and stops both peers in its destructor before its members go.
  MapDataServer* self = server.get();
  server->plain_->set_handler([self](const http_peer::Request& r) {
    return self->answer(r.target, false, r.header("Range"));
  });
  if (server->secure_) {
    server->secure_->set_handler([self](const http_peer::Request& r) {
      return self->answer(r.target, true, r.header("Range"));
    });
  }
  return server;
}

// The null checks matter when start() fails early: the half-built server is destroyed with one or
// both peers unset.
void MapDataServer::stop() {
  if (plain_) plain_->stop();
  if (secure_) secure_->stop();
}

std::uint16_t MapDataServer::port() const { return plain_->port(); }
std::uint16_t MapDataServer::tls_port() const { return secure_ ? secure_->port() : 0; }

// Returns a reference, so the case without HTTPS needs a string that outlives the call.
const std::string& MapDataServer::ca_file() const {
  static const std::string none;
  return secure_ ? secure_->ca_file() : none;
}

std::string MapDataServer::base(Base base, bool tls) const {
  // Asking for TLS on a server without an HTTPS listener falls back to the plain peer, here and in
  // the other functions that take `tls`.
  const http_peer::Peer& peer = tls && secure_ ? *secure_ : *plain_;
  return peer.url(base_path(base));
}

std::string MapDataServer::proxy_prefix(bool tls) const {
  const http_peer::Peer& peer = tls && secure_ ? *secure_ : *plain_;
  return peer.url("/?qt=rg&zxproxyver=1&url=");
}

void MapDataServer::set_control(const std::string& route, Control control) {
  std::lock_guard lock(mutex_);
  // Replaces whatever was queued for the route. The false flag makes answer() drop the entry after
  // one use.
  controls_[route] = {{std::move(control)}, false};
}

void MapDataServer::set_controls(const std::string& route, std::vector<Control> controls) {
  std::lock_guard lock(mutex_);
  if (controls.empty()) {
    // An empty list is never stored: answer() calls front() on any queue it finds.
    controls_.erase(route);
  } else {
    controls_[route] = {std::move(controls), true};
  }
}

void MapDataServer::clear_controls(const std::string& route) {
  std::lock_guard lock(mutex_);
  controls_.erase(route);
}

void MapDataServer::release() {
  if (plain_) plain_->release();
  if (secure_) secure_->release();
}

std::vector<JournalEntry> MapDataServer::journal() const {
  // Returns a copy made under the lock, since connection threads may append meanwhile.
  std::lock_guard lock(mutex_);
  return journal_;
}

http_peer::Journal MapDataServer::peer_journal(bool tls) const {
  return (tls && secure_ ? *secure_ : *plain_).journal();
}

bool MapDataServer::wait_for(bool tls, const std::function<bool(const http_peer::Journal&)>& done,
                             std::chrono::milliseconds timeout) const {
  return (tls && secure_ ? *secure_ : *plain_).wait_for(done, timeout);
}

// Builds the resolved answer first, then applies the control, then journals the outcome. Runs on
// connection threads, possibly several at once, so work on the dataset and body is done outside
// the lock.
http_peer::Route MapDataServer::answer(const std::string& target, bool tls,
                                       const std::optional<std::string>& range) {
  const Resolved resolved = resolve(target, Dataset(config_.dataset), config_.salt);
  JournalEntry entry;
  entry.route = resolved.route;
  entry.target = target;
  entry.parameters = resolved.parameters;
  entry.verdict = resolved.verdict;
  entry.tls = tls;

  std::optional<Control> control;
  {
    // Finding and consuming the control happen under one lock, so two simultaneous requests cannot
    // both take the same one-shot control.
    std::lock_guard lock(mutex_);
    const auto it = controls_.find(resolved.route);
    if (it != controls_.end()) {
      std::vector<Control>& queue = it->second.queue;
      control = queue.front();
      // A queue of A, B, C set with set_controls serves A, B, C, C and so on, because the last is
      // kept; a single control from set_control is erased here.
      if (queue.size() > 1) {
        queue.erase(queue.begin());
      } else if (!it->second.last_stays) {
        controls_.erase(it);
      }
    }
  }

  http_peer::Route route;
  route.status = resolved.status;
  route.body = resolved.body;
  // Ranges are offered on a 200 only, so an error body is not sliced.
  route.ranges = resolved.status == 200;
  if (resolved.check_code) {
    route.check_code = resolved.check_code;
  } else if (resolved.status == 200) {
    // Without a code from the resolver, the first 16 of the 32 MD5 digits of the full body serve.
    // This is computed before a control resizes the body, so a cut or padded body keeps the code
    // of the original one.
    route.check_code = datagen::md5_hex(reinterpret_cast<const std::uint8_t*>(route.body.data()),
                                        route.body.size())
                           .substr(0, 16);
  }
  for (const auto& header : resolved.headers) route.headers.push_back(header);
  route.gzip = resolved.gzip;
  if (control) {
    const Control& c = *control;
    if (c.body_size) {
      if (route.body.size() >= *c.body_size) {
        route.body.resize(*c.body_size);
      } else {
        // The original bytes stay at the front and the pattern fills the rest: 3 bytes resized to
        // 10 keep bytes 0 to 2 and take 3 to 9 from the pattern.
        std::string padded = http_peer::pattern(*c.body_size);
        padded.replace(0, route.body.size(), route.body);
        route.body = std::move(padded);
      }
    }
    if (c.status) {
      route.status = *c.status;
      // A 204 answer carries no body. Clearing after the resize makes this win over `body_size`.
      if (*c.status == 204) route.body.clear();
    }
    if (c.ranges) route.ranges = *c.ranges;
    if (c.check_code) route.check_code = c.check_code;
    route.check_code_at = c.check_code_at;
    if (c.error_code) route.headers.emplace_back("ErrorCode", std::to_string(*c.error_code));
    if (c.data_version) route.headers.emplace_back("DataVersion", std::to_string(*c.data_version));
    if (c.hold) route.before_head = http_peer::Pause::until_released();
    if (!c.chunks.empty()) {
      route.framing = http_peer::Framing::chunked;
      route.pieces = c.chunks;
      if (c.hold_between_chunks) route.between_pieces = http_peer::Pause::until_released();
    }
    if (c.gzip) route.gzip = true;
    // A broken-off answer is written out by hand, because its Content-Length must promise more
    // than is sent. The range has to be worked out here as well, since the bytes are already fixed
    // when the peer gets them.
    if (c.close_after) {
      const std::optional<std::pair<std::size_t, std::size_t>> part =
          route.ranges ? range_of(range, route.body.size()) : std::nullopt;
      std::string raw;
      std::string body = route.body;
      if (part) {
        const auto [first, last] = *part;
        body = route.body.substr(first, last - first + 1);
        const auto code = c.check_code_at.find(static_cast<long long>(first));
        // For a 1000-byte body, "bytes=100-299" and close_after 50, the head says 100-299/1000
        // with length 200, and 50 bytes follow before the close.
        raw = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
              "-" + std::to_string(last) + "/" + std::to_string(route.body.size()) +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        // The lookup key is the range's first byte, so a resumed download can be given a different
        // code from the one it began with.
        if (code != c.check_code_at.end()) {
          raw += "CheckCode: " + code->second + "\r\n";
        } else if (route.check_code) {
          raw += "CheckCode: " + *route.check_code + "\r\n";
        }
        raw += "\r\n";
      } else {
        raw = "HTTP/1.1 " + std::to_string(route.status) +
              " OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      }
      // `close_after` is capped at the body size; a larger value sends it all and then closes.
      raw += body.substr(0, std::min(*c.close_after, body.size()));
      route.raw = raw;
      route.close = true;
      // The last byte goes after a pause, so that what came before is taken
      // in before the connection ends, as it would be on a real network.
      if (raw.size() > 1) {
        // These two cuts count bytes of the raw text, head included, and replace any chunk sizes
        // set above.
        route.pieces = {raw.size() - 1, 1};
        route.between_pieces = http_peer::Pause::lasting(std::chrono::milliseconds(50));
      }
    }
  }
  // The body is sent as all but one byte, then the last, so it needs at least two bytes; a shorter
  // one leaves this control without effect.
  if (control && control->declared_length && route.body.size() > 1) {
    route.status = 200;
    route.ranges = false;
    route.gzip = false;
    // Close-delimited framing adds no length of its own, leaving the declared one to stand. With
    // 10 body bytes and 1000 declared, 9 go out, the tenth waits for release(), and the client is
    // still 990 short.
    route.framing = http_peer::Framing::close_delimited;
    route.raw_header_lines.push_back("Content-Length: " +
                                     std::to_string(*control->declared_length));
    route.pieces = {route.body.size() - 1, 1};
    route.between_pieces = http_peer::Pause::until_released();
  }
  // Recorded after the controls, so the journal shows the status they set. Entries are appended as
  // answers are finished, so concurrent requests may appear in a different order from their
  // arrival.
  entry.status = route.status;
  {
    std::lock_guard lock(mutex_);
    journal_.push_back(std::move(entry));
  }
  return route;
}

}  // namespace korva::map_data_server
