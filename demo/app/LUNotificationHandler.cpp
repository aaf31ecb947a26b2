/*
 * Answers both notification callbacks on the spot, calling each completion exactly once before
 * returning.
 */
#include "demo/app/LUNotificationHandler.h"

#include "platform/ui/application.h"

void LUNotificationHandler::willPresent(korva::UserNotificationCenter&,
                                        const korva::DeliveredNotification&,
                                        std::function<void(unsigned options)> completion) {
  // No badge option: the badge is counted when the alarm is scheduled.
  completion(kForegroundOptions);
}

void LUNotificationHandler::didReceive(korva::UserNotificationCenter& center,
                                       const korva::DeliveredNotification&,
                                       std::function<void()> completion) {
  korva::ui::Application::shared().setApplicationIconBadgeNumber(0);
  center.removeAllDeliveredNotifications();
  // Called last, since it reports the response as handled; the badge and the delivered list have
  // been cleared by then.
  completion();
}
