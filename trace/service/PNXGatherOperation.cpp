/*
 * Runs one gathering from its checks to its end on the thread that executes main(). Fixes arriving
 * from the location manager only replace latestLocation_; the timer on the run loop calls
 * gather(), which publishes that position in PNXStaticData, has a record built from it, stores the
 * record and triggers the fence evaluation. stop() and changeInterval() come from other threads,
 * so mutex_ guards the stop flag, the run loop, the manager and the timer that they share with
 * main().
 */
#include "trace/service/PNXGatherOperation.h"

#include <chrono>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/device/device.h"
#include "trace/fence/PNXLocalFenceCalculator.h"
#include "trace/protocol/PNXProtocolFormat.h"
#include "trace/service/PNXNotifications.h"
#include "trace/service/PNXSetupInfo.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

constexpr std::string_view kTag = "trace.gather";
constexpr std::uint16_t kLocationBusiness = 3;

// Truncation toward zero that stays defined for any double the platform gives.
std::int64_t truncated(double v) {
  // Written as a negated test so that NaN, which fails both comparisons, also gives 0. The limits
  // lie just inside the 64-bit range, beyond which the cast would be undefined.
  if (!(v > -9.2e18 && v < 9.2e18)) return 0;
  return static_cast<std::int64_t>(v);
}

void postGatherAction(PNXGatherAction action) {
  korva::ValueDictionary info;
  info["action"] = korva::Value(static_cast<std::uint64_t>(action));
  korva::NotificationCenter::defaultCenter().post(std::string(PNXGatherOperationResultNotification),
                                                  nullptr, korva::Value(std::move(info)));
}

}  // namespace

// Forwards the location manager's callbacks to the operation. It holds a plain reference, so it
// must not be called once the operation is gone.
class PNXGatherOperation::Fixes final : public korva::LocationManagerDelegate {
 public:
  explicit Fixes(PNXGatherOperation& owner) : owner_(owner) {}
  void locationManagerDidUpdateLocations(korva::LocationManager&,
                                         const std::vector<korva::Location>& fixes) override {
    owner_.received(fixes);
  }

 private:
  PNXGatherOperation& owner_;
};

PNXGatherOperation::PNXGatherOperation() : fixes_(std::make_shared<Fixes>(*this)) {}

PNXGatherOperation::~PNXGatherOperation() = default;

PNXLocation PNXGatherOperation::locationFrom(const korva::Location& fix, std::uint64_t now) {
  PNXLocation l;
  l.latitude = fix.coordinate.latitude;
  l.longitude = fix.coordinate.longitude;
  // Truncated, then kept in the record's widths.
  l.altitude = static_cast<std::int16_t>(truncated(fix.altitude));
  // A negative speed or course is stored as 0. Otherwise a speed of 12.5 becomes 4500, and a
  // course is halved so that 0 to 360 fits into 8 bits: 271 becomes 135.
  l.speed = fix.speed >= 0 ? static_cast<std::uint16_t>(truncated(fix.speed * 360)) : 0;
  l.bearing = fix.course >= 0 ? static_cast<std::uint8_t>(truncated(fix.course * 0.5)) : 0;
  l.accuracy = static_cast<std::uint16_t>(truncated(fix.horizontalAccuracy));
  l.loctime = now;
  return l;
}

void PNXGatherOperation::received(const std::vector<korva::Location>& fixes) {
  // An empty update leaves the last known position in place for the next tick.
  if (fixes.empty()) return;
  latestLocation_ = locationFrom(fixes.back(), korva::Clock::unixSeconds());
}

void PNXGatherOperation::gather() {
  const std::uint64_t now = korva::Clock::unixSeconds();
  PNXStaticData::setLastGatherTimeStamp(now);
  // The old position has to be saved before setCurrentLocation() overwrites it.
  PNXStaticData::setPreviousLocation(PNXStaticData::currentLocation());
  PNXLocation current = latestLocation_;
  // The record bears the time of the tick, not of the fix. When no new fix has come in, the same
  // position is stored again under a new time.
  current.loctime = now;
  PNXStaticData::setCurrentLocation(current);

  // Must follow setCurrentLocation(): PNXLocationProtocol takes the position from PNXStaticData,
  // not from an argument. The tick's time also serves as the message number.
  const auto record = PNXProtocolFormat::packRequestDataWithBusinessID(kLocationBusiness, now);
  if (record.empty()) {
    korva::log::error(kTag, "the location record could not be built; this tick is not stored");
  } else if (PNXSqliteManager* store = PNXSqliteManager::defaultManager()) {
    const std::string entity = PNXStaticData::entityName();
    bool stored = false;
    std::string why;
    // A gathered position is on the disk before the tick ends.
    store->inDatabase([&](PNXDatabase& db) {
      stored = db.executeUpdate("insert into location values(?,?,?,?,?)",
                                {korva::Value(), korva::Value(entity), korva::Value(record),
                                 korva::Value(now), korva::Value(now)});
      if (!stored) why = db.lastErrorMessage();
    });
    noteStored(stored, why);
  }
  // Reached even when the record could not be built or stored, so fences do not depend on the
  // local store.
  korva::NotificationCenter::defaultCenter().post(std::string(PNXLocalFenceCalculateNotification));
  // Client-side fences are evaluated on this thread, before the gather step ends.
  PNXLocalFenceCalculator::calculateStatus();
}

