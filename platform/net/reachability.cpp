/*
 * Works out the machine's network status from the kernel's routing tables and passes it on to a
 * handler. A source reports a status from its own or its caller's thread; the monitor stores it
 * under the state mutex, then queues a block on the main queue that drops repeats and calls the
 * handler. A start or stop that takes effect raises a generation number, and a status carrying an
 * older one is discarded at both steps. The lifecycle mutex is taken before the state mutex, and
 * the source is started and stopped with the state mutex free, because a source may report from
 * inside start().
 */
#include "platform/net/reachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/dispatch.h"

namespace korva {
namespace {

constexpr unsigned long kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned long kRouteReject = 0x0200;  // RTF_REJECT
constexpr int kRecheckMs = 5000;

// A file that cannot be opened gives empty text, which the route parsers turn into "no default
// route" rather than an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The name decides first, matched only at its start ("wwan0" passes, "xwwan0" does not). Other
// names are looked up in sysfs, where the driver's device type may still mark a modem.
bool isCellularInterface(const std::string& name) {
  for (const char* prefix : {"wwan", "rmnet", "ccmni"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  std::string uevent = readFile(std::filesystem::path("/sys/class/net") / name / "uevent");
  return uevent.find("DEVTYPE=wwan") != std::string::npos;
}

}  // namespace

// The mask is the eighth column, so a shorter line is skipped. Flags are hexadecimal: "0003" has
// the up bit and is accepted, "0201" also has the reject bit and is not.
std::optional<std::string> defaultRouteInterfaceV4(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
      continue;
    }
    unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == "00000000" && mask == "00000000" && (bits & kRouteUp) &&
        !(bits & kRouteReject) && iface != "lo") {
      return iface;
    }
  }
  return std::nullopt;
}

// Unlike the IPv4 table this one has no header line, and the interface is the tenth column.
// Addresses are 32 hex digits without colons, so a default route is 32 zeros with prefix length
// "00".
std::optional<std::string> defaultRouteInterfaceV6(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refcnt, use, flags,
        iface;
    if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
          refcnt >> use >> flags >> iface)) {
      continue;
    }
    unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == std::string(32, '0') && prefix == "00" && (bits & kRouteUp) &&
        !(bits & kRouteReject) && iface != "lo") {
      return iface;
    }
  }
  return std::nullopt;
}

ReachabilityStatus currentInterfaceStatus() {
  auto iface = defaultRouteInterfaceV4(readFile("/proc/net/route"));
  // IPv6 is consulted only when IPv4 has no default route.
  if (!iface) iface = defaultRouteInterfaceV6(readFile("/proc/net/ipv6_route"));
  if (!iface) return ReachabilityStatus::NotReachable;
  return isCellularInterface(*iface) ? ReachabilityStatus::ReachableViaCellular
                                     : ReachabilityStatus::ReachableViaWiFi;
}

void InjectedReachabilitySource::start(Report report) {
  ReachabilityStatus status;
  {
    std::lock_guard lock(mutex_);
    report_ = std::move(report);
    status = status_;
  }
  report_(status);
}

void InjectedReachabilitySource::stop() {
  std::lock_guard lock(mutex_);
  report_ = nullptr;
}

void InjectedReachabilitySource::setStatus(ReachabilityStatus status) {
  Report report;
  {
    std::lock_guard lock(mutex_);
    status_ = status;
    report = report_;
  }
  if (report) report(status);
}

// Destroying a thread that is still joinable would end the process.
InterfaceReachabilitySource::~InterfaceReachabilitySource() { stop(); }

