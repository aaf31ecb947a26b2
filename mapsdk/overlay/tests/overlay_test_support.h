// Shared by the overlay model tests: a log of the change notifications posted
// on the map SDK's private centre while it lives.
#pragma once

#include <string>
#include <vector>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/overlay/QRVGroundOverlay.h"
#include "mapsdk/overlay/QRVOverlay.h"

class OverlayNotificationLog {
 public:
  struct Entry {
    std::string name;
    const void* object;              // the posting object: always none
    const QRVOverlay* overlay;       // under "overlay", if any
    const QRVGroundOverlay* ground;  // under "groundoverlay", if any
  };

  OverlayNotificationLog() {
    token_ = Center().addObserver(this, "", nullptr, [this](const korva::Notification& n) {
      if (n.name != QRVNotificationUptateOverlays && n.name != QRVGroundOverlayUpdate) return;
      entries_.push_back({n.name, n.object,
                          n.objects.get<QRVOverlay>(kQRVOverlayUpdateOverlayKey).get(),
                          n.objects.get<QRVGroundOverlay>(kQRVGroundOverlayUpdateKey).get()});
    });
  }
  ~OverlayNotificationLog() { Center().removeObserver(token_); }
  OverlayNotificationLog(const OverlayNotificationLog&) = delete;
  OverlayNotificationLog& operator=(const OverlayNotificationLog&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }
  int count(const std::string& name) const {
    int n = 0;
    for (const Entry& e : entries_) n += e.name == name ? 1 : 0;
    return n;
  }
  void clear() { entries_.clear(); }

 private:
  static korva::NotificationCenter& Center() {
    return QRVNotificationCenter::sharedInstance().defaultCenter();
  }

  korva::NotificationCenter::Token token_ = 0;
  std::vector<Entry> entries_;
};
