/*
 * Turns request bytes into a Request, and a Route plus that Request into the bytes of an Answer,
 * without touching a socket. A head goes through parse_request_head first; request_body_length
 * then reads the parsed headers to tell how many body bytes follow or which status refuses them.
 * render picks the range, writes the head and cuts the body into pieces, with a tail for chunked
 * bodies, so that a sender can pause between them. Nothing here keeps state between calls.
 */
#include "tools/http-peer/wire.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace korva::http_peer {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equal_ignoring_case(s.substr(0, prefix.size()), prefix);
}

// Blanks, separators, control characters and non-ASCII bytes are refused, so a header with a space
// before its colon does not parse.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Takes the whole string or nothing: 12x, a leading plus or blank, the empty string and a value
// too large for T give nullopt, and so does -1 when T is unsigned.
template <typename T>
std::optional<T> decimal(std::string_view s) {
  T value{};
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The path of a target in origin form ("/a/b?q") or absolute form
// ("http://host:port/a/b?q", as a client speaking to a proxy sends it).
std::string target_path(std::string_view target) {
  // An absolute target loses its scheme and then everything before the first slash, so
  // host:8080/a?q ends as /a. With no slash after the host the path is the root.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_ignoring_case(target, scheme)) {
      target.remove_prefix(scheme.size());
      const auto slash = target.find('/');
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  return std::string(target.substr(0, target.find_first_of("?#")));
}

const char* usual_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

struct ByteRange {
  std::size_t start;
  std::size_t end;  // inclusive
};

// `whole` also stands for a Range that is malformed or not supported, so the client gets the full
// body. The ByteRange is filled in for `part` alone.
enum class RangeOutcome { whole, part, unsatisfiable };

// Reads one "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `total`
// bytes. Anything else (several ranges, other units, bad numbers) is ignored,
// as a server may ignore any Range it does not understand.
RangeOutcome select_range(std::string_view spec, std::size_t total, ByteRange& out) {
  spec = trim(spec);
  if (!starts_with_ignoring_case(spec, "bytes=")) return RangeOutcome::whole;
  spec.remove_prefix(6);
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
    return RangeOutcome::whole;
  const auto first = trim(spec.substr(0, dash));
  const auto last = trim(spec.substr(dash + 1));
  if (first.empty()) {
    const auto suffix = decimal<std::size_t>(last);
    if (!suffix) return RangeOutcome::whole;
    // An empty body must be caught here, as total - 1 below would wrap around. A suffix longer
    // than the body takes all of it: bytes=-500 of 100 bytes gives 0 to 99.
    if (*suffix == 0 || total == 0) return RangeOutcome::unsatisfiable;
    out = {total - std::min(*suffix, total), total - 1};
    return RangeOutcome::part;
  }
  const auto start = decimal<std::size_t>(first);
  // An open end becomes the largest size_t and is cut to the last byte further down, so bytes=90-
  // of 100 gives 90 to 99.
  const auto end = last.empty() ? std::optional<std::size_t>(SIZE_MAX) : decimal<std::size_t>(last);
  if (!start || !end || *end < *start) return RangeOutcome::whole;
  // Passing this test implies total > 0, so total - 1 in the next step can't wrap.
  if (*start >= total) return RangeOutcome::unsatisfiable;
  out = {*start, std::min(*end, total - 1)};
  return RangeOutcome::part;
}

// `data` cut into parts of `sizes` (the last size repeating; 0 or none: the rest).
std::vector<std::string> split(std::string_view data, const std::vector<std::size_t>& sizes) {
  std::vector<std::string> pieces;
  for (std::size_t index = 0; !data.empty(); ++index) {
    // Sizes 4 and 2 cut 9 bytes into 4, 2, 2 and 1. A size of 0 has to become the rest, or the
    // loop would never advance. Empty data gives no piece at all, which keeps a chunked answer
    // from holding a zero chunk before its real end.
    std::size_t size = sizes.empty() ? 0 : sizes[std::min(index, sizes.size() - 1)];
    if (size == 0 || size > data.size()) size = data.size();
    pieces.emplace_back(data.substr(0, size));
    data.remove_prefix(size);
  }
  return pieces;
}

std::string hex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

}  // namespace