void InterfaceReachabilitySource::start(Report report) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The thread gets the descriptor by value and takes no lock: stop() holds the mutex while
  // joining, so a thread waiting for it would deadlock.
  int wake = wakeFd_;
  thread_ = std::thread([report = std::move(report), wake] {
    int link = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (link >= 0) {
      sockaddr_nl address{};
      address.nl_family = AF_NETLINK;
      address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                          RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
      if (::bind(link, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(link);
        link = -1;  // fall back to re-checking on the timer alone
      }
    }
    // Read only after the subscription is in place, so a change that follows this reading is
    // already waiting in the socket when poll starts.
    report(currentInterfaceStatus());
    while (true) {
      pollfd fds[2] = {{wake, POLLIN, 0}, {link, POLLIN, 0}};
      int ready = ::poll(fds, link >= 0 ? 2 : 1, kRecheckMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[0].revents) break;
      if (link >= 0 && fds[1].revents) {
        char buffer[8192];
        // The messages are not examined; draining them turns a burst of notices into one fresh
        // reading of the tables.
        while (::recv(link, buffer, sizeof buffer, 0) > 0) {
        }
      }
      report(currentInterfaceStatus());
    }
    if (link >= 0) ::close(link);
  });
}

// Must not be called from the report callback, which runs on the thread being joined. The
// descriptor is closed after the join, so the thread never polls a closed one.
void InterfaceReachabilitySource::stop() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(wakeFd_);
  wakeFd_ = -1;
}

Reachability& Reachability::shared() {
  static Reachability monitor;
  return monitor;
}

Reachability::Reachability() : state_(std::make_shared<State>()) {
  state_->source = std::make_shared<InterfaceReachabilitySource>();
}

Reachability::~Reachability() { stop(); }

void Reachability::setStatusHandler(StatusHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

void Reachability::start() {
  std::lock_guard lifecycle(lifecycle_);
  std::shared_ptr<ReachabilitySource> source;
  unsigned generation;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started) return;
    state_->started = true;
    generation = ++state_->generation;
    // Forgetting the last delivery lets the first status after a restart through even when it is
    // unchanged.
    state_->reported.reset();
    source = state_->source;
  }
  source->start([state = std::weak_ptr<State>(state_), generation](ReachabilityStatus status) {
    received(state, status, generation);
  });
}

void Reachability::stop() {
  std::lock_guard lifecycle(lifecycle_);
  std::shared_ptr<ReachabilitySource> source;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->started) return;
    state_->started = false;
    ++state_->generation;
    source = state_->source;
  }
  source->stop();
}

// The old source is stopped before the swap, because stop() acts on whichever source the state
// holds.
void Reachability::setSource(std::shared_ptr<ReachabilitySource> source) {
  bool restart;
  {
    std::lock_guard lock(state_->mutex);
    restart = state_->started;
  }
  if (restart) stop();
  {
    std::lock_guard lock(state_->mutex);
    state_->source = source ? std::move(source) : std::make_shared<InterfaceReachabilitySource>();
    state_->status = ReachabilityStatus::Unknown;
  }
  if (restart) start();
}

ReachabilityStatus Reachability::status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

bool Reachability::isReachable() const {
  auto current = status();
  return current == ReachabilityStatus::ReachableViaCellular ||
         current == ReachabilityStatus::ReachableViaWiFi;
}

void Reachability::received(const std::weak_ptr<State>& weak, ReachabilityStatus status,
                            unsigned generation) {
  auto state = weak.lock();
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (generation != state->generation) return;
    state->status = status;
  }
  // Whether to report is decided on the main queue, in arrival order, so
  // "first after start" and "changed" are judged against what was delivered.
  DispatchQueue::main()->async([weak, status, generation] {
    auto state = weak.lock();
    if (!state) return;
    StatusHandler handler;
    {
      std::lock_guard lock(state->mutex);
      // Reports of WiFi, WiFi, NotReachable reach the handler as WiFi, NotReachable.
      if (generation != state->generation || state->reported == status) return;
      state->reported = status;
      handler = state->handler;
    }
    // Called with the mutex free, so the handler may itself use the monitor.
    if (handler) handler(status);
  });
}

}  // namespace korva
