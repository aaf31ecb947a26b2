#include "mapsdk/offline/LocalMap.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "engine/base/CVCMMap.h"
#include "engine/render/status/IVMapbaseInterface.h"
#include "engine/system/CVLog.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/offline/LocalMapEngine.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/StringBridge.h"
#include "platform/base/dispatch.h"

namespace {

using _korva_vi::CVBundle;
using _korva_vi::CVBundleArray;
using _korva_vi::CVString;

constexpr unsigned int kOfflineMessage = 65289;
constexpr const char* kWholeProvince = "全省地图";

// Main thread only.
std::shared_ptr<LocalMap>& sharedBridge() {
  static std::shared_ptr<LocalMap> bridge;
  return bridge;
}

LocalMap::ImporterFactory& importerFactory() {
  static LocalMap::ImporterFactory factory;
  return factory;
}

// The ids of the importers' engine requests, unique in the process: a
// bridge never takes the end of another bridge's request for its own.
std::uint32_t nextImportRequest() {
  static std::atomic<std::uint32_t> last{0};
  std::uint32_t id = ++last;
  while (id == 0) id = ++last;  // 0 is no id
  return id;
}

void logLine(const std::string& line) {
  _korva_vi::CVLog::Log(CVString(("offline bridge: " + line).c_str()));
}

korva::NotificationCenter& centre() {
  return QRVNotificationCenter::sharedInstance().defaultCenter();
}

int intOf(const CVBundle& b, const char* key, int fallback = 0) {
  const CVString k(key);
  return b.ContainsKey(k) ? b.GetInt(k) : fallback;
}

std::optional<std::string> nameOf(const CVBundle& b) {
  const CVString* name = b.GetString(CVString("name"));
  if (name == nullptr) return std::nullopt;
  return _korva_vi::CVCMMap::ToUtf8(*name);
}

const CVBundleArray* dataset(const CVBundle& b, const char* key = "dataset") {
  return b.GetBundleArray(CVString(key));
}

// A directory entry ("id", "name", "mapsize", "cty").
LocalCityInfo cityOf(const CVBundle& entry) {
  LocalCityInfo city;
  city.cityId = intOf(entry, "id");
  city.cityName = nameOf(entry);
  city.dataSize = intOf(entry, "mapsize");
  city.cityType = intOf(entry, "cty");
  return city;
}

// One record of the download list; `level` reads "lev" too.
std::shared_ptr<LocalMapElement> elementOf(const CVBundle& record, bool level) {
  auto element = std::make_shared<LocalMapElement>();
  element->cityId = intOf(record, "id");
  element->cityName = nameOf(record);
  element->dataSize = intOf(record, "mapoldsize");
  element->radio = intOf(record, "ratio");
  element->downloadStatus = intOf(record, "status", -1);
  element->center = {static_cast<double>(intOf(record, "x")),
                     static_cast<double>(intOf(record, "y"))};
  element->isUpdate = intOf(record, "up") == 1;
  if (element->isUpdate) element->serverSize = intOf(record, "mapsize");
  if (level) element->mapLevel = intOf(record, "lev");
  return element;
}

}  // namespace

// ---- Instances ----------------------------------------------------------------

std::shared_ptr<LocalMap> LocalMap::getLocalMapInstance() {
  std::shared_ptr<LocalMap>& bridge = sharedBridge();
  if (!bridge) {
    bridge.reset(new LocalMap);
    bridge->observe();
  }
  return bridge;
}

void LocalMap::releaseLocalMapInstance() { sharedBridge().reset(); }

void LocalMap::setImporterFactoryForTesting(ImporterFactory factory) {
  importerFactory() = std::move(factory);
}

LocalMap::LocalMap() {
  hasEngine_ = GetLocalMapEngineInstance() != nullptr;
  if (importerFactory()) {
    localMapImport_ = importerFactory()(*this);
  } else {
    localMapImport_ = std::make_unique<LocalMapImport>(*this);
  }
}

void LocalMap::observe() {
  // The handlers reach the bridge through a weak reference: a notification
  // that arrives while the bridge is being destroyed finds nothing.
  std::weak_ptr<LocalMap> self = weak_from_this();
  centre().addObserver(this, QRVNotificationLocalMapEngine, nullptr,
                       [self](const korva::Notification& n) {
                         if (auto bridge = self.lock()) bridge->onEngineMessage(n);
                       });
  centre().addObserver(this, MSG_MAP_OFF_UPDATE, nullptr, [self](const korva::Notification&) {
    if (auto bridge = self.lock()) bridge->offlineMapDownLoadedHandler();
  });
}

