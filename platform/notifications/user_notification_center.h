// Local notifications: requests with a time-interval trigger, delivered on
// the process clock, shown as a 4-second banner over the key window when
// permission allows, and opened by the user (or the driver).
//
// Permission is a setting, granted unless set otherwise: nobody is asked.
// Without it requests are accepted but never shown. Completion handlers run
// on the centre's own serial queue; delegate calls run on the main thread.
// Any thread may call the centre.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"
#include "platform/base/value.h"

namespace korva {

enum AuthorizationOption : unsigned {
  kAuthorizationBadge = 1,
  kAuthorizationSound = 2,
  kAuthorizationAlert = 4
};
enum PresentationOption : unsigned {
  kPresentationBadge = 1,
  kPresentationSound = 2,
  kPresentationAlert = 4
};

struct NotificationContent {
  std::string title;
  std::string subtitle;
  std::string body;
  bool defaultSound = false;
  Value userInfo;
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  double triggerInterval = 0;  // seconds after adding
  bool repeats = false;        // refused: repeating triggers are not supported
};

struct DeliveredNotification {
  NotificationRequest request;
  double date = 0;  // process-clock seconds of delivery
};

class UserNotificationCenter;

class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  // A notification arrives while the application is active: answer how to
  // present it. The default presents nothing.
  virtual void willPresent(UserNotificationCenter&, const DeliveredNotification&,
                           std::function<void(unsigned options)> completion) {
    completion(0);
  }
  // The user opened a notification.
  virtual void didReceive(UserNotificationCenter&, const DeliveredNotification&,
                          std::function<void()> completion) {
    completion();
  }
};

class UserNotificationCenter {
 public:
  static UserNotificationCenter& current();

  using ErrorCompletion = std::function<void(const std::optional<std::string>& error)>;

  // Answers the permission setting; the completion runs on the centre's queue.
  void requestAuthorization(
      unsigned options,
      std::function<void(bool granted, const std::optional<std::string>&)> completion);
  // The delegate is held weakly.
  void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);

  // Schedules a request; one with the identifier of a pending one replaces
  // it. The completion gets an error for a refused request.
  void add(NotificationRequest request, ErrorCompletion completion = nullptr);
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers);
  void removeAllPendingNotificationRequests();
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers);
  void removeAllDeliveredNotifications();
  std::vector<NotificationRequest> pendingNotificationRequests() const;
  std::vector<DeliveredNotification> deliveredNotifications() const;

  // Opens a delivered notification as a tap on it would: the banner goes and
  // the delegate's didReceive runs (main thread). False when none has the id.
  bool open(const std::string& identifier);
  // Banners on screen now, oldest first (each shows for 4 s of clock time).
  std::vector<DeliveredNotification> visibleBanners() const;

  // -- Stand-in settings.
  void setPermissionGranted(bool granted);
  bool isPermissionGranted() const;
  // The next add fails with `error` (the request is not scheduled).
  void failNextAdd(std::string error);
  // The options of every authorisation request so far, oldest first.
  std::vector<unsigned> authorizationRequests() const;
  // Forgets every request, delivery and banner; permission back to granted.
  void reset();

  UserNotificationCenter(const UserNotificationCenter&) = delete;
  UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

 private:
  UserNotificationCenter();
  struct Pending {
    NotificationRequest request;
    std::shared_ptr<Timer> timer;
    std::uint64_t serial = 0;  // tells a replaced request's late firing apart
  };
  struct Banner {
    DeliveredNotification notification;
    TimePoint until;
  };
  void deliver(const std::string& identifier, std::uint64_t serial);  // main thread
  void showBanner(const DeliveredNotification& n);                    // main thread
  void complete(ErrorCompletion completion, std::optional<std::string> error);

  std::shared_ptr<DispatchQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<Pending> pending_;                            // guarded by mutex_
  std::uint64_t serial_ = 0;                                // guarded by mutex_
  std::vector<DeliveredNotification> delivered_;            // guarded by mutex_
  std::vector<Banner> banners_;                             // guarded by mutex_
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;  // guarded by mutex_
  bool granted_ = true;                                     // guarded by mutex_
  std::optional<std::string> failNext_;                     // guarded by mutex_
  std::vector<unsigned> authorizationRequests_;             // guarded by mutex_
  bool painterInstalled_ = false;                           // main thread
};

}  // namespace korva
