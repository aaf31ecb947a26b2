// Turns the platform's reachability reports into the trace service's
// network-change notification ("status": true when the network is usable,
// i.e. reachable over cellular or Wi-Fi). Reports, and so the notification,
// arrive on the main queue.
#pragma once

class PNXNetworkManager {
 public:
  static PNXNetworkManager& defaultManager();

  PNXNetworkManager(const PNXNetworkManager&) = delete;
  PNXNetworkManager& operator=(const PNXNetworkManager&) = delete;

  // True when the monitor's newest status is cellular or Wi-Fi.
  bool status() const;
  void startListen();
  void stopListen();

 private:
  PNXNetworkManager();
};
