// QRVOfflineMap: the map SDK's public interface to offline city maps. An
// application lists the cities whose packages can be downloaded (hot cities,
// every city by province, a search by name), starts, updates, pauses and
// removes the download of a city, reads the state of every city it has
// downloaded and hears of every state change through its delegate.
//
// It keeps no state but its delegate: every operation goes to the shared
// offline bridge (LocalMap), and the bridge's events come back to the most
// recently created QRVOfflineMap. Works without any map view.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/offline/LocalMap.h"
#include "platform/location/location.h"

// A city (or province) whose package can be downloaded.
class QRVOLSearchRecord {
 public:
  std::optional<std::string> cityName;
  std::int32_t cityID = 0;
  std::int32_t size = 0;      // package bytes; a province's: the sum of its listed cities
  std::int32_t cityType = 0;  // 1 province, 2 city, 3 the whole-province entry
  // A province's cities, the whole-province entry first; none otherwise.
  std::optional<std::vector<QRVOLSearchRecord>> childCities;
};

// The download state of one city.
class QRVOLUpdateElement {
 public:
  std::optional<std::string> cityName;
  std::int32_t cityID = 0;
  std::int32_t size = 0;
  std::int32_t serversize = 0;  // the newer package's size when `update`
  std::int32_t ratio = 0;       // percent
  // 0 none, 1 downloading, 2 waiting, 3 suspended, 4 finished, 5 failed its
  // check, 6 network error, 7 storage error, 10 downloaded, to be imported.
  std::int32_t status = 0;
  bool update = false;
  korva::Coordinate pt;
};

class QRVOfflineMapDelegate {
 public:
  virtual ~QRVOfflineMapDelegate() = default;
  // type 0: a city changed state or progressed (state: its id); 1: packages
  // to import were found (their count); 2: a package is being extracted (its
  // position); 3: an import finished (packages that failed); 4: newer
  // packages exist (a city with one); 5: an import finished (packages
  // imported).
  virtual void onGetOfflineMapState(int /*type*/, int /*state*/) {}
};

class QRVOfflineMap final : public LocalMapDelegate,
                            public std::enable_shared_from_this<QRVOfflineMap> {
 public:
  // Runs the map component version check.
  static void initialize();
  // Null when the version check fails. The new object receives the bridge's
  // events from now on.
  static std::shared_ptr<QRVOfflineMap> create();
  ~QRVOfflineMap() override;
  QRVOfflineMap(const QRVOfflineMap&) = delete;
  QRVOfflineMap& operator=(const QRVOfflineMap&) = delete;

  std::shared_ptr<QRVOfflineMapDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<QRVOfflineMapDelegate>& delegate) { delegate_ = delegate; }

  // Starts or resumes a city's download: a suspended city resumes, one
  // stopped by a network error resumes while the probed host is reachable
  // (OfflineHostProbe.h), one outside the download list is added; false
  // for any other state.
  bool start(int cityId);
  bool update(int cityId);
  bool pause(int cityId);
  // Removes a city's record and package; false when nothing was removed
  // (no such city, or its folder could not be reached).
  bool remove(int cityId);
  // Does nothing; false.
  bool scan(bool flag);
  // Imports the offline packages copied into Documents as zip files, on a
  // thread of the importer's own: events 1 and 2 as packages are counted
  // and extracted, then 3 and 5. False while an import runs or without a
  // bridge. Destroying the last holder of the bridge ends a waiting import
  // (without further events) and joins its thread.
  bool importLocalMap();

  // Null when the query fails.
  std::optional<std::vector<QRVOLSearchRecord>> getHotCityList();
  // Empty when the directory query fails; null only without a bridge.
  std::optional<std::vector<QRVOLSearchRecord>> getOfflineCityList();
  // Null for a null name; an empty name lists every city.
  std::optional<std::vector<QRVOLSearchRecord>> searchCity(const std::optional<std::string>& name);
  // Null for an empty download list.
  std::optional<std::vector<QRVOLUpdateElement>> getAllUpdateInfo();
  // `size` is the downloaded part of the package here.
  std::optional<QRVOLUpdateElement> getUpdateInfo(int cityId);

  const std::shared_ptr<LocalMap>& bridge() const { return localMap_; }

  // LocalMapDelegate.
  void onGetUpdateResult(int cityId) override;
  void onGetDiskSpaceLackResult() override;
  void onGetCountOfImportMapZipFile(int count) override;
  void onGetIndexOfCompressingZipFile(int index) override;
  void onGetResultOfCompressOperation(int result) override;
  void onGetResultOfLocalMapVersionUpdata(int value) override;
  void onGetImportLocalMapResult(int imported, int failCount) override;

 private:
  QRVOfflineMap() = default;
  void send(int type, int state);

  std::weak_ptr<QRVOfflineMapDelegate> delegate_;
  std::shared_ptr<LocalMap> localMap_;
  // Whether packages that failed to import are deleted; never set.
  bool deleteFailedImports_ = false;
};
