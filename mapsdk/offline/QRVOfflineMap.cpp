/*
 * Wraps the shared LocalMap bridge for applications. Requests go straight down to the bridge, and
 * what it returns is copied into plain records, so callers never hold bridge data. Bridge
 * callbacks come back up as (type, state) number pairs through send(). Nothing about cities is
 * cached: start() and the version event read the download list afresh each time. Without a bridge,
 * operations return false and queries return null.
 */
#include "mapsdk/offline/QRVOfflineMap.h"

#include <utility>

#include "mapsdk/offline/OfflineHostProbe.h"
#include "mapsdk/view/QRVGeometry.h"
#include "mapsdk/view/QRVMapManager.h"

namespace {

// Goes one level deep: children are converted with `children` false, so a child's own list is
// dropped. A missing or empty child list leaves childCities null, not an empty vector.
QRVOLSearchRecord recordOf(const LocalCityInfo& city, bool children) {
  QRVOLSearchRecord record;
  record.cityName = city.cityName;
  record.cityID = city.cityId;
  record.size = city.dataSize;
  record.cityType = city.cityType;
  if (children && city.childCity && !city.childCity->empty()) {
    std::vector<QRVOLSearchRecord> listed;
    for (const LocalCityInfo& child : *city.childCity) listed.push_back(recordOf(child, false));
    record.childCities = std::move(listed);
  }
  return record;
}

std::vector<QRVOLSearchRecord> recordsOf(const std::vector<LocalCityInfo>& cities, bool children) {
  std::vector<QRVOLSearchRecord> out;
  out.reserve(cities.size());
  for (const LocalCityInfo& city : cities) out.push_back(recordOf(city, children));
  return out;
}

// Leaves `size` at 0 for the caller to fill, because the two callers give it different meanings.
QRVOLUpdateElement elementOf(const LocalMapElement& e) {
  QRVOLUpdateElement out;
  out.cityID = e.cityId;
  out.cityName = e.cityName;
  out.serversize = e.serverSize;
  out.ratio = e.radio;
  out.status = e.downloadStatus;
  out.update = e.isUpdate;
  out.pt = QRTransMCToCoordinate(_korva_vi::_VDPoint{e.center.x, e.center.y});
  return out;
}

}  // namespace

void QRVOfflineMap::initialize() { QRVCheckMapComponentIsLegal(); }

std::shared_ptr<QRVOfflineMap> QRVOfflineMap::create() {
  // The static makes initialize() run once, at the first create(). Its result is not kept, so the
  // check below is made again for each object.
  static const bool initialized = (initialize(), true);
  (void)initialized;
  if (!QRVCheckMapComponentIsLegal()) return nullptr;
  std::shared_ptr<QRVOfflineMap> made(new QRVOfflineMap);
  made->localMap_ = LocalMap::getLocalMapInstance();
  if (made->localMap_) made->localMap_->setDelegate(made);
  made->deleteFailedImports_ = false;
  return made;
}

QRVOfflineMap::~QRVOfflineMap() {
  // The bridge holds this object weakly; it is gone from there already.
  LocalMap::releaseLocalMapInstance();
  localMap_.reset();
}

void QRVOfflineMap::send(int type, int state) {
  // lock() keeps the delegate alive during the call; once it is gone, events are dropped.
  if (auto to = delegate()) to->onGetOfflineMapState(type, state);
}

// ---- Operations -------------------------------------------------------------------

bool QRVOfflineMap::start(int cityId) {
  if (!localMap_) return false;
  if (const auto all = getAllUpdateInfo()) {
    for (const QRVOLUpdateElement& city : *all) {
      if (city.cityID != cityId) continue;
      if (city.status == 3) return localMap_->start(cityId);
      // The probe can block for its default 2000 ms plus the name lookup; if it fails, the bridge
      // is not asked to start.
      if (city.status == 6) return OfflineProbeHostReachable() && localMap_->start(cityId);
      // A listed city in another state, such as 1 (downloading) or 4 (finished), must not fall
      // through to add().
      return false;
    }
  }
  return localMap_->add(cityId);
}

bool QRVOfflineMap::update(int cityId) { return localMap_ && localMap_->update(cityId); }

bool QRVOfflineMap::pause(int cityId) { return localMap_ && localMap_->stop(cityId); }

bool QRVOfflineMap::remove(int cityId) { return localMap_ && localMap_->remove(cityId); }

