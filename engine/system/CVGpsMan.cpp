/*
 * Passes location and heading between the platform's location manager and the engine. Calls from
 * the engine switch the one shared IphoneGPSMan on and off by tasks queued on the main thread, so
 * they return before the manager has acted. The manager's callbacks keep the latest accepted fix,
 * which GetLastLocation reads on demand. Records handed to SetDetailInfo are pushed to the
 * attached observers when they differ from the last one, while headings are merely stored for
 * polling. Observers can be attached only after Initialize, and UnInitialize drops them all.
 */
#include "engine/system/CVGpsMan.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/base/CVMutex.h"
#include "platform/base/dispatch.h"
#include "platform/base/notification_center.h"

namespace _korva_vi {
namespace vi_map {

namespace {

struct GpsState {
  // Held while observers are called, so removing one waits for a round in progress on another
  // thread.
  CVMutex obMutex;   // the observers
  // Also guards handle and paused. It is released before obMutex is taken wherever both are
  // needed, so the two have no nesting order to keep.
  CVMutex recMutex;  // the last record
  std::shared_ptr<IphoneGPSMan> handle;
  std::vector<CVGpsObserver*> observers;
  int paused = 0;
  CVGpsDetailInfo last{};
  GpsState() {
    obMutex.Create();
    recMutex.Create();
    // State 1 with zeroed fields is what a reader gets before there is a fix, as in
    // getLastLocation.
    last.state = 1;
  }
};

GpsState& Gps() {
  static GpsState* state = new GpsState;  // lives for the process
  return *state;
}

struct CompassState {
  std::mutex mutex;
  std::shared_ptr<IphoneGPSMan> handle;
  int haveCompass = 0;
  tagCompassInfo info{};
};

CompassState& Compass() {
  static CompassState* state = new CompassState;
  return *state;
}

void OnMain(std::function<void()> work) { korva::DispatchQueue::main()->async(std::move(work)); }

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---------------------------------------------------------------- CVGpsMan

int CVGpsMan::Initialize() {
  GpsState& g = Gps();
  std::shared_ptr<IphoneGPSMan> handle;
  {
    CVMutexGuard guard(g.recMutex);
    // A repeated call queues nothing and leaves a pause in force.
    if (g.handle) return 1;
    g.handle = IphoneGPSMan::sharedInstance();
    if (!g.handle) return 0;
    handle = g.handle;
    g.paused = 0;
  }
  // The task owns its own pointer, so an UnInitialize that empties g.handle first cannot leave it
  // without an object.
  OnMain([handle] { handle->initializeLocation(); });
  return 1;
}

int CVGpsMan::UnInitialize() {
  GpsState& g = Gps();
  std::shared_ptr<IphoneGPSMan> handle;
  {
    CVMutexGuard guard(g.recMutex);
    handle = std::move(g.handle);
    g.handle.reset();
    g.paused = 0;
  }
  if (handle) OnMain([handle] { handle->unInitializeLocation(); });
  CVMutexGuard guard(g.obMutex);
  g.observers.clear();
  return 1;
}

// The pointer is kept but not owned: an observer must be detached before it is destroyed. Null, a
// duplicate or a call before Initialize gives 0.
int CVGpsMan::AttachGpsObserver(CVGpsObserver* observer) {
  GpsState& g = Gps();
  if (observer == nullptr) return 0;
  {
    CVMutexGuard guard(g.recMutex);
    if (!g.handle) return 0;
  }
  CVMutexGuard guard(g.obMutex);
  for (CVGpsObserver* o : g.observers) {
    if (o == observer) return 0;
  }
  g.observers.push_back(observer);
  return 1;
}

int CVGpsMan::DetachGpsObserver(CVGpsObserver* observer) {
  GpsState& g = Gps();
  {
    CVMutexGuard guard(g.recMutex);
    if (!g.handle) return 0;
  }
  CVMutexGuard guard(g.obMutex);
  for (auto it = g.observers.begin(); it != g.observers.end(); ++it) {
    if (*it == observer) {
      g.observers.erase(it);
      return 1;
    }
  }
  return 0;
}

CVGpsDetailInfo CVGpsMan::GetLastLocation() {
  GpsState& g = Gps();
  CVMutexGuard guard(g.recMutex);
  // Takes the manager's m_mutex while recMutex is held. Code holding m_mutex must therefore
  // release it before calling SetDetailInfo, or two threads could deadlock. Without a handle the
  // last stored record is returned.
  if (g.handle) g.handle->getLastLocation(&g.last);
  return g.last;
}

int CVGpsMan::Pause(int pause) {
  GpsState& g = Gps();
  std::shared_ptr<IphoneGPSMan> handle;
  int previous;
  {
    CVMutexGuard guard(g.recMutex);
    previous = g.paused;
    // Takes effect at once in SetDetailInfo, before the queued stop has run. Initialize sets it
    // back to 0, so a pause asked for earlier does not last.
    g.paused = pause;
    handle = g.handle;
  }
  if (handle) {
    OnMain([handle, pause] {
      if (pause)
        handle->stopUpdatingLocation();
      else
        handle->startUpdatingLocation();
    });
  }
  return previous;
}

int CVGpsMan::GetGPSState() { return 0; }

void CVGpsMan::SetDetailInfo(const CVGpsDetailInfo& info) {
  GpsState& g = Gps();
  bool changed = false;
  {
    CVMutexGuard guard(g.recMutex);
    if (!g.handle || g.paused) return;
    CVGpsDetailInfo& l = g.last;
    // An identical record wakes nobody: a second report with the same position, state and other
    // compared fields ends here.
    changed = l.state != info.state || l.longitude != info.longitude ||
              l.latitude != info.latitude || l.course != info.course || l.speed != info.speed ||
              l.s16 != info.s16 || l.l64 != info.l64 || l.flag != info.flag;
    l.state = info.state;
    l.longitude = info.longitude;
    l.latitude = info.latitude;
    l.course = info.course;
    l.speed = info.speed;
    l.s16 = info.s16;
    l.l64 = info.l64;
    l.flag = info.flag;
  }
  // Called after the guard's scope has closed, because NotifyObserver takes recMutex itself.
  if (changed) NotifyObserver();
}

void CVGpsMan::NotifyObserver() {
  GpsState& g = Gps();
  CVGpsDetailInfo last;
  {
    CVMutexGuard guard(g.recMutex);
    // Works on a copy so that recMutex is free during the callbacks, and an observer may call
    // GetLastLocation. The pointer observers receive is to this local and is good only during the
    // call.
    last = g.last;
  }
  CVMutexGuard guard(g.obMutex);
  for (CVGpsObserver* o : g.observers) o->UpdateGps(&last);
}

// ---------------------------------------------------------------- CVCompass

int CVCompass::Init() {
  CompassState& c = Compass();
  std::shared_ptr<IphoneGPSMan> handle;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.handle) return 1;
    c.haveCompass = 1;
    c.handle = IphoneGPSMan::sharedInstance();
    if (!c.handle) return 0;
    handle = c.handle;
  }
  OnMain([handle] { handle->initializeHeading(); });
  return 1;
}

int CVCompass::UnInit() {
  CompassState& c = Compass();
  std::shared_ptr<IphoneGPSMan> handle;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.haveCompass = 0;
    handle = std::move(c.handle);
    c.handle.reset();
  }
  if (handle) OnMain([handle] { handle->unInitializeHeading(); });
  return 1;
}