LocalMap::~LocalMap() {
  centre().removeObserver(this, QRVNotificationLocalMapEngine);
  centre().removeObserver(this, MSG_MAP_OFF_UPDATE);
  // A waiting import is woken and its thread joined before anything it
  // calls back goes.
  if (localMapImport_) localMapImport_->stop();
  QRMapViewManager& manager = QRMapViewManager::sharedInstance();
  if (createdFirstController_ && manager.getFirstCMapControl() != nullptr) {
    if (manager.getFirstCMapControl()->Release() == 0) manager.setHadCreatedFirstCMapControl(false);
  }
  if (hasEngine_) ReleaseLocalMapEngineInstance();
  localMapImport_.reset();
}

LocalMap::IVMapbaseInterface* LocalMap::getMapControlForOffline() {
  QRMapViewManager& manager = QRMapViewManager::sharedInstance();
  if (createdFirstController_) return manager.getFirstCMapControl();
  const auto& views = manager.getmapViewList();
  if (!views.empty()) {
    if (IVMapbaseInterface* control = manager.getCMapControlWithMapView(views.front())) {
      return control;
    }
  }
  createdFirstController_ = true;
  // A first control another bridge made is shared, with a reference of this
  // bridge's own, rather than replaced by a second one.
  if (manager.hadCreatedFirstCMapControl() && manager.getFirstCMapControl() != nullptr) {
    manager.getFirstCMapControl()->AddRef();
    return manager.getFirstCMapControl();
  }
  return manager.creatFirstMapControl();
}

// ---- Record operations ------------------------------------------------------------

bool LocalMap::add(int cityId) {
  if (cityId < 0) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  return control != nullptr && control->OnRecordAdd(cityId) != 0;
}

bool LocalMap::update(int cityId) {
  if (cityId < 0) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  return control != nullptr && control->OnRecordReload(cityId, 0) != 0;
}

bool LocalMap::updateAll() {
  IVMapbaseInterface* control = getMapControlForOffline();
  return control != nullptr && control->OnRecordReload(-1, 1) != 0;
}

bool LocalMap::start(int cityId) {
  if (cityId < 0) return false;
  LocalMapInfo info;
  if (!getLocalMapInfo(cityId, &info) || !info.localData) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  if (control == nullptr) return false;
  const LocalMapElement& city = *info.localData;
  if (city.downloadStatus == 4) return false;
  // A suspended package that is complete only needs importing.
  if (city.downloadStatus == 3 && city.radio == 100) return control->OnRecordImport(1, 0) > 0;
  return control->OnRecordStart(cityId, 0, 0) != 0;
}

bool LocalMap::startAll(int mode) {
  if (mode < 0 || mode > 3) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  return control != nullptr && control->OnRecordStart(-1, 1, mode) != 0;
}

bool LocalMap::stop(int cityId) {
  if (cityId < 0) return false;
  LocalMapInfo info;
  if (!getLocalMapInfo(cityId, &info) || !info.localData) return false;
  if (info.localData->downloadStatus == 4) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  return control != nullptr && control->OnRecordSuspend(cityId, 0, 0) != 0;
}

bool LocalMap::stopAll(int mode) {
  if (mode < 0 || mode > 3) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  return control != nullptr && control->OnRecordSuspend(-1, 1, mode) != 0;
}

bool LocalMap::remove(int cityId) {
  if (cityId < 0) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  return control != nullptr && control->OnRecordRemove(cityId, 0) != 0;
}

bool LocalMap::removeAll() {
  IVMapbaseInterface* control = getMapControlForOffline();
  return control != nullptr && control->OnRecordRemove(-1, 1) != 0;
}

// ---- Queries ----------------------------------------------------------------------

bool LocalMap::getLocalMapInfo(int cityId, LocalMapInfo* info) {
  if (cityId < 0 || info == nullptr) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  if (control == nullptr) return false;
  CVBundle record;
  if (control->OnRecordGetAt(cityId, record) == 0) return false;
  info->localData = elementOf(record, true);
  return true;
}

bool LocalMap::getAllDownLoadCityInfo(std::vector<std::shared_ptr<LocalMapInfo>>* out) {
  if (out == nullptr) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  if (control == nullptr) return false;
  CVBundle all;
  if (control->OnRecordGetAll(all) == 0) return false;
  if (const CVBundleArray* records = dataset(all)) {
    for (int i = 0; i < records->GetSize(); ++i) {
      const CVBundle& record = (*records)[i];
      if (!record.ContainsKey(CVString("name"))) continue;
      auto info = std::make_shared<LocalMapInfo>();
      info->localData = elementOf(record, false);
      out->push_back(std::move(info));
    }
  }
  return true;
}

bool LocalMap::getHotCityInfo(std::vector<LocalCityInfo>* out) {
  if (out == nullptr) return false;
  IVMapbaseInterface* control = getMapControlForOffline();
  if (control == nullptr) return false;
  CVBundle hot;
  if (control->OnHotcityGet(hot) == 0) return false;
  if (const CVBundleArray* cities = dataset(hot)) {
    for (int i = 0; i < cities->GetSize(); ++i) {
      if ((*cities)[i].ContainsKey(CVString("name"))) out->push_back(cityOf((*cities)[i]));
    }
  }
  return true;
}

