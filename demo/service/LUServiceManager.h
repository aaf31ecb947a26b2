// The application's one delegate of the trace service. It starts and stops
// the service and gathering from a global queue, keeps whether each is
// running, turns every result code into a titled message posted as
// LUServiceOperationResultNotification (user info "type", "title",
// "message") and turns fence alarms into local notifications.
//
// The operations may be called from any thread and return at once. Results
// arrive on the trace SDK's threads; the flags are set and the notification
// posted there, so observers move their screen work to the main queue.
#pragma once

#include <KorvaTraceSDK/PNXServiceOption.h>
#include <KorvaTraceSDK/PNXTraceDelegate.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Kinds of operation, the notification's "type".
enum class LUServiceOperation : unsigned {
  StartService = 0,
  StopService = 1,
  StartGather = 2,
  StopGather = 3
};

// What one result code means to the application: the log line, the alert's
// title and message, and how it changes the two flags (nothing: the flag
// stays). The flags follow the service's own state: an answer that leaves
// the service idle clears the service flag, one that says gathering runs
// (or has ended, also with the service) sets or clears the gathering flag.
struct LUServiceResult {
  std::string logLine;
  std::string title;
  std::string message;
  std::optional<bool> serviceStarted;
  std::optional<bool> gatherStarted;
};
LUServiceResult serviceResultFor(LUServiceOperation operation, std::uint64_t code);

class PNXPushMessage;

// The text of a fence alarm's notification, or nothing for a message that
// is no fence alarm (only types 3 and 4 are).
struct LUFenceAlarmText {
  std::string title;  // "<kind> 报警"
  std::string body;
};
std::optional<LUFenceAlarmText> fenceAlarmText(const PNXPushMessage& message);

// Requests with equal bodies share this prefixed identifier, so a repeat
// replaces the pending one.
inline constexpr const char* kPushMessageNotificationIdentifier =
    "LUPushMessageNotificationIdentifier";

class LUServiceManager : public PNXTraceDelegate,
                         public std::enable_shared_from_this<LUServiceManager> {
 public:
  // The one instance, made on first use; it lives for the process.
  static const std::shared_ptr<LUServiceManager>& defaultManager();

  void startServiceWithOption(PNXStartServiceOption option);
  void stopService();
  void startGather();
  void stopGather();

  bool isServiceStarted() const { return serviceStarted_.load(); }
  bool isGatherStarted() const { return gatherStarted_.load(); }

  void onStartService(std::uint64_t code) override;
  void onStopService(std::uint64_t code) override;
  void onStartGather(std::uint64_t code) override;
  void onStopGather(std::uint64_t code) override;
  void onGetPushMessage(const std::shared_ptr<PNXPushMessage>& message) override;

  // Back to a fresh launch's state (tests: one process runs several
  // scenarios' launches).
  void resetForLaunch();

 private:
  LUServiceManager() = default;
  void report(LUServiceOperation operation, std::uint64_t code);

  std::atomic<bool> serviceStarted_{false};
  std::atomic<bool> gatherStarted_{false};
};