int CVCompass::IsHaveCompassSensor() { return 1; }

int CVCompass::GetCompassInfo(tagCompassInfo& info) {
  CompassState& c = Compass();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Before the first heading this is the value-initialized record, still answered with 1. UnInit
  // does not clear it, so the last heading stays readable.
  info = c.info;
  return 1;
}

void CVCompass::SetCompassInfo(const tagCompassInfo& info) {
  CompassState& c = Compass();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.info = info;
}

// ---------------------------------------------------------------- IphoneGPSMan

std::shared_ptr<IphoneGPSMan> IphoneGPSMan::sharedInstance() {
  // The object must be owned by a shared_ptr, since weak_from_this would otherwise give an empty
  // delegate.
  static std::shared_ptr<IphoneGPSMan>* instance =
      new std::shared_ptr<IphoneGPSMan>(new IphoneGPSMan);
  return *instance;
}

void IphoneGPSMan::initializeLocation() {
  {
    // m_mutex covers the fix and m_bGotLocation only. m_locationManager is used without it, which
    // is why the engine's calls reach these methods through OnMain.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bGotLocation = 0;
  }
  if (!m_locationManager) m_locationManager = korva::LocationManager::create();
  m_locationManager->setDelegate(weak_from_this());
  m_locationManager->setDesiredAccuracy(korva::kLocationAccuracyBest);
  m_locationManager->startUpdatingLocation();
}

void IphoneGPSMan::unInitializeLocation() {
  if (m_locationManager) m_locationManager->stopUpdatingLocation();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bestEffortAtLocation.reset();
}

void IphoneGPSMan::initializeHeading() {
  if (m_locationManager) m_locationManager->stopUpdatingLocation();
  m_locationManager = korva::LocationManager::create();
  m_locationManager->setDelegate(weak_from_this());
  m_locationManager->setDesiredAccuracy(korva::kLocationAccuracyBest);
  m_headingUpdates = true;
}

void IphoneGPSMan::unInitializeHeading() {
  m_headingUpdates = false;
  if (m_locationManager) m_locationManager->stopUpdatingLocation();
  m_locationManager.reset();
}

void IphoneGPSMan::startUpdatingLocation() {
  if (!m_locationManager) return;
  // Needed again on each start, because stopUpdatingLocation clears the delegate.
  m_locationManager->setDelegate(weak_from_this());
  m_locationManager->startUpdatingLocation();
}