bool LocalMap::cityLists(std::vector<LocalCityInfo>* out, const CVString& key) {
  IVMapbaseInterface* control = getMapControlForOffline();
  if (control == nullptr) return false;
  CVBundle found;
  if (control->OnSchcityGet(key, found) == 0) return false;
  const CVBundleArray* entries = dataset(found);
  for (int i = 0; entries != nullptr && i < entries->GetSize(); ++i) {
    const CVBundle& entry = (*entries)[i];
    if (!entry.ContainsKey(CVString("name"))) continue;
    LocalCityInfo city = cityOf(entry);
    const CVBundleArray* children = dataset(entry, "child");
    if (city.cityType == 1 && children != nullptr) {
      std::vector<LocalCityInfo> listed;
      std::int32_t sum = 0;
      for (int j = 0; j < children->GetSize(); ++j) {
        if (!(*children)[j].ContainsKey(CVString("name"))) continue;
        listed.push_back(cityOf((*children)[j]));
        sum += listed.back().dataSize;
      }
      LocalCityInfo whole;
      whole.cityName = kWholeProvince;
      whole.cityId = city.cityId;
      whole.dataSize = sum;
      whole.cityType = 3;
      listed.insert(listed.begin(), std::move(whole));
      city.dataSize = sum;
      city.childCity = std::move(listed);
    }
    out->push_back(std::move(city));
  }
  return true;
}

bool LocalMap::getAllChineseCityInfo(std::vector<LocalCityInfo>* out) {
  if (out == nullptr) return false;
  return cityLists(out, CVString());
}

bool LocalMap::getSearchCitiesInfo(std::vector<LocalCityInfo>* out,
                                   const std::optional<std::string>& key) {
  if (out == nullptr || !key) return false;
  return cityLists(out, _TRANS_NSSTRING_TO_CVSTRING(&*key));
}

std::shared_ptr<QROfflineCityInfo> LocalMap::getMapCityInfo() {
  IVMapbaseInterface* control = getMapControlForOffline();
  if (control == nullptr) return nullptr;
  CVBundle query;
  query.SetString(CVString("querytype"), CVString("map"));
  if (control->GetVMPMapCityInfo(query) == 0 || !query.ContainsKey(CVString("code"))) {
    return nullptr;
  }
  auto city = std::make_shared<QROfflineCityInfo>();
  city->iCityID = intOf(query, "code");
  city->cityName = nameOf(query);
  city->level = intOf(query, "level", -1);
  return city;
}

// ---- Importer answers ------------------------------------------------------------

bool LocalMap::importLocalMap() {
  return localMapImport_ != nullptr && localMapImport_->startImport();
}

bool LocalMap::answerImporter(int state) {
  if (!localMapImport_) return false;
  localMapImport_->setThreadState(state);
  return true;
}

bool LocalMap::startImportLocalMap() { return answerImporter(LocalMapImporting::kGoOn); }
bool LocalMap::ingoreImportLocalMap() { return answerImporter(LocalMapImporting::kGiveUp); }
bool LocalMap::deleteImportFailLocalMap() {
  return answerImporter(LocalMapImporting::kDeleteFailed);
}
bool LocalMap::noDeleteImportFailLocalMap() {
  return answerImporter(LocalMapImporting::kKeepFailed);
}

// ---- Messages ---------------------------------------------------------------------

void LocalMap::onEngineMessage(const korva::Notification& notification) {
  const auto* record = static_cast<const _MsgParam_t*>(notification.object);
  if (record == nullptr) return;
  // An end's data is the id of its request (an integer, never a pointer).
  onMsgProc(record->message, record->wParam, record->lParam,
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record->data)));
}

void LocalMap::onMsgProc(unsigned int message, unsigned int type, int lparam,
                         std::uint32_t request) {
  if (message == kOfflineMessage) onAppDataOK(type, lparam, request);
}

