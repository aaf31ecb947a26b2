/*
 * Holds notification requests until a timer on the main run loop fires, then records them as
 * delivered and shows a banner, asking the delegate first if the application is active. A request
 * goes from add through deliver to showBanner, and open reports the user's choice back to the
 * delegate. One mutex guards the lists and settings; timers are cancelled and the delegate is
 * called only after it is released. Completions are queued on a serial queue of the centre's own.
 */
#include "platform/notifications/user_notification_center.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/ui/application.h"
#include "platform/ui/compositor.h"
#include "platform/ui/window.h"

namespace korva {
namespace {

constexpr Duration kBannerTime = std::chrono::seconds(4);

double clockSeconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void paintBanner(ui::GraphicsContext& context, const ui::Rect& box,
                 const DeliveredNotification& n) {
  const double r = 10;
  const ui::Rect b = box.standardized();
  context.beginPath();
  context.moveTo({b.minX() + r, b.minY()});
  context.addLineTo({b.maxX() - r, b.minY()});
  // Both control points sit on the corner itself, so the curve runs closer to it than a circular
  // arc of radius 10: its midpoint is 1.25 in from each edge, against about 2.9 for the arc.
  context.addCurveTo({b.maxX(), b.minY()}, {b.maxX(), b.minY()}, {b.maxX(), b.minY() + r});
  context.addLineTo({b.maxX(), b.maxY() - r});
  context.addCurveTo({b.maxX(), b.maxY()}, {b.maxX(), b.maxY()}, {b.maxX() - r, b.maxY()});
  context.addLineTo({b.minX() + r, b.maxY()});
  context.addCurveTo({b.minX(), b.maxY()}, {b.minX(), b.maxY()}, {b.minX(), b.maxY() - r});
  context.addLineTo({b.minX(), b.minY() + r});
  context.addCurveTo({b.minX(), b.minY()}, {b.minX(), b.minY()}, {b.minX() + r, b.minY()});
  context.closePath();
  context.fillPath({0.96, 0.96, 0.96, 1});
  TextLayout title;
  title.font = ui::boldSystemFont(15);
  context.drawText(n.request.content.title, {b.minX() + 12, b.minY() + 8, b.width() - 24, 20},
                   title, {0, 0, 0, 1});
  TextLayout body;
  body.font = ui::systemFont(14);
  body.numberOfLines = 2;
  body.lineBreak = LineBreak::kWordWrap;
  // The body box covers 30 to 66 below the top edge, inside the height of 70 that showBanner's
  // painter passes.
  context.drawText(n.request.content.body, {b.minX() + 12, b.minY() + 30, b.width() - 24, 36}, body,
                   {0.2, 0.2, 0.2, 1});
}

}  // namespace

UserNotificationCenter& UserNotificationCenter::current() {
  // Timer callbacks and the overlay painter capture a bare this pointer, which stays valid because
  // this instance is never deleted.
  static UserNotificationCenter* centre =
      new UserNotificationCenter;  // lives as long as the process
  return *centre;
}

UserNotificationCenter::UserNotificationCenter()
    : queue_(DispatchQueue::serial("com.korva.user-notifications")) {}

void UserNotificationCenter::complete(ErrorCompletion completion,
                                      std::optional<std::string> error) {
  // Callers may leave out the completion, and an error is then dropped silently.
  if (!completion) return;
  queue_->async(
      [completion = std::move(completion), error = std::move(error)] { completion(error); });
}

void UserNotificationCenter::requestAuthorization(
    unsigned options, std::function<void(bool, const std::optional<std::string>&)> completion) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    authorizationRequests_.push_back(options);
  }
  // This call locks the mutex itself, so it must come after the block above has released it. The
  // answer is the current setting; the requested options are only recorded.
  const bool granted = isPermissionGranted();
  if (completion)
    queue_->async(
        [completion = std::move(completion), granted] { completion(granted, std::nullopt); });
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

