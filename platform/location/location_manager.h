// Location managers: each delivers fixes to its delegate on the run loop of
// the thread that created it, while it is updating.
//
// The device-wide facts (authorisation status, whether location services are
// on, which position source feeds the fixes) are process-wide settings: there
// is no user to ask, so the application or a test sets them. A request for
// authorisation is recorded but changes nothing by itself.
// Never blocks the creating thread; never calls a delegate on another thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/location/location.h"
#include "platform/location/position_source.h"

namespace korva {

enum class AuthorizationStatus : int {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

enum class ActivityType : int {
  Other = 1,
  AutomotiveNavigation = 2,
  Fitness = 3,
  OtherNavigation = 4,
};

inline constexpr double kLocationAccuracyBest = -1.0;
inline constexpr double kLocationAccuracyThreeKilometers = 3000.0;
inline constexpr double kDistanceFilterNone = -1.0;

class LocationManager;

// Called on the manager's run loop. Methods left alone are ignored.
class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  // Never called with an empty array; the newest fix is last.
  virtual void locationManagerDidUpdateLocations(LocationManager& manager,
                                                 const std::vector<Location>& locations);
  virtual void locationManagerDidChangeAuthorization(LocationManager& manager,
                                                     AuthorizationStatus status);
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
 public:
  // A manager bound to the calling thread's run loop; that thread must run
  // its loop for fixes to arrive.
  static std::shared_ptr<LocationManager> create();
  ~LocationManager();
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  // Held weakly.
  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);

  ActivityType activityType() const;
  void setActivityType(ActivityType type);
  // Metres; kLocationAccuracyBest and kLocationAccuracyThreeKilometers are the
  // usual settings. A source delivers what it has whatever is asked.
  double desiredAccuracy() const;
  void setDesiredAccuracy(double metres);
  // A fix closer than this to the last delivered one is not delivered;
  // kDistanceFilterNone (or any negative value) delivers every fix.
  double distanceFilter() const;
  void setDistanceFilter(double metres);
  bool pausesLocationUpdatesAutomatically() const;
  void setPausesLocationUpdatesAutomatically(bool pauses);
  bool allowsBackgroundLocationUpdates() const;
  void setAllowsBackgroundLocationUpdates(bool allows);

  // Starting twice or stopping a stopped manager is harmless. No fix reaches
  // the delegate after stopUpdatingLocation() returned on the manager's thread.
  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdatingLocation() const;

  // The last fix delivered to the delegate.
  std::optional<Location> location() const;

  void requestAlwaysAuthorization();
  void requestWhenInUseAuthorization();
  // How many authorisation requests this manager made.
  int authorizationRequestCount() const;

  // Device-wide settings. Defaults: AuthorizedAlways, services enabled, no
  // source (managers start but receive nothing until one is installed).
  static AuthorizationStatus authorizationStatus();
  static void setAuthorizationStatus(AuthorizationStatus status);
  static bool locationServicesEnabled();
  static void setLocationServicesEnabled(bool enabled);
  // Replaces the source; a running source is stopped first, and the new one
  // starts at once when managers are updating. Null removes the source.
  static void setPositionSource(std::shared_ptr<PositionSource> source);

  struct Token;
  LocationManager(const Token&, std::shared_ptr<RunLoop> loop);

 private:
  friend class LocationCenter;
  void receive(const Location& fix);
  void postAuthorizationChange(AuthorizationStatus status);

  const std::shared_ptr<RunLoop> loop_;
  mutable std::mutex mutex_;
  std::weak_ptr<LocationManagerDelegate> delegate_;
  ActivityType activityType_ = ActivityType::Other;
  double desiredAccuracy_ = kLocationAccuracyBest;
  double distanceFilter_ = kDistanceFilterNone;
  bool pausesAutomatically_ = true;
  bool allowsBackground_ = false;
  bool updating_ = false;
  std::optional<Location> last_;
  int authorizationRequests_ = 0;
};

}  // namespace korva