void IphoneGPSMan::stopUpdatingLocation() {
  if (m_locationManager) {
    m_locationManager->stopUpdatingLocation();
    m_locationManager->setDelegate({});
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bGotLocation = 0;
  // Forgets the fix, so after a pause getLastLocation reports state 1 and zeros until a new one is
  // accepted.
  m_bestEffortAtLocation.reset();
}

void IphoneGPSMan::startUpdatingHeading() {
  if (m_locationManager) m_headingUpdates = true;
}

void IphoneGPSMan::stopUpdatingHeading() { m_headingUpdates = false; }

bool IphoneGPSMan::compassAvailable() const {
  return m_locationManager != nullptr && m_headingUpdates;
}

// Leaves s16 and l64 untouched, so callers pass a zeroed record. State 3 marks a record built from
// a fix.
void IphoneGPSMan::RecordOf(const korva::Location& l, CVGpsDetailInfo* info) const {
  info->state = 3;
  info->longitude = static_cast<float>(l.coordinate.longitude);
  info->latitude = static_cast<float>(l.coordinate.latitude);
  info->course = static_cast<float>(l.course);
  info->speed = static_cast<float>(l.speed);
  info->accuracy = static_cast<float>(l.horizontalAccuracy);
  info->flag = 1;
}

void IphoneGPSMan::getLastLocation(CVGpsDetailInfo* info) {
  if (info == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::memset(info, 0, sizeof(*info));
  if (m_bestEffortAtLocation) {
    RecordOf(*m_bestEffortAtLocation, info);
  } else {
    info->state = 1;
  }
}

void IphoneGPSMan::onLocationTimer() {
  korva::Location l;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_bestEffortAtLocation) {
    l.coordinate = m_bestEffortAtLocation->coordinate;
    // Each tick moves the held position slightly south: 40.080535 becomes 40.080525. The step is
    // larger than the spacing of floats near 40 (about 0.000004), so it survives RecordOf's cast
    // and SetDetailInfo sees a change.
    l.coordinate.latitude -= 0.00001;
  } else {
    l.coordinate.latitude = 40.080535;
    l.coordinate.longitude = 116.364098;
  }
  l.altitude = 2;
  l.horizontalAccuracy = 150;
  l.timestamp = Now();
  m_bestEffortAtLocation = std::make_unique<korva::Location>(l);
  m_bGotLocation = 1;
  // Released first because SetDetailInfo takes recMutex, which GetLastLocation holds while waiting
  // for m_mutex.
  lock.unlock();
  CVGpsDetailInfo info{};
  RecordOf(l, &info);
  CVGpsMan::SetDetailInfo(info);
}

void IphoneGPSMan::locationManagerDidUpdateLocations(
    korva::LocationManager&, const std::vector<korva::Location>& locations) {
  // Takes just the last element of a batch; an empty batch is ignored.
  if (!locations.empty()) didUpdateToLocation(locations.back());
}

void IphoneGPSMan::didUpdateToLocation(const korva::Location& location) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The age and 2000 limits apply only once a fix is held, so a poor first fix is better than
  // none. With accuracy 3000 the first is kept, a later 2500 is dropped and a fresh 1500 replaces
  // it. A negative accuracy is refused even as the first.
  if (Now() - location.timestamp > 1.0 && m_bestEffortAtLocation) return;
  if (location.horizontalAccuracy < 0) return;
  if (m_bestEffortAtLocation && location.horizontalAccuracy > 2000) return;
  m_bestEffortAtLocation = std::make_unique<korva::Location>(location);
  m_bGotLocation = 1;
  // A handler of the notification may ask for the location, which locks m_mutex again; std::mutex
  // is not recursive.
  lock.unlock();
  korva::ValueDictionary info;
  info["altitude"] = korva::Value(location.altitude);
  korva::NotificationCenter::defaultCenter().post("NotificationLocationUpdate", nullptr,
                                                  korva::Value(info));
}

void IphoneGPSMan::didFailWithError(int code) {
  if (code == 0 || code == 2) {
    if (m_locationManager) {
      // Codes 0 and 2 are answered by a restart, keeping the held fix and telling no observer.
      m_locationManager->stopUpdatingLocation();
      m_locationManager->startUpdatingLocation();
    }
  } else if (code == 1) {
    CVGpsDetailInfo info{};
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bGotLocation = 0;
      if (m_bestEffortAtLocation) RecordOf(*m_bestEffortAtLocation, &info);
    }
    // Overrides the 3 from RecordOf: observers get the last known position, or zeros if there was
    // none, marked with state 1.
    info.state = 1;
    info.flag = 1;
    CVGpsMan::SetDetailInfo(info);
    // Posted even when SetDetailInfo drops the record as unchanged or paused.
    korva::NotificationCenter::defaultCenter().post("KORVAMAP.LOCATION.ERROR");
  }
}

void IphoneGPSMan::didUpdateHeading(double magneticHeading) {
  tagCompassInfo info;
  info.valid = 1;
  // The cast cuts the fraction instead of rounding: 359.9 becomes 359.
  info.heading = static_cast<std::int32_t>(magneticHeading);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // Comes from the clock, not from the sensor, and lies between 0 and 3: 1003 ms gives 3.
  info.jitter = static_cast<std::int32_t>(ms % 4);
  CVCompass::SetCompassInfo(info);
}

}  // namespace vi_map
}  // namespace _korva_vi
