// The map SDK's entry point. The one QRVMapManager brings the engine's
// process-wide services up on its first use (CAppMan::InitAppMan), watches
// the network through a reachability monitor of its own and keeps the "net"
// request parameter current, and starts and stops the engine's HTTP layer.
// It also holds the SDK-wide coordinate type and the custom-tile log switch,
// and the component versions the map view and offline maps check.
//
// Main thread. The instance lives for the whole process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/notification_center.h"
#include "platform/net/reachability.h"

// Posted on QRVNotificationCenter's centre, object: the monitor.
inline constexpr const char* QRVNetworkReachabilityChangedNotification =
    "QRVNetworkReachabilityChangedNotification";

enum class QRVGeneralDelegateMethod { onGetNetworkState };

// Optional methods only; a delegate says which it implements.
class QRVGeneralDelegate {
 public:
  virtual ~QRVGeneralDelegate() = default;
  virtual void onGetNetworkState(int /*state*/) {}
  virtual bool respondsTo(QRVGeneralDelegateMethod) const { return false; }
};

// The log module of the custom-tile data engine.
inline constexpr int kQRVLogModuleSDKTile = 0;

class QRVMapManager {
 public:
  // The one instance; the first call runs the start-up once.
  static QRVMapManager& sharedInstance();

  QRVMapManager(const QRVMapManager&) = delete;
  QRVMapManager& operator=(const QRVMapManager&) = delete;

  // False for a missing or empty key (nothing else done) or when the HTTP
  // layer cannot start; otherwise keeps key and delegate. May be called
  // again after stop.
  bool start(const std::optional<std::string>& key, std::shared_ptr<QRVGeneralDelegate> delegate);
  // Disables engine requests and stops the fail-over component; true.
  bool stop();
  int getTotalSendFlaxLength();
  int getTotalRecvFlaxLength();

  // 0 (WGS-84) is refused with a log line and leaves the type as it was;
  // any other value is stored.
  static bool setCoordinateTypeUsedInKorvaMapSDK(int type);
  static int getCoordinateTypeUsedInKorvaMapSDK();
  // Module 0 turns the custom-tile data engine's log on or off; other
  // modules are ignored.
  static void logEnable(bool enable, int module);

  // The monitor behind "net" (tests replace its source).
  korva::Reachability& hostReach() { return *m_hostReach; }
  const std::optional<std::string>& key() const { return key_; }
  const std::shared_ptr<QRVGeneralDelegate>& delegate() const { return delegate_; }

  // Maps the monitor's status to "net" (Wi-Fi or wired 1, cellular 2, else
  // 0) and refreshes the DNS cache.
  void reachabilityChanged(const korva::Notification& notification);

 private:
  QRVMapManager();
  ~QRVMapManager() = delete;  // lives for the process

  std::optional<std::string> key_;
  std::shared_ptr<QRVGeneralDelegate> delegate_;
  std::unique_ptr<korva::Reachability> m_hostReach;
};

// Both "3.3.1".
std::string QRVGetMapApiBaseComponentVersion();
std::string QRVGetMapApiMapComponentVersion();
// True when the two versions are equal; otherwise logs two warning lines.
bool QRVCheckMapComponentIsLegal();