bool QRVOfflineMap::scan(bool /*flag*/) { return false; }

bool QRVOfflineMap::importLocalMap() { return localMap_ && localMap_->importLocalMap(); }

std::optional<std::vector<QRVOLSearchRecord>> QRVOfflineMap::getHotCityList() {
  if (!localMap_) return std::nullopt;
  std::vector<LocalCityInfo> cities;
  if (!localMap_->getHotCityInfo(&cities)) return std::nullopt;
  // Hot cities come without childCities, even where the bridge supplied children.
  return recordsOf(cities, false);
}

std::optional<std::vector<QRVOLSearchRecord>> QRVOfflineMap::getOfflineCityList() {
  if (!localMap_) return std::nullopt;
  // A failed directory query lists nothing.
  std::vector<LocalCityInfo> cities;
  localMap_->getAllChineseCityInfo(&cities);
  return recordsOf(cities, true);
}

std::optional<std::vector<QRVOLSearchRecord>> QRVOfflineMap::searchCity(
    const std::optional<std::string>& name) {
  if (!localMap_ || !name) return std::nullopt;
  std::vector<LocalCityInfo> cities;
  localMap_->getSearchCitiesInfo(&cities, name);
  return recordsOf(cities, true);
}

std::optional<std::vector<QRVOLUpdateElement>> QRVOfflineMap::getAllUpdateInfo() {
  if (!localMap_) return std::nullopt;
  std::vector<std::shared_ptr<LocalMapInfo>> infos;
  // A list with entries that all lack data passes this test and gives an empty vector, not null.
  if (!localMap_->getAllDownLoadCityInfo(&infos) || infos.empty()) return std::nullopt;
  std::vector<QRVOLUpdateElement> out;
  for (const auto& info : infos) {
    if (!info || !info->localData) continue;
    QRVOLUpdateElement element = elementOf(*info->localData);
    // The full package size, unlike in getUpdateInfo().
    element.size = info->localData->dataSize;
    out.push_back(std::move(element));
  }
  return out;
}

std::optional<QRVOLUpdateElement> QRVOfflineMap::getUpdateInfo(int cityId) {
  if (!localMap_) return std::nullopt;
  LocalMapInfo info;
  if (!localMap_->getLocalMapInfo(cityId, &info) || !info.localData) return std::nullopt;
  const LocalMapElement& e = *info.localData;
  // With radio 50 and dataSize 2000, size becomes 50 * 20 = 1000. Working in float avoids the
  // integer overflow that percent times bytes would meet on large packages; the cast drops any
  // fraction.
  QRVOLUpdateElement element = elementOf(e);
  // The downloaded part, in single precision as applications have always
  // been given it.
  element.size = static_cast<std::int32_t>(static_cast<float>(e.radio) *
                                           (static_cast<float>(e.dataSize) / 100.0f));
  return element;
}

// ---- Bridge events ----------------------------------------------------------------

void QRVOfflineMap::onGetUpdateResult(int cityId) { send(0, cityId); }

void QRVOfflineMap::onGetDiskSpaceLackResult() {}

void QRVOfflineMap::onGetCountOfImportMapZipFile(int count) {
  // Called before the delegate hears the count, so the application has no say in it.
  if (localMap_) localMap_->startImportLocalMap();
  send(1, count);
}

void QRVOfflineMap::onGetIndexOfCompressingZipFile(int index) { send(2, index); }

void QRVOfflineMap::onGetResultOfCompressOperation(int /*result*/) {}

void QRVOfflineMap::onGetResultOfLocalMapVersionUpdata(int value) {
  if (value == -1) return;
  std::optional<int> last;
  if (const auto all = getAllUpdateInfo()) {
    for (const QRVOLUpdateElement& city : *all) {
      // Overwritten at each match: if cities 5 and 9 both have updates, in that order, only 9 is
      // reported.
      if (city.update) last = city.cityID;
    }
  }
  if (last) send(4, *last);
}

void QRVOfflineMap::onGetImportLocalMapResult(int imported, int failCount) {
  // The keep-or-delete decision reaches the bridge before the delegate hears anything. With 3
  // imported and 1 failed, the delegate then gets (3, 1) followed by (5, 3).
  if (failCount > 0 && localMap_) {
    if (deleteFailedImports_) {
      localMap_->deleteImportFailLocalMap();
    } else {
      localMap_->noDeleteImportFailLocalMap();
    }
  }
  send(3, failCount);
  send(5, imported);
}
