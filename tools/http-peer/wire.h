// The peer's side of the HTTP/1.1 wire: reading a request head and turning a
// scripted route into the exact bytes of its answer. No sockets here, so the
// byte layout can be checked on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/http-peer/http_peer.h"

namespace korva::http_peer {

// Heads longer than this are refused (431) rather than buffered without end.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Request bodies longer than this are refused (413).
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

// Fills method, target, path, version and headers of `out` from a head that
// ends with its blank line; false with `why` set when it is not a request.
bool parse_request_head(std::string_view head, Request& out, std::string& why);

// The body length a request announces: 0 without "Content-Length", nullopt
// with `why` and the status to refuse it with for a length that is not a
// plain number (400), one that is too large (413), or a transfer coding the
// peer does not read (501).
std::optional<std::size_t> request_body_length(const Request& request, int& refusal,
                                               std::string& why);

// An answer ready for the wire: the head, then each cut (with a pause
// between them), then the tail (the chunked end, possibly empty). A raw
// answer has no head: its bytes are all cuts.
struct Answer {
  int status = 0;  // 0 for raw bytes that do not start with a status line
  bool raw = false;
  std::string head;
  std::vector<std::string> pieces;
  std::string tail;
  bool close = false;  // close the connection once it is written
};

Answer render(const Route& route, const Request& request);

// gzip member of `data`.
std::string gzip_compress(std::string_view data);

}  // namespace korva::http_peer