void UserNotificationCenter::add(NotificationRequest request, ErrorCompletion completion) {
  std::optional<std::string> error;
  std::shared_ptr<Timer> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failNext_) {
      // Moving from an optional leaves it holding a value, so without the reset the next add would
      // fail too. A forced failure also comes before the checks on the request.
      error = std::move(failNext_);
      failNext_.reset();
    } else if (request.identifier.empty()) {
      error = "a notification request needs an identifier";
    } else if (request.repeats) {
      error = "repeating notifications are not supported";
    } else if (!(request.triggerInterval >= 0)) {
      // The negated comparison also refuses NaN, which a plain test for less than zero would let
      // through to the duration cast.
      error = "the trigger interval must not be negative";
    }
    if (!error) {
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
        return p.request.identifier == request.identifier;
      });
      if (it != pending_.end()) {
        // Taken out here but cancelled only once the mutex is free.
        replaced = std::move(it->timer);
        pending_.erase(it);
      }
      // Copied because the request is moved into the list below while the timer still needs its
      // identifier.
      const std::string id = request.identifier;
      const auto delay = std::chrono::duration_cast<Duration>(
          std::chrono::duration<double>(request.triggerInterval));
      // Tells apart requests that share an identifier. If one is added as serial 1 and replaced by
      // serial 2, a late callback for 1 finds no match in deliver and does nothing.
      const std::uint64_t serial = ++serial_;
      // Scheduled with the mutex held, so even at zero delay a callback on another thread waits
      // until the entry is in the list.
      auto timer =
          RunLoop::main()->performAfter(delay, [this, id, serial] { deliver(id, serial); });
      pending_.push_back({std::move(request), std::move(timer), serial});
    }
  }
  if (replaced) replaced->invalidate();
  complete(std::move(completion), std::move(error));
}

void UserNotificationCenter::deliver(const std::string& identifier, std::uint64_t serial) {
  DeliveredNotification delivered;
  bool granted = false;
  std::shared_ptr<UserNotificationCenterDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
      return p.request.identifier == identifier && p.serial == serial;
    });
    // The request was removed or replaced after its timer was set.
    if (it == pending_.end()) return;
    delivered = {std::move(it->request), clockSeconds()};
    // Erased before the permission check, so a request that comes due without permission is used
    // up rather than kept for later.
    pending_.erase(it);
    granted = granted_;
    if (!granted) return;  // accepted, never shown
    // A new delivery takes the place of an older one with the same identifier and moves to the end
    // of the list.
    std::erase_if(delivered_, [&](const DeliveredNotification& d) {
      return d.request.identifier == identifier;
    });
    delivered_.push_back(delivered);
    delegate = delegate_.lock();
  }
  // The mutex is free from here on, as it must be: showBanner locks it, and the delegate may call
  // back into the centre.
  auto& app = ui::Application::shared();
  if (app.applicationState() != ui::ApplicationState::Active) {
    showBanner(delivered);
    return;
  }
  if (!delegate) return;  // in the foreground nothing shows without a delegate's say
  delegate->willPresent(*this, delivered, [this, delivered](unsigned options) {
    // Without the alert bit only the banner is withheld; the notification stays in the delivered
    // list.
    if (!(options & kPresentationAlert)) return;
    // The answer may come from any thread; the banner is a main-thread matter.
    RunLoop::main()->perform([this, delivered] { showBanner(delivered); });
  });
}