// The first match wins when a header is repeated. An empty value is still returned as a value, so
// nullopt means the header is absent.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equal_ignoring_case(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t Journal::count(std::string_view path) const {
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                [&](const Request& r) { return r.path == path; }));
}

std::size_t Journal::requests_on(std::uint64_t connection) const {
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(),
                    [&](const Request& r) { return r.connection == connection; }));
}

// Expects the complete head with its closing blank line. On false, `why` names the reason and
// `out` may be partly filled, so it must not be used.
bool parse_request_head(std::string_view head, Request& out, std::string& why) {
  if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") {
    why = "the head does not end with a blank line";
    return false;
  }
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    why = "the request line is not method, target and version";
    return false;
  }
  const auto method = line.substr(0, sp1);
  const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty() || version.substr(0, 7) != "HTTP/1." ||
      version.size() != 8) {
    why = "the request line is not method, target and version";
    return false;
  }
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 32 || c == 127) {
      why = "the target holds a control character";
      return false;
    }
  }
  out.method = std::string(method);
  out.target = std::string(target);
  out.path = target_path(target);
  out.version = std::string(version);
  out.headers.clear();
  std::size_t pos = line_end + 2;
  // The last two bytes are the blank line itself. For GET / HTTP/1.1 without headers the head has
  // 18 bytes and pos starts at 16, so the loop does not run. Each header line ends before that
  // point, so the CRLF search can't fail.
  while (pos < head.size() - 2) {
    const auto end = head.find("\r\n", pos);
    const auto field = head.substr(pos, end - pos);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) {
      why = "a header line is not a name, a colon and a value";
      return false;
    }
    out.headers.emplace_back(std::string(field.substr(0, colon)),
                             std::string(trim(field.substr(colon + 1))));
    pos = end + 2;
  }
  return true;
}

// A value, 0 included, means that many body bytes follow; nullopt means refuse with `refusal` and
// `why`, which are set in that case only.
std::optional<std::size_t> request_body_length(const Request& request, int& refusal,
                                               std::string& why) {
  // Checked before Content-Length, because under a transfer coding that length does not measure
  // the body.
  if (request.header("Transfer-Encoding")) {
    refusal = 501;
    why = "request bodies with a transfer coding are not read";
    return std::nullopt;
  }
  const auto length = request.header("Content-Length");
  if (!length) return 0;
  const auto n = decimal<std::size_t>(*length);
  if (!n) {
    refusal = 400;
    why = "Content-Length is not a number";
    return std::nullopt;
  }
  if (*n > kMaxBodyBytes) {
    refusal = 413;
    why = "the request body is too large";
    return std::nullopt;
  }
  return n;
}

