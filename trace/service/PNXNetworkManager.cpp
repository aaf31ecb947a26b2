/*
 * Bridges the platform's reachability monitor to the notification centre: building the single
 * manager installs a status handler that posts each reported status as a yes or no, while the
 * other methods only pass through to the monitor.
 */
#include "trace/service/PNXNetworkManager.h"

#include "platform/base/notification_center.h"
#include "platform/net/reachability.h"
#include "trace/service/PNXNotifications.h"

namespace {
bool usable(korva::ReachabilityStatus s) {
  return s == korva::ReachabilityStatus::ReachableViaCellular ||
         s == korva::ReachabilityStatus::ReachableViaWiFi;
}
}  // namespace

PNXNetworkManager& PNXNetworkManager::defaultManager() {
  static PNXNetworkManager* instance =
      new PNXNetworkManager();  // lives as long as the monitor's handler
  return *instance;
}

// Runs on the first defaultManager() call, so the handler is in place before startListen() can be
// reached through the instance.
PNXNetworkManager::PNXNetworkManager() {
  korva::Reachability::shared().setStatusHandler([](korva::ReachabilityStatus status) {
    korva::ValueDictionary info;
    info["status"] = korva::Value(usable(status));
    korva::NotificationCenter::defaultCenter().post(std::string(PNXNetworkDidChangeNotification),
                                                    nullptr, korva::Value(std::move(info)));
  });
}

bool PNXNetworkManager::status() const { return usable(korva::Reachability::shared().status()); }
void PNXNetworkManager::startListen() { korva::Reachability::shared().start(); }
void PNXNetworkManager::stopListen() { korva::Reachability::shared().stop(); }
