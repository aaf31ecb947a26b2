/*
 * Passes position fixes from one process-wide source to the managers that asked for them. A fix
 * arrives from the source, is queued on the run loop of each updating manager, and there goes
 * through the manager's distance filter to its delegate. The shared centre keeps the list of
 * managers and runs the source only while one of them is updating. Each manager guards its own
 * state with its own mutex, and releases it before calling the centre or the delegate.
 */
#include "platform/location/location_manager.h"

#include <algorithm>

namespace korva {

void LocationManagerDelegate::locationManagerDidUpdateLocations(LocationManager&,
                                                                const std::vector<Location>&) {}
void LocationManagerDelegate::locationManagerDidChangeAuthorization(LocationManager&,
                                                                    AuthorizationStatus) {}

// The type is complete only in this file, so code elsewhere cannot make a Token: the constructor
// stays public for make_shared, yet create() is the way in.
struct LocationManager::Token {};

// The device-wide side: settings, the source, and who hears about fixes.
// Fixes travel to managers as calls queued on their run loops with a weak
// reference, so the source's thread never owns a manager (and so never runs
// a manager's destructor, which may stop that very source).
class LocationCenter {
 public:
  static LocationCenter& shared() {
    static LocationCenter center;
    return center;
  }

  void enroll(const std::shared_ptr<LocationManager>& manager) {
    std::lock_guard lock(mutex_);
    managers_.push_back({manager.get(), manager, manager->loop_, false});
  }

  void withdraw(const LocationManager* manager) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(managers_, [manager](const Entry& e) { return e.key == manager; });
    }
    updateSource();
  }

  void setUpdating(const LocationManager* manager, bool updating) {
    {
      std::lock_guard lock(mutex_);
      for (Entry& e : managers_) {
        if (e.key == manager) e.updating = updating;
      }
    }
    updateSource();
  }

  void broadcast(const Location& fix) {
    std::lock_guard lock(mutex_);
    for (const Entry& e : managers_) {
      if (!e.updating) continue;
      // Captures the fix by value, as the call may run later; a manager destroyed in the meantime
      // is skipped.
      e.loop->perform([weak = e.manager, fix] {
        if (auto manager = weak.lock()) manager->receive(fix);
      });
    }
  }

  AuthorizationStatus status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

  void setStatus(AuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    // Setting the same status again notifies nobody; a change goes to every enrolled manager,
    // updating or not.
    if (status == status_) return;
    status_ = status;
    for (const Entry& e : managers_) {
      e.loop->perform([weak = e.manager, status] {
        if (auto manager = weak.lock()) manager->postAuthorizationChange(status);
      });
    }
  }

  bool enabled() {
    std::lock_guard lock(mutex_);
    return enabled_;
  }

  void setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }

  void setSource(std::shared_ptr<PositionSource> source) {
    std::lock_guard lock(sourceMutex_);
    if (running_ && source_) source_->stop();
    // Marks the new source as not started; otherwise updateSourceLocked() could find the wanted
    // state already reached and never start it.
    running_ = false;
    source_ = std::move(source);
    updateSourceLocked();
  }

 private:
  struct Entry {
    // The address is kept beside the weak reference because withdraw() runs from the destructor,
    // when the weak reference has already expired and can no longer identify the entry.
    const LocationManager* key;
    std::weak_ptr<LocationManager> manager;
    std::shared_ptr<RunLoop> loop;
    bool updating;
  };

  void updateSource() {
    std::lock_guard lock(sourceMutex_);
    updateSourceLocked();
  }

  // Starts the source for the first updating manager and stops it after the
  // last. Called with sourceMutex_ held and mutex_ free, because stopping a
  // source waits for its thread, which may be broadcasting.
  void updateSourceLocked() {
    bool wanted;
    {
      std::lock_guard lock(mutex_);
      wanted = std::any_of(managers_.begin(), managers_.end(),
                           [](const Entry& e) { return e.updating; });
    }
    // Nothing to do unless the state changes: with two managers updating, the first to stop leaves
    // the source wanted and running, and the second makes it stop.
    if (!source_ || wanted == running_) return;
    if (wanted) {
      source_->start([this](const Location& fix) { broadcast(fix); });
    } else {
      source_->stop();
    }
    running_ = wanted;
  }

  std::mutex mutex_;  // managers_, status_, enabled_
  std::vector<Entry> managers_;
  AuthorizationStatus status_ = AuthorizationStatus::AuthorizedAlways;
  bool enabled_ = true;

  // Where both mutexes are needed, this one is locked first, then mutex_.
  std::mutex sourceMutex_;  // source_, running_
  std::shared_ptr<PositionSource> source_;
  bool running_ = false;
};