int LocalMap::onAppDataOK(unsigned int type, int lparam, std::uint32_t request) {
  const std::shared_ptr<LocalMapDelegate> to = delegate();
  switch (type) {
    case 0:
    case 8: {
      if (type == 0 && lparam == -1) break;
      const int city = type == 8 ? (lparam >> 8) : lparam;
      // A failed free-space query (-1) counts as too little.
      if (QRVDeviceFacts::availableDiskSpace() > kDiskSpaceThreshold) {
        if (to) to->onGetUpdateResult(city);
      } else if (to) {
        to->onGetDiskSpaceLackResult();
      }
      break;
    }
    case 3: {
      const int part = lparam >> 16;
      const int low = lparam & 0xFF;
      if (!to) break;
      if (part == 0 || part == 1) {
        to->onGetCountOfImportMapZipFile(low);
      } else if (part == 2) {
        to->onGetIndexOfCompressingZipFile(low);
      } else if (part == 3) {
        to->onGetResultOfCompressOperation(low);
      }
      break;
    }
    case 4:
      if (to) to->onGetResultOfLocalMapVersionUpdata(lparam);
      break;
    case 101: scanFound_ = lparam; break;
    case 6: {
      const int found = scanFound_;
      scanFound_ = 0;
      // The end of a request the importer did not ask for (another
      // caller's, another bridge's, or one made before the bridge) is no
      // end of the app's import, and the counts of an import are told at
      // its own request's end only.
      const auto owedAt =
          std::find_if(sdkImportEnds_.begin(), sdkImportEnds_.end(),
                       [request](const SdkImportEnd& e) { return e.id == request; });
      if (owedAt == sdkImportEnds_.end()) {
        logLine("the end of engine request " + std::to_string(request) + " (" +
                std::to_string(lparam) +
                " installed) is no end of an import of this bridge's: " + "not told");
        break;
      }
      // The engine serves requests in the order they came, and this bridge
      // makes its own one after another: one made before this that is still
      // owed was cut off (its end will never come).
      for (auto it = sdkImportEnds_.begin(); it != owedAt; ++it) {
        logLine("engine request " + std::to_string(it->id) + " was cut off without its end (" +
                "request " + std::to_string(request) + " ended after it): no longer awaited");
      }
      const SdkImportEnd owed = *owedAt;
      sdkImportEnds_.erase(sdkImportEnds_.begin(), owedAt + 1);
      // Packages the scan found but did not install count as failed too: a
      // package refused, or put off for want of room, must still end the
      // import for the caller.
      const int failed = std::max(0, owed.failed) + std::max(0, found - lparam);
      // An import whose archives all wait, or went before it reached them,
      // counted nothing, yet the caller heard their count: it still ends,
      // with 0 and 0.
      if ((static_cast<long long>(lparam) + failed > 0 || owed.waiting > 0 || owed.gone > 0) &&
          to) {
        to->onGetImportLocalMapResult(lparam, failed);
      }
      break;
    }
    case 10:
      if (to) to->onGetNetworkErrorResult();
      break;
    case 12: centre().post(MSG_MAP_OFF_UPDATE); break;
    default: break;
  }
  return 1;
}

void LocalMap::offlineMapDownLoadedHandler() { importOnGlobalQueue(1, 0); }

void LocalMap::importOnGlobalQueue(int first, int second) {
  // The manager's views and first control are main-thread state; the worker
  // gets the control with a reference of its own.
  IVMapbaseInterface* control = getMapControlForOffline();
  if (control == nullptr) return;
  control->AddRef();
  korva::DispatchQueue::global()->async([control, first, second] {
    control->OnRecordImport(first, second);
    control->Release();
  });
}

void LocalMap::importExtractedPackages() {
  // Called on the importer's thread, its counts of this import set: they
  // go with the request, whatever the importer counts by the time it ends.
  SdkImportEnd counts;
  if (localMapImport_) {
    counts.failed = localMapImport_->errUnzipfileCount();
    counts.waiting = localMapImport_->waitingZipfileCount();
    counts.gone = localMapImport_->goneZipfileCount();
  }
  // The control is taken on the main thread, by the bridge if it still
  // lives.
  std::weak_ptr<LocalMap> self = weak_from_this();
  korva::DispatchQueue::main()->async([self, counts] {
    if (auto bridge = self.lock()) bridge->importForImporter(counts);
  });
}

void LocalMap::importForImporter(SdkImportEnd owed) {
  IVMapbaseInterface* control = getMapControlForOffline();
  if (control == nullptr) return;
  control->AddRef();
  owed.id = nextImportRequest();
  const std::uint32_t id = owed.id;
  sdkImportEnds_.push_back(owed);
  if (!sdkImportQueue_) sdkImportQueue_ = korva::DispatchQueue::serial("offline import requests");
  std::weak_ptr<LocalMap> self = weak_from_this();
  sdkImportQueue_->async([self, control, id] {
    const int made = control->OnRecordImportRequest(0, id);
    control->Release();
    if (made > 0) return;
    // The engine did not take the request, so no end will come for it.
    korva::DispatchQueue::main()->async([self, id, made] {
      auto bridge = self.lock();
      if (!bridge) return;
      auto& owed = bridge->sdkImportEnds_;
      const auto at = std::find_if(owed.begin(), owed.end(),
                                   [id](const SdkImportEnd& end) { return end.id == id; });
      if (at == owed.end()) return;
      owed.erase(at);
      logLine("engine request " + std::to_string(id) + " was not taken (the command answered " +
              std::to_string(made) + "): no end awaited");
    });
  });
}
