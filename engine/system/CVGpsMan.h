// The engine's device location and compass service: CVGpsMan keeps the last
// location record and notifies its observers when it changes, CVCompass keeps
// the last heading, and IphoneGPSMan adapts the platform's location manager
// and feeds both. Platform calls always run on the main queue; the engine side
// only asks for them and never waits. Observers run with the observer lock
// held and must not wait for another thread that needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/location/location_manager.h"

namespace _korva_vi {
namespace vi_map {

struct CVGpsDetailInfo {
  std::int32_t state;  // 1 no fix, 3 fix
  float longitude;
  float latitude;
  float course;
  float speed;
  float reserved;
  float accuracy;  // metres, horizontal
  std::int16_t s16;
  std::int64_t l64;
  std::int64_t unused64;
  std::int32_t flag;  // 1 from every producer
};

struct tagCompassInfo {
  std::int32_t valid;
  std::int32_t heading;  // magnetic, whole degrees
  std::int32_t jitter;
};

class CVGpsObserver {
 public:
  virtual ~CVGpsObserver() = default;
  virtual void UpdateGps(CVGpsDetailInfo* info) = 0;
};

class CVGpsMan {
 public:
  static int Initialize();
  static int UnInitialize();
  // 0 for a null observer, when not started, or when already attached.
  static int AttachGpsObserver(CVGpsObserver* observer);
  static int DetachGpsObserver(CVGpsObserver* observer);
  static CVGpsDetailInfo GetLastLocation();
  // The previous pause flag.
  static int Pause(int pause);
  static int GetGPSState();
  // Takes a new record (accuracy aside) and notifies when any field changed;
  // ignored when not started or paused.
  static void SetDetailInfo(const CVGpsDetailInfo& info);
  static void NotifyObserver();
};

class CVCompass {
 public:
  static int Init();
  static int UnInit();
  static int IsHaveCompassSensor();
  static int GetCompassInfo(tagCompassInfo& info);
  static void SetCompassInfo(const tagCompassInfo& info);
};

// The platform side. Its operations are called on the main queue.
class IphoneGPSMan : public korva::LocationManagerDelegate,
                     public std::enable_shared_from_this<IphoneGPSMan> {
 public:
  static std::shared_ptr<IphoneGPSMan> sharedInstance();

  void initializeLocation();
  void unInitializeLocation();
  void initializeHeading();
  void unInitializeHeading();
  void startUpdatingLocation();
  void stopUpdatingLocation();
  void startUpdatingHeading();
  void stopUpdatingHeading();
  bool compassAvailable() const;
  void getLastLocation(CVGpsDetailInfo* info);
  void onLocationTimer();

  void locationManagerDidUpdateLocations(korva::LocationManager& manager,
                                         const std::vector<korva::Location>& locations) override;
  // A fix from the platform: kept as the best location unless it is stale,
  // invalid, or far worse than the one held.
  void didUpdateToLocation(const korva::Location& location);
  // Errors of the platform's location domain: 0 no location yet, 1 denied, 2 network.
  void didFailWithError(int code);
  void didUpdateHeading(double magneticHeading);

 private:
  void RecordOf(const korva::Location& location, CVGpsDetailInfo* info) const;

  std::shared_ptr<korva::LocationManager> m_locationManager;
  mutable std::mutex m_mutex;  // the best location and the flag: read from engine threads
  std::unique_ptr<korva::Location> m_bestEffortAtLocation;
  int m_bGotLocation = 0;
  bool m_headingUpdates = false;
};

}  // namespace vi_map
}  // namespace _korva_vi