// Three failures followed by a success give one error at the first failure and one warning that
// counts 3 lost positions; a success with no failure before it logs nothing.
void PNXGatherOperation::noteStored(bool stored, const std::string& why) {
  if (!stored) {
    // Once per run of failures: a full disk would otherwise log every tick.
    if (unstored_++ == 0) {
      korva::log::error(kTag, "the local store cannot take positions (" + why +
                                  "); positions are not kept until it can write again");
    }
    return;
  }
  if (unstored_ > 0) {
    korva::log::warning(kTag, "the local store takes positions again; " +
                                  std::to_string(unstored_) +
                                  " gathered while it could not write were lost");
    unstored_ = 0;
  }
}

// The caller holds mutex_, and runloop_ must be set already. The old timer is invalidated first,
// or it would go on ticking beside the new one. The interval is read here and then fixed in the
// timer, so a changed setting takes effect only by arming again.
void PNXGatherOperation::armTimer(std::optional<korva::TimePoint> from) {
  if (timer_) timer_->invalidate();
  const auto interval =
      std::chrono::seconds(static_cast<std::int64_t>(PNXSetupInfo::gatherInterval()));
  const korva::TimePoint first = from ? *from + interval : korva::deadlineAfter(interval);
  timer_ = runloop_->scheduleTimer(first, interval, true, [this](korva::Timer&) { gather(); });
}

void PNXGatherOperation::main() {
  auto manager = korva::LocationManager::create();
  manager->setDelegate(fixes_);
  manager->setActivityType(static_cast<korva::ActivityType>(PNXStaticData::activityType()));
  manager->setDesiredAccuracy(PNXStaticData::desiredAccuracy());
  manager->setDistanceFilter(PNXStaticData::distanceFilter());
  manager->setPausesLocationUpdatesAutomatically(false);
  if (!korva::LocationManager::locationServicesEnabled()) {
    postGatherAction(PNXGatherAction::LocationServicesDisabled);
    return;
  }
  const double version = korva::Device::current().systemVersionNumber();
  if (version > 9) manager->setAllowsBackgroundLocationUpdates(true);
  // The request is made but its answer is not awaited: this run ends here, and a permission
  // granted later needs a new operation.
  if (korva::LocationManager::authorizationStatus() !=
      korva::AuthorizationStatus::AuthorizedAlways) {
    if (version > 8) manager->requestAlwaysAuthorization();
    postGatherAction(PNXGatherAction::NotAuthorizedAlways);
    return;
  }
  {
    // The flag is tested and the run loop published under one lock, so a stop() either came
    // earlier and is seen here, or comes later and finds a run loop and a manager to stop.
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) {
      // Stopped before it began: end without gathering.
      postGatherAction(PNXGatherAction::Ended);
      return;
    }
    runloop_ = korva::RunLoop::current();
    locationManager_ = manager;
  }
  // The ticks count from the start the application is told of, not from
  // when this thread gets round to the timer: an application that waits one
  // interval after its answer sees the first tick stored, however late this
  // thread was scheduled after the answer.
  const korva::TimePoint started = korva::Clock::now();
  postGatherAction(PNXGatherAction::Started);
  manager->startUpdatingLocation();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    armTimer(started);
  }
  // Blocks for as long as gathering lasts; the ticks run inside this call.
  runloop_->run();
  {
    // The lock is needed because stop() or changeInterval() may be using the same timer at this
    // moment. With the timer gone, a late changeInterval() does nothing.
    std::lock_guard<std::mutex> guard(mutex_);
    manager->stopUpdatingLocation();
    if (timer_) timer_->invalidate();
    timer_.reset();
    locationManager_.reset();
  }
  postGatherAction(PNXGatherAction::Ended);
}

// Before main() has published its objects this only sets the flag, which main() checks before it
// starts gathering.
void PNXGatherOperation::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  stopped_ = true;
  if (locationManager_) locationManager_->stopUpdatingLocation();
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (runloop_) runloop_->stop();
}

void PNXGatherOperation::changeInterval() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Without a live timer nothing is armed, so a stopped gathering is not revived. The wait starts
  // afresh: going from 30 to 10 seconds, 25 seconds into a wait, puts the next tick at 35, not at
  // 30.
  if (timer_ && timer_->isValid()) armTimer();
}
