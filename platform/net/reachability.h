// Network reachability: whether the machine can reach the outside, and over
// what kind of link. One monitor per process reports the status to a handler
// on the main queue: once after start, then on every change.
//
// The real source watches interfaces and routes through a netlink socket (and
// re-checks every few seconds in case a change slipped by); tests install a
// source whose status they set. The monitor never calls its handler on any
// queue other than the main one, and never after stop().
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace korva {

enum class ReachabilityStatus {
  Unknown = -1,
  NotReachable = 0,
  ReachableViaCellular = 1,
  ReachableViaWiFi = 2,  // also wired links: any local network that is not cellular
};

class ReachabilitySource {
 public:
  using Report = std::function<void(ReachabilityStatus)>;
  virtual ~ReachabilitySource() = default;
  // Reports the current status soon after start, then whenever it may have
  // changed (repeats are fine), from any thread, until stop() returns.
  virtual void start(Report report) = 0;
  virtual void stop() = 0;
};

// A status set by hand (tests, tools). Starts as Unknown.
class InjectedReachabilitySource final : public ReachabilitySource {
 public:
  void start(Report report) override;
  void stop() override;
  void setStatus(ReachabilityStatus status);

 private:
  std::mutex mutex_;
  Report report_;
  ReachabilityStatus status_ = ReachabilityStatus::Unknown;
};

// The machine's own interfaces and default routes. Owns one thread while
// started, joined by stop().
class InterfaceReachabilitySource final : public ReachabilitySource {
 public:
  ~InterfaceReachabilitySource() override;
  void start(Report report) override;
  void stop() override;

 private:
  std::mutex mutex_;
  std::thread thread_;
  int wakeFd_ = -1;
};

// The status that the routing tables and interfaces describe: NotReachable
// without a default route, Cellular when the default route leaves through a
// cellular or point-to-point modem link, WiFi otherwise.
ReachabilityStatus currentInterfaceStatus();

// Name of the interface of the first usable default route in the text of
// /proc/net/route (IPv4) or /proc/net/ipv6_route (IPv6); nothing without one.
std::optional<std::string> defaultRouteInterfaceV4(std::string_view procNetRoute);
std::optional<std::string> defaultRouteInterfaceV6(std::string_view procNetIpv6Route);

class Reachability {
 public:
  using StatusHandler = std::function<void(ReachabilityStatus)>;

  // The process's monitor. Components that need their own handler make their
  // own monitor.
  static Reachability& shared();
  Reachability();
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // Called on the main queue.
  void setStatusHandler(StatusHandler handler);
  // Starting a started monitor or stopping a stopped one does nothing.
  void start();
  void stop();
  // The newest status the source gave (Unknown before the first one).
  ReachabilityStatus status() const;
  bool isReachable() const;
  // Replaces the source (default: the machine's interfaces). A started
  // monitor restarts with the new source and reports its status again.
  void setSource(std::shared_ptr<ReachabilitySource> source);

 private:
  // Shared with reports still queued on the main queue, which may outlive
  // the monitor.
  struct State {
    std::mutex mutex;
    StatusHandler handler;
    std::shared_ptr<ReachabilitySource> source;
    bool started = false;
    unsigned generation = 0;
    ReachabilityStatus status = ReachabilityStatus::Unknown;
    std::optional<ReachabilityStatus> reported;
  };
  static void received(const std::weak_ptr<State>& state, ReachabilityStatus status,
                       unsigned generation);

  std::mutex lifecycle_;  // start, stop and setSource, which start and stop the source
  std::shared_ptr<State> state_;
};

}  // namespace korva