// Runs on the main thread, both from the timer and from the delegate's answer, which is why the
// painter flag is used without the mutex.
void UserNotificationCenter::showBanner(const DeliveredNotification& n) {
  if (!painterInstalled_) {
    painterInstalled_ = true;
    ui::addOverlayPainter([this](ui::GraphicsContext& context, ui::Window& window) {
      // Asks again at each paint, so banners whose time is over drop out without a timer of their
      // own.
      const auto banners = visibleBanners();
      double y = 8;
      for (const auto& b : banners) {
        paintBanner(context, {8, y, window.bounds().width() - 16, 70}, b);
        // A height of 70 and a gap of 8 put the banners at 8, 86, 164 and so on.
        y += 78;
      }
    });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Showing the same identifier again replaces its banner and starts a fresh four seconds.
  std::erase_if(banners_, [&](const Banner& b) {
    return b.notification.request.identifier == n.request.identifier;
  });
  banners_.push_back({n, Clock::now() + kBannerTime});
}

// Works only for delivered notifications and returns false for others. The banner goes, but the
// entry stays in the delivered list, so it can be opened again.
bool UserNotificationCenter::open(const std::string& identifier) {
  std::optional<DeliveredNotification> found;
  std::shared_ptr<UserNotificationCenterDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : delivered_)
      if (d.request.identifier == identifier) found = d;
    if (!found) return false;
    std::erase_if(banners_,
                  [&](const Banner& b) { return b.notification.request.identifier == identifier; });
    delegate = delegate_.lock();
  }
  // The queued call holds a strong pointer, so the delegate lives until didReceive has run.
  if (delegate)
    RunLoop::main()->perform(
        [this, delegate, n = *found] { delegate->didReceive(*this, n, [] {}); });
  return true;
}

std::vector<DeliveredNotification> UserNotificationCenter::visibleBanners() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DeliveredNotification> out;
  const TimePoint now = Clock::now();
  for (const auto& b : banners_)
    if (now < b.until) out.push_back(b.notification);
  return out;
}

void UserNotificationCenter::removePendingNotificationRequests(
    const std::vector<std::string>& ids) {
  std::vector<std::shared_ptr<Timer>> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (std::find(ids.begin(), ids.end(), it->request.identifier) != ids.end()) {
        timers.push_back(std::move(it->timer));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Entries are already gone from the list, so a callback that is just starting finds no match
  // even before its timer is cancelled.
  for (auto& t : timers) t->invalidate();
}

void UserNotificationCenter::removeAllPendingNotificationRequests() {
  std::vector<Pending> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empties the list in one step under the mutex and leaves the timers to be cancelled outside
    // it.
    all.swap(pending_);
  }
  for (auto& p : all) p.timer->invalidate();
}

// Removes the banner together with the entry, while a pending request with the same identifier is
// left to come due.
void UserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto listed = [&](const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::erase_if(delivered_,
                [&](const DeliveredNotification& d) { return listed(d.request.identifier); });
  std::erase_if(banners_,
                [&](const Banner& b) { return listed(b.notification.request.identifier); });
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
  std::lock_guard<std::mutex> lock(mutex_);
  delivered_.clear();
  banners_.clear();
}

std::vector<NotificationRequest> UserNotificationCenter::pendingNotificationRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<NotificationRequest> out;
  for (const auto& p : pending_) out.push_back(p.request);
  return out;
}

// Returns a copy made under the mutex, so the caller can walk it while deliveries go on.
std::vector<DeliveredNotification> UserNotificationCenter::deliveredNotifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

void UserNotificationCenter::setPermissionGranted(bool granted) {
  std::lock_guard<std::mutex> lock(mutex_);
  granted_ = granted;
}

bool UserNotificationCenter::isPermissionGranted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return granted_;
}

// Applies to one add only; calling this again before that add replaces the text.
void UserNotificationCenter::failNextAdd(std::string error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failNext_ = std::move(error);
}

// The pending requests go first because that method takes the mutex itself, and locking it twice
// on one thread is not allowed. The delegate, the installed painter and the serial counter are
// kept, so a late callback from before the reset cannot match a request added after it.
void UserNotificationCenter::reset() {
  removeAllPendingNotificationRequests();
  std::lock_guard<std::mutex> lock(mutex_);
  delivered_.clear();
  banners_.clear();
  granted_ = true;
  failNext_.reset();
  authorizationRequests_.clear();
}

std::vector<unsigned> UserNotificationCenter::authorizationRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return authorizationRequests_;
}

}  // namespace korva