std::shared_ptr<LocationManager> LocationManager::create() {
  auto manager = std::make_shared<LocationManager>(Token{}, RunLoop::current());
  LocationCenter::shared().enroll(manager);
  return manager;
}

LocationManager::LocationManager(const Token&, std::shared_ptr<RunLoop> loop)
    : loop_(std::move(loop)) {}

LocationManager::~LocationManager() { LocationCenter::shared().withdraw(this); }

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

// Of the settings below, receive() uses only the distance filter; the others are stored and handed
// back.
ActivityType LocationManager::activityType() const {
  std::lock_guard lock(mutex_);
  return activityType_;
}

void LocationManager::setActivityType(ActivityType type) {
  std::lock_guard lock(mutex_);
  activityType_ = type;
}

double LocationManager::desiredAccuracy() const {
  std::lock_guard lock(mutex_);
  return desiredAccuracy_;
}

void LocationManager::setDesiredAccuracy(double metres) {
  std::lock_guard lock(mutex_);
  desiredAccuracy_ = metres;
}

double LocationManager::distanceFilter() const {
  std::lock_guard lock(mutex_);
  return distanceFilter_;
}

void LocationManager::setDistanceFilter(double metres) {
  std::lock_guard lock(mutex_);
  distanceFilter_ = metres;
}

bool LocationManager::pausesLocationUpdatesAutomatically() const {
  std::lock_guard lock(mutex_);
  return pausesAutomatically_;
}

void LocationManager::setPausesLocationUpdatesAutomatically(bool pauses) {
  std::lock_guard lock(mutex_);
  pausesAutomatically_ = pauses;
}

bool LocationManager::allowsBackgroundLocationUpdates() const {
  std::lock_guard lock(mutex_);
  return allowsBackground_;
}

void LocationManager::setAllowsBackgroundLocationUpdates(bool allows) {
  std::lock_guard lock(mutex_);
  allowsBackground_ = allows;
}

void LocationManager::startUpdatingLocation() {
  {
    std::lock_guard lock(mutex_);
    if (updating_) return;
    updating_ = true;
  }
  LocationCenter::shared().setUpdating(this, true);
}

void LocationManager::stopUpdatingLocation() {
  {
    std::lock_guard lock(mutex_);
    if (!updating_) return;
    // Takes effect at once for fixes already queued, since receive() tests this flag again on the
    // run loop. The last fix is kept, so after a restart the filter still measures from the one
    // before the stop.
    updating_ = false;
  }
  LocationCenter::shared().setUpdating(this, false);
}

bool LocationManager::isUpdatingLocation() const {
  std::lock_guard lock(mutex_);
  return updating_;
}

std::optional<Location> LocationManager::location() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void LocationManager::requestAlwaysAuthorization() {
  std::lock_guard lock(mutex_);
  ++authorizationRequests_;
}

void LocationManager::requestWhenInUseAuthorization() {
  std::lock_guard lock(mutex_);
  ++authorizationRequests_;
}

int LocationManager::authorizationRequestCount() const {
  std::lock_guard lock(mutex_);
  return authorizationRequests_;
}

AuthorizationStatus LocationManager::authorizationStatus() {
  return LocationCenter::shared().status();
}

void LocationManager::setAuthorizationStatus(AuthorizationStatus status) {
  LocationCenter::shared().setStatus(status);
}

bool LocationManager::locationServicesEnabled() { return LocationCenter::shared().enabled(); }

void LocationManager::setLocationServicesEnabled(bool enabled) {
  LocationCenter::shared().setEnabled(enabled);
}

void LocationManager::setPositionSource(std::shared_ptr<PositionSource> source) {
  LocationCenter::shared().setSource(std::move(source));
}

void LocationManager::receive(const Location& fix) {
  std::shared_ptr<LocationManagerDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    if (!updating_) return;
    if (last_ && distanceFilter_ >= 0) {
      // Distance is measured from the last fix let through, not the last received, so slow
      // movement adds up: with a filter of 10, fixes 6 and then 12 metres away give one drop and
      // one delivery. When either coordinate is invalid there is no distance and the fix passes.
      auto moved = fix.distanceFrom(*last_);
      if (moved && *moved < distanceFilter_) return;
    }
    last_ = fix;
    // The strong reference keeps the delegate alive through the call, which is made without the
    // mutex so that the delegate may stop the manager or change its settings from inside it.
    delegate = delegate_.lock();
  }
  if (delegate) delegate->locationManagerDidUpdateLocations(*this, {fix});
}

// Unlike receive(), this does not ask whether the manager is updating.
void LocationManager::postAuthorizationChange(AuthorizationStatus status) {
  std::shared_ptr<LocationManagerDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->locationManagerDidChangeAuthorization(*this, status);
}

}  // namespace korva
