// QRVNotificationCenter: the map SDK's private notification centre. Engine
// messages relayed by the SDK, reachability changes and the SDK's own update
// notifications are posted and observed here, never on the application's
// default centre. One per process, never destroyed.
#pragma once

#include "platform/base/notification_center.h"

class QRVNotificationCenter {
 public:
  static QRVNotificationCenter& sharedInstance();
  // The private centre itself.
  korva::NotificationCenter& defaultCenter() { return m_center; }

  QRVNotificationCenter(const QRVNotificationCenter&) = delete;
  QRVNotificationCenter& operator=(const QRVNotificationCenter&) = delete;

 private:
  QRVNotificationCenter() = default;
  korva::NotificationCenter m_center;
};

// Notifications the message pump listens for.
inline constexpr const char* QRVNotificationDidEnterBackground =
    "QRVNotificationDidEnterBackground";
inline constexpr const char* QRVNotificationDidEnterForeground =
    "QRVNotificationDidEnterForeground";
inline constexpr const char* QRVNotificationEnterNavi = "QRVNotificationEnterNavi";
inline constexpr const char* QRVNotificationExitNavi = "QRVNotificationExitNavi";