std::string gzip_compress(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Answer render(const Route& route, const Request& request) {
  Answer a;
  const auto connection = request.header("Connection");
  a.close = route.close || route.framing == Framing::close_delimited ||
            (connection && equal_ignoring_case(*connection, "close"));
  if (route.raw) {
    a.raw = true;
    // Raw bytes go out as they are, so a client's Connection: close does not count here and the
    // route alone decides.
    a.close = route.close;
    a.pieces = split(*route.raw, route.pieces);
    // The status is read back from the bytes: HTTP/1.1 200 OK gives 200. Bytes that don't start
    // with HTTP/ leave the default of Answer.
    const auto sp = route.raw->find(' ');
    if (route.raw->rfind("HTTP/", 0) == 0 && sp != std::string::npos)
      a.status = std::atoi(route.raw->c_str() + sp + 1);
    return a;
  }

  // Large bodies are served in many ranges: only a compressed body is copied.
  const std::string compressed = route.gzip ? gzip_compress(route.body) : std::string();
  // `encoded` and `selected` only refer to the route or to `compressed`, which must therefore live
  // until split() has copied the pieces.
  const std::string& encoded = route.gzip ? compressed : route.body;
  std::string_view selected = encoded;
  a.status = route.status;
  std::string content_range;
  std::optional<std::string> check_code = route.check_code;
  // Ranges count in the encoded body, so with gzip they cut the compressed bytes. A Range on a
  // route without `ranges` is ignored and the full answer goes out.
  const auto range = route.ranges ? request.header("Range") : std::nullopt;
  if (range) {
    ByteRange r{};
    switch (select_range(*range, encoded.size(), r)) {
      case RangeOutcome::whole: break;
      case RangeOutcome::unsatisfiable:
        a.status = 416;
        content_range = "bytes */" + std::to_string(encoded.size());
        selected = {};
        break;
      case RangeOutcome::part: {
        a.status = 206;
        selected = selected.substr(r.start, r.end - r.start + 1);
        const auto start = static_cast<long long>(r.start);
        // The first byte of the range is the key, so a route can claim another total for one range
        // and the true size for the others.
        const auto total = route.total_at.count(start) ? route.total_at.at(start)
                                                       : static_cast<long long>(encoded.size());
        content_range = "bytes " + std::to_string(r.start) + "-" + std::to_string(r.end) + "/" +
                        std::to_string(total);
        if (route.check_code_at.count(start)) check_code = route.check_code_at.at(start);
        break;
      }
    }
  }

  a.head = "HTTP/1.1 " + std::to_string(a.status);
  if (!route.omit_reason)
    a.head += " " + (route.reason.empty() ? std::string(usual_reason(a.status)) : route.reason);
  a.head += "\r\n";
  if (!content_range.empty() && !route.omit_content_range)
    a.head += "Content-Range: " + content_range + "\r\n";
  if (route.framing == Framing::content_length) {
    a.head += "Content-Length: " + std::to_string(selected.size()) + "\r\n";
  } else if (route.framing == Framing::chunked) {
    a.head += "Transfer-Encoding: chunked\r\n";
  }
  if (route.gzip) a.head += "Content-Encoding: gzip\r\n";
  if (check_code) a.head += "CheckCode: " + *check_code + "\r\n";
  if (a.close && route.framing != Framing::close_delimited) a.head += "Connection: close\r\n";
  for (const auto& [name, value] : route.headers) a.head += name + ": " + value + "\r\n";
  for (const auto& line : route.raw_header_lines) a.head += line + "\r\n";
  a.head += "\r\n";

  // HEAD gets the same head as GET, the length of the body included, but no pieces and no chunked
  // tail.
  if (request.method == "HEAD") return a;
  a.pieces = split(selected, route.pieces);
  if (route.framing == Framing::chunked) {
    // Wrapping after the split makes every piece a whole chunk, with its size in hex: a piece of
    // 26 bytes starts with 1a.
    for (auto& piece : a.pieces)
      piece = hex(piece.size()) + route.chunk_extension + "\r\n" + piece + "\r\n";
    a.tail = "0" + route.chunk_extension + "\r\n";
    for (const auto& line : route.trailers) a.tail += line + "\r\n";
    a.tail += "\r\n";
  }
  return a;
}

Route text(std::string body, int status) {
  Route r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Route redirect(std::string location, int status) {
  Route r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// render sends these bytes and heeds only `pieces` and `close` beside them; the status, headers
// and framing of the Route have no effect.
Route raw(std::string bytes, bool close) {
  Route r;
  r.raw = std::move(bytes);
  r.close = close;
  return r;
}

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  // A byte of the position mixed with its block number, so neither a shifted
  // copy nor a repeated block matches.
  // Through a raw pointer: bodies of many MiB are made per request, and the
  // checked operator[] of a debug build would dominate a test's time.
  char* p = out.data();
  // Byte 0 is 0, and the first term alone would make byte 256 equal to it, but the block term
  // makes that one 7. At 65536 both of these vanish modulo 256 and the last term gives 1.
  for (std::size_t i = 0; i < size; ++i)
    p[i] = static_cast<char>((i * 31 + (i >> 8) * 7 + (i >> 16)) & 0xff);
  return out;
}

}  // namespace korva::http_peer
