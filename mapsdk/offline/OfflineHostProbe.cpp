/*
 * Tells whether a host accepts a TCP connection; nothing is sent and no TLS handshake is made,
 * even for an https origin. The origin probed is the override kept under g_mutex or, when none is
 * set, the engine's vector data origin. The setter and the probe share one parser, so an override
 * that could not be split into host and port is refused when it is set. The probe resolves the
 * host and tries its addresses in turn until one connects.
 */
#include "mapsdk/offline/OfflineHostProbe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>

#include "engine/config/data_url_settings.h"

namespace {

struct Origin {
  std::string host;  // without brackets
  std::string port;
};

std::mutex g_mutex;
std::optional<std::string> g_origin;  // guarded by g_mutex

std::optional<Origin> parse(std::string_view origin) {
  std::string_view rest;
  Origin out;
  if (origin.substr(0, 7) == "http://") {
    rest = origin.substr(7);
    out.port = "80";
  } else if (origin.substr(0, 8) == "https://") {
    rest = origin.substr(8);
    out.port = "443";
  } else {
    return std::nullopt;
  }
  std::string_view host = rest;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // A closing bracket at index 1 means empty brackets, which hold no host.
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    host = rest.substr(1, close - 1);
    for (char c : host) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        return std::nullopt;
      }
    }
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    for (char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
        return std::nullopt;
      }
    }
  }
  // With at most five characters, all digits, std::stoi below cannot throw; 65536 to 99999 fall to
  // the range check.
  if (host.empty() || port.size() > 5) return std::nullopt;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (!port.empty()) {
    if (std::stoi(std::string(port)) > 65535) return std::nullopt;
    out.port = std::string(port);
  }
  out.host = std::string(host);
  return out;
}

bool connects(const addrinfo& address, int timeoutMs) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // The socket turns writable when the connect fails too, so SO_ERROR has to tell the outcome.
    if (rc == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string OfflineProbeOrigin() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_origin) return *g_origin;
  }
  return _korva_vi::DataUrlOrigin(_korva_vi::EDataUrlBase::kVectorData);
}

bool SetOfflineProbeOrigin(std::string_view origin) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (origin.empty()) {
    g_origin.reset();
    return true;
  }
  // A refused origin leaves the earlier override in place.
  if (!parse(origin)) return false;
  g_origin = std::string(origin);
  return true;
}

bool OfflineProbeHostReachable(int timeoutMs) {
  const std::optional<Origin> origin = parse(OfflineProbeOrigin());
  if (!origin) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(origin->host.c_str(), origin->port.c_str(), &hints, &found) != 0) return false;
  // One deadline covers all addresses, counted from the end of the name lookup: of 3000 ms, a
  // first address that fails after 1000 leaves about 2000 for the next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ok = false;
  for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    ok = connects(*a, static_cast<int>(left));
  }
  ::freeaddrinfo(found);
  return ok;
}
