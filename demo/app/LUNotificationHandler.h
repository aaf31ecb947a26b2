// How fence-alarm notifications show: in the foreground as a banner with
// sound; opening one clears the badge and every delivered notification.
// Delegate calls come on the main thread.
#pragma once

#include "platform/notifications/user_notification_center.h"

class LUNotificationHandler : public korva::UserNotificationCenterDelegate {
 public:
  // Presentation options of a foreground notification: sound and alert.
  static constexpr unsigned kForegroundOptions =
      korva::kPresentationSound | korva::kPresentationAlert;

  void willPresent(korva::UserNotificationCenter& center,
                   const korva::DeliveredNotification& notification,
                   std::function<void(unsigned options)> completion) override;
  void didReceive(korva::UserNotificationCenter& center,
                  const korva::DeliveredNotification& notification,
                  std::function<void()> completion) override;
};
