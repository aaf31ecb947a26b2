// LocalMap: the bridge between the public offline-map interface and the map
// engine's offline-city records. Each request becomes one of the map
// control's record operations; the control's result bundles become the value
// objects below; the offline messages that LocalMapEngine reposts become
// LocalMapDelegate calls. The bridge owns the package importer (through
// LocalMapImporting) and answers it.
//
// The bridge needs a map control even when no map view exists: it then has
// the map-view manager create the first control and releases its reference
// when it goes.
//
// Failures are answered as failures: an operation that could not reach a
// control, or that the control refused, answers false.
//
// Main thread only, except the record import after a finished download,
// which runs on a global queue with its own reference on the control, and
// the importer's record imports, made one after another from a serial queue
// of the bridge's own, the same way. Each of those carries an id, unique in
// the process, that the engine gives back with its end (message 6's data):
// each import is told the end of its own request.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVString.h"
#include "mapsdk/offline/LocalMapImport.h"
#include "platform/base/dispatch.h"
#include "platform/base/notification_center.h"

namespace _korva_framework {
class IVMapbaseInterface;
}

// Posted (no object) on the SDK's centre when the engine says a city package
// has been downloaded completely; the bridge then has it imported.
inline constexpr const char* MSG_MAP_OFF_UPDATE = "MSG_MAP_OFF_UPDATE";

// Map rectangle of four signed 64-bit values.
struct LocalMapBound {
  std::int64_t left = 0;
  std::int64_t right = 0;
  std::int64_t top = 0;
  std::int64_t bottom = 0;
};

struct LocalMapPoint {
  double x = 0;
  double y = 0;
};

// One city record of the user's download list.
class LocalMapElement {
 public:
  std::int32_t cityId = 0;              // "id"
  std::optional<std::string> cityName;  // "name"
  std::int32_t dataSize = 0;            // "mapoldsize": the current package's size
  std::int32_t radio = 0;               // "ratio": progress in percent
  std::int32_t downloadStatus = -1;     // "status"
  LocalMapPoint center;                 // "x", "y": Mercator
  bool isUpdate = false;                // "up" == 1
  std::int32_t serverSize = 0;          // "mapsize", read only when isUpdate
  std::int32_t mapLevel = 0;            // "lev", read only for one city
};

class LocalMapInfo {
 public:
  std::shared_ptr<LocalMapElement> localData;
  std::shared_ptr<LocalMapElement> serverData;  // never filled
  LocalMapBound bound;                          // never filled
};

// One city of the directory lists.
class LocalCityInfo {
 public:
  std::int32_t cityId = 0;              // "id"
  std::optional<std::string> cityName;  // "name"
  std::int32_t dataSize = 0;            // "mapsize"; a province's: the sum of its children
  std::int32_t cityType = 0;            // "cty"
  std::optional<std::vector<LocalCityInfo>> childCity;  // a province's cities
  LocalMapPoint center;                                 // never filled
  LocalMapBound bound;                                  // never filled
};

// The city at the map centre.
class QROfflineCityInfo {
 public:
  std::int32_t iType = -1;
  std::int32_t iCityID = 0;  // "code"
  LocalMapPoint pt;
  std::int32_t level = -1;  // "level"
  bool bSupBus = false;
  bool bSupSubway = false;
  bool bSupTraffic = false;
  std::optional<std::string> uid;
  std::optional<std::string> cityName;  // "name"
};

// Declared for applications; nothing produces them.
class QROfflineCityElement {
 public:
  std::int64_t count = 0;
  std::int64_t code = 0;
  std::string name;
};

class LocalMapVersionTime {
 public:
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
};

// What the bridge tells its delegate; every method is optional.
class LocalMapDelegate {
 public:
  virtual ~LocalMapDelegate() = default;
  // A city of the download list changed state or progressed.
  virtual void onGetUpdateResult(int /*cityId*/) {}
  virtual void onGetNetworkErrorResult() {}
  // A state or progress message came while 3 145 727 bytes or less were
  // free.
  virtual void onGetDiskSpaceLackResult() {}
  virtual void onGetCountOfImportMapZipFile(int /*count*/) {}
  virtual void onGetIndexOfCompressingZipFile(int /*index*/) {}
  virtual void onGetResultOfCompressOperation(int /*result*/) {}
  // -1 when the version check recorded no newer package.
  virtual void onGetResultOfLocalMapVersionUpdata(int /*value*/) {}
  virtual void onGetImportLocalMapResult(int /*imported*/, int /*failCount*/) {}
};

class LocalMap final : public LocalMapImportHost, public std::enable_shared_from_this<LocalMap> {
 public:
  using IVMapbaseInterface = _korva_framework::IVMapbaseInterface;
  // Makes the importer a bridge owns; the bridge is its host.
  using ImporterFactory = std::function<std::unique_ptr<LocalMapImporting>(LocalMapImportHost&)>;

  // More than this many free bytes let state and progress messages through.
  static constexpr double kDiskSpaceThreshold = 3145727;

  // The shared bridge, made on first use (and again after a release).
  static std::shared_ptr<LocalMap> getLocalMapInstance();
  // Forgets the shared bridge; it goes when its last holder lets go.
  static void releaseLocalMapInstance();
  // Tests: bridges made from now on get their importer from `factory` (the
  // real importer when empty).
  static void setImporterFactoryForTesting(ImporterFactory factory);

  ~LocalMap() override;
  LocalMap(const LocalMap&) = delete;
  LocalMap& operator=(const LocalMap&) = delete;

  std::shared_ptr<LocalMapDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<LocalMapDelegate>& delegate) { delegate_ = delegate; }

  LocalMapImporting* localMapImport() const { return localMapImport_.get(); }

  // The control every record operation uses: the one the bridge created, a
  // listed map view's, or the manager's first control, created now.
  IVMapbaseInterface* getMapControlForOffline();

  // -- Record operations; false without a control or for a negative id.
  bool add(int cityId);
  bool update(int cityId);
  bool updateAll();
  // Resumes or starts a download; a suspended city at 100 % is imported
  // instead. False for a missing or finished record.
  bool start(int cityId);
  bool startAll(int mode);
  // False for a missing or finished record.
  bool stop(int cityId);
  bool stopAll(int mode);
  // False too when the engine removed nothing.
  bool remove(int cityId);
  // Removes every record and package.
  bool removeAll();

  // -- Queries.
  bool getLocalMapInfo(int cityId, LocalMapInfo* info);
  // False when the download list is empty.
  bool getAllDownLoadCityInfo(std::vector<std::shared_ptr<LocalMapInfo>>* out);
  bool getHotCityInfo(std::vector<LocalCityInfo>* out);
  // Every city of the directory, provinces with their cities.
  bool getAllChineseCityInfo(std::vector<LocalCityInfo>* out);
  // The cities matching `key` (every city for an empty key).
  bool getSearchCitiesInfo(std::vector<LocalCityInfo>* out, const std::optional<std::string>& key);
  std::shared_ptr<QROfflineCityInfo> getMapCityInfo();

  // Starts one import of the zip files copied into Documents on the
  // importer's own thread; false while one runs or without an importer.
  bool importLocalMap();

  // -- The importer's answers; true when an importer exists.
  bool startImportLocalMap();
  bool ingoreImportLocalMap();
  bool deleteImportFailLocalMap();
  bool noDeleteImportFailLocalMap();

  // -- Message entry points.
  void onEngineMessage(const korva::Notification& notification);
  // `request`: the id an end (type 6) carries, of the request it ends (0:
  // none).
  void onMsgProc(unsigned int message, unsigned int type, int lparam, std::uint32_t request = 0);
  int onAppDataOK(unsigned int type, int lparam, std::uint32_t request = 0);
  void offlineMapDownLoadedHandler();

  // LocalMapImportHost: the importer's request to import what it extracted.
  void importExtractedPackages() override;

 private:
  LocalMap();
  void observe();
  // The province list of the directory query for `key`.
  bool cityLists(std::vector<LocalCityInfo>* out, const _korva_vi::CVString& key);
  // Runs the control's record import (first, second) on a global queue with
  // the control taken here, on the main thread, and held meanwhile.
  void importOnGlobalQueue(int first, int second);
  // The engine requests the importer had the bridge make whose end (message
  // 6) has not come yet, in the order made, each with its id and the counts
  // of the import that asked for it (main thread). An end is matched to its
  // request by the id it carries; an end of an id not owed is another's
  // request and is not the app's import's. The engine serves its requests
  // one after another in the order they came, so one owed that was made
  // before the request just ended was cut off and is awaited no more, and
  // so is one the engine did not take (the command's answer).
  struct SdkImportEnd {
    std::uint32_t id = 0;
    int failed = 0;   // the import's errUnzipfileCount
    int waiting = 0;  // its waitingZipfileCount
    int gone = 0;     // its goneZipfileCount
  };
  // Has the engine import what the importer let out (record import (0, 1)
  // under a fresh id), owing the importer's end with the counts of `owed`.
  void importForImporter(SdkImportEnd owed);
  bool answerImporter(int state);

  std::weak_ptr<LocalMapDelegate> delegate_;
  std::unique_ptr<LocalMapImporting> localMapImport_;
  bool createdFirstController_ = false;
  bool hasEngine_ = false;
  // Package files the engine's current import scan found (its message 101;
  // main thread): those it does not install failed, or wait for room.
  int scanFound_ = 0;
  std::deque<SdkImportEnd> sdkImportEnds_;
  // Where those requests are made, one after another in the order above.
  std::shared_ptr<korva::DispatchQueue> sdkImportQueue_;
};
