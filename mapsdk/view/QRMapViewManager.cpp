/*
 * Keeps the list of live map views, hands each its engine control, and drives their drawing from
 * one display link. The first use of the shared instance puts the map resources in place, before
 * any control can be made through it. The first view then gets a newly created control, and later
 * views normally get duplicates of it, each initialised from a bundle of paths, sizes and limits.
 * Ticks, pause and resume go out to the listed views, and the background flag decides whether the
 * link may start and whether a tick draws. Engine messages are relayed separately, through an
 * observer made with the first control.
 */
#include "mapsdk/view/QRMapViewManager.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/map/VMapControl.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/system/CVComServer.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/CAppMan.h"
#include "mapsdk/view/QRAppTools.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/StringBridge.h"
#include "mapsdk/view/systemConfigModel.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/ui/screen.h"

namespace {

using _korva_framework::CVComServer;
using _korva_vi::CVBundle;
using _korva_vi::CVString;

constexpr double kNeededResourceVersion = 1.9;
constexpr const char* kInitFailed = "引擎初始化失败";

// The fifteen files whose emptiness means the resources must be copied again,
// in the order they are tested; the indoor files are not among them.
constexpr const char* kCheckedModeFiles[] = {"map.rs",      "map.sty",   "traffic.rs",
                                             "traffic.sty", "bus.sty",   "car.sty",
                                             "cycle.sty",   "reduct.rs", "reduct.sty"};
constexpr const char* kCheckedConfigFiles[] = {"DVSDirectory.cfg", "DVDirectory.cfg",
                                               "DVHotcity.cfg",    "DVVersion.cfg",
                                               "DVStreet.cfg",     "DVHotMap.cfg"};

CVString wide(const std::string& text) { return _TRANS_NSSTRING_TO_CVSTRING(&text); }

void logLine(const std::string& line) { korva::log::info("mapview", line); }

}  // namespace

// ---- QRMapMsgObserver ---------------------------------------------------------

QRMapMsgObserver::QRMapMsgObserver() {
  for (unsigned int id : kRelayedIds) _korva_vi::vi_map::CVMsg::AttachMsgObserver(id, this);
}

// The engine was given a raw pointer to this object for each id, so every attachment is undone
// before the memory goes.
QRMapMsgObserver::~QRMapMsgObserver() {
  for (unsigned int id : kRelayedIds) _korva_vi::vi_map::CVMsg::DetachMsgObserver(id, this);
}

int QRMapMsgObserver::Update(void* data, unsigned int message, unsigned int wParam, int lParam) {
  if (std::find(std::begin(kRelayedIds), std::end(kRelayedIds), message) == std::end(kRelayedIds))
    return 0;
  // The record is a local and its address is good only until Update returns, so a receiver must
  // copy what it wants to keep.
  const _MsgParam_t record{data, message, wParam, lParam};
  QRVNotificationCenter::sharedInstance().defaultCenter().post(kQRVBasemapEngineMessage, &record);
  // Message 65289, if it gets this far, has been posted too but is answered 0, like an id that is
  // not relayed; the others answer 1.
  return message == 65289 ? 0 : 1;
}

// ---- Class set-up -----------------------------------------------------------

QRMapViewManager& QRMapViewManager::sharedInstance() {
  // The static's initializer runs once, even with several threads calling, and the instance is
  // never deleted. Nothing reached from initialize() may call sharedInstance(), because
  // re-entering the initializer of a static is undefined.
  static QRMapViewManager* instance = [] {
    initialize();
    auto* made = new QRMapViewManager();
    made->setHadCreatedFirstCMapControl(false);
    return made;
  }();
  return *instance;
}

std::string QRMapViewManager::neededResourceVersion() {
  char text[32];
  // Six decimals, so 1.9 becomes "1.900000"; this is also the text stored after a copy.
  std::snprintf(text, sizeof text, "%f", kNeededResourceVersion);
  return text;
}

void QRMapViewManager::initialize() {
  CAppMan* app = CAppMan::GetGlobalMan();
  app->MoveCustomResource();
  const std::string needed = neededResourceVersion();
  // Both sides of the comparison are floats on purpose: 1.9 as a float is slightly below 1.9 as a
  // double, so a stored 1.9 tested against the double would count as older and copy the resources
  // at every start.
  const float neededValue = std::stof(needed);
  auto config = systemConfigModel::getInstance();
  const float stored =
      config->getStringValuebyKey(std::string(systemConfigModel::kResPackVersionKey));
  // Either reason is enough: a stored 1.8 copies even when the files are complete, and a stored
  // 1.9 copies when one of them is empty. Files still missing after the copy are therefore tried
  // again at the next start, although the version is already recorded.
  if (!checkMapResouce() || stored < neededValue) {
    int version = 0;
    app->MoveAppResource(version);
    config->setStringValue(korva::Value(needed),
                           std::string(systemConfigModel::kResPackVersionKey));
  }
  if (!checkMapResouce())
    logLine("地图所需资源文件不完整，请根据开发指南正确添加mapapi.bundle文件");
}

bool QRMapViewManager::checkMapResouce() {
  const std::string root = CAppMan::DataRoot();
  for (const char* file : kCheckedModeFiles)
    if (checkFileIsEmpty(root + "cfg/" + "a/mode_1/" + file)) return false;
  for (const char* file : kCheckedConfigFiles)
    if (checkFileIsEmpty(root + "cfg/" + "a/" + file)) return false;
  return true;
}

bool QRMapViewManager::checkFileIsEmpty(const std::string& path) {
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  // The zero fill decides the result for a file of no bytes, where the read stores nothing. Only
  // the first byte is tested, so a one-byte file "A" counts as filled although the read fails at
  // its end, and a file that starts with a zero byte counts as empty.
  char buffer[3] = {0, 0, 0};
  in.read(buffer, 2);
  return buffer[0] == 0;
}

// ---- Controls ---------------------------------------------------------------

QRMapViewDensity QRMapViewManager::densityFor(korva::ui::Size screen, double s) {
  const int w = static_cast<int>(screen.width);
  // Points are cut to whole numbers before scaling. A 375 x 667 screen gives w 375 and h 647; at
  // scale 2 the result is 750 x 1294, 326 and 320, and at exactly 3 the last value is still 320,
  // since 401 needs a scale above 3.
  const int h = static_cast<int>(screen.height - 20);
  if (s <= 1) return {w, h, 163, 160.0f};
  return {static_cast<int>(w * s), static_cast<int>(h * s), static_cast<int>(s * 163),
          s > 3 ? 401.0f : 320.0f};
}

int QRMapViewManager::frameIntervalForPlatform(const std::string& platform) {
  // These two are compared whole because the prefix "iPhone1" would also catch names such as
  // "iPhone10,3".
  if (platform == "iPhone1,1" || platform == "iPhone1,2") return 2;
  for (const char* prefix : {"iPhone2", "iPhone3", "iPod1", "iPod2", "iPod3", "iPod4"})
    if (platform.rfind(prefix, 0) == 0) return 2;
  return 1;
}

CVBundle QRMapViewManager::initBundle(bool firstControl) const {
  const std::string data = CAppMan::DataRoot();
  const std::string cache = korva::paths::caches().string() + "/";
  CVBundle bundle;
  bundle.SetString(CVString("cfgdataroot"), wide(data + "cfg/a/"));
  bundle.SetString(CVString("stylerespath"), wide(data + "cfg/a/"));
  // Only the first control is given this path; duplicates are initialised without it.
  if (firstControl) bundle.SetString(CVString("idrdataroot"), wide(data + "cfg/idrres/"));
  bundle.SetString(CVString("vmpdataroot"), wide(data + "vmp/h/"));
  bundle.SetString(CVString("tmpdataroot"), wide(cache + "OnlineMapCache/"));
  // The offline store imports user packages from its previous-store
  // folder, where the package importer lets out the packages of copied zips.
  // The other engines only delete their own old temporary files there.
  bundle.SetString(CVString("tmpdatapast"), wide(data + kCopiedPackageFolder));
  bundle.SetString(CVString("importroot"), wide(data + "KorvaMap/vmp/h/"));
  if (customMapStyleJsonFilePath_ && !customMapStyleJsonFilePath_->empty()) {
    std::error_code error;
    // The error_code form does not throw: a path that cannot be examined counts as missing. It is
    // then logged and left out of the bundle, and initialisation goes on without a custom style.
    if (std::filesystem::exists(*customMapStyleJsonFilePath_, error)) {
      bundle.SetString(CVString("customconfigfilepath"), wide(*customMapStyleJsonFilePath_));
    } else {
      logLine("文件不存在：" + *customMapStyleJsonFilePath_);
    }
  }
  const QRMapViewDensity density =
      densityFor(korva::ui::Screen::main().bounds().size, QRSDKDeviceInfo::retinaScreenScale());
  CVBundle size;
  size.SetInt(CVString("cx"), density.cx);
  size.SetInt(CVString("cy"), density.cy);
  bundle.SetBundle(CVString("viewsize"), size);
  bundle.SetInt(CVString("ndpi"), density.ndpi);
  bundle.SetFloat(CVString("fdpi"), density.fdpi);
  bundle.SetInt(CVString("maptmpmax"), 20971520);
  bundle.SetInt(CVString("domtmpmax"), 52428800);
  bundle.SetInt(CVString("itstmpmax"), 5242880);
  bundle.SetInt(CVString("ssgtmpmax"), 52428800);
  return bundle;
}

void QRMapViewManager::initResources(IVMapbaseInterface* control, bool firstControl) {
  CVBundle bundle = initBundle(firstControl);
  // A failed Init is only logged; the callers still hand the control out.
  if (control->Init(&bundle) == 0) logLine(kInitFailed);
}

void QRMapViewManager::initMapDrawFreshParam() {
  animationFrameInterval_ = frameIntervalForPlatform(QRSDKDeviceInfo::platform());
}

IVMapbaseInterface* QRMapViewManager::creatFirstMapControl() {
  mapViewListMade_ = true;
  _korva_vi::RegisterStyleComponent();
  // The component must be registered before ComCreateInstance can find it by name.
  CVComServer::ComRegist(CVString(_korva_framework::kMapControlComponent),
                         &_korva_framework::IVMapbaseFactory::CreateInstance);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(_korva_framework::kMapControlComponent),
                                     CVString(_korva_framework::kMapControlInterface),
                                     &out) != _korva_framework::V_S_OK ||
      out == nullptr) {
    // The created flag is not set on this path, so a failure is not taken for a usable first
    // control.
    firstMapControl_ = nullptr;
    return nullptr;
  }
  firstMapControl_ = static_cast<IVMapbaseInterface*>(out);
  initResources(firstMapControl_, true);
  const std::string data = CAppMan::DataRoot();
  // Marked after Init, so that folders made during it are included; one that does not exist yet is
  // skipped without a log line.
  for (const char* folder : {"cfg", "vmp", "KorvaMap"}) {
    const std::string path = data + folder;
    QRAppTools::addSkipBackupAttributeToItemAtURL(&path);
  }
  if (!mapMsgObserver_) mapMsgObserver_ = std::make_unique<QRMapMsgObserver>();
  initMapDrawFreshParam();
  hadCreatedFirstCMapControl_ = true;
  return firstMapControl_;
}

void QRMapViewManager::setHadCreatedFirstCMapControl(bool had) {
  hadCreatedFirstCMapControl_ = had;
  // The pointer goes with the flag, so a forgotten control is no longer used as the base for
  // duplicates.
  if (!had) firstMapControl_ = nullptr;
}

IVMapbaseInterface* QRMapViewManager::getCMapControlWithMapView(
    const std::shared_ptr<QRManagedMapView>& view) {
  if (!view) return nullptr;
  const bool listed =
      std::find(mapViewList_.begin(), mapViewList_.end(), view) != mapViewList_.end();
  // A listed view answers with the control it holds itself, so a view must keep the one it got
  // from its first call: asking again creates nothing.
  if (listed) return view->controllerMapControl();

  const auto createFirst = [&] {
    IVMapbaseInterface* control = creatFirstMapControl();
    addMapViewInManager(view);
    return control;
  };
  // The first view creates the original control. With A listed and its control made, a call for B
  // skips this and duplicates A's control below.
  if ((!mapViewListMade_ || mapViewList_.empty()) && !hadCreatedFirstCMapControl_)
    return createFirst();

  IVMapbaseInterface* base = nullptr;
  // The first control stays the base even after its view has left the list. Once it has been
  // forgotten, the oldest listed view supplies one, and if that is null too, creation starts
  // afresh.
  if (hadCreatedFirstCMapControl_ && firstMapControl_ != nullptr) {
    base = firstMapControl_;
  } else if (!mapViewList_.empty()) {
    base = mapViewList_.front()->controllerMapControl();
  }
  if (base == nullptr) return createFirst();

  IVMapbaseInterface* duplicate = base->CreateDuplicate();
  addMapViewInManager(view);
  if (duplicate == nullptr) return nullptr;
  initResources(duplicate, false);
  return duplicate;
}

// ---- Views ------------------------------------------------------------------

bool QRMapViewManager::addMapViewInManager(const std::shared_ptr<QRManagedMapView>& view) {
  if (!view) return false;
  mapViewListMade_ = true;
  if (std::find(mapViewList_.begin(), mapViewList_.end(), view) != mapViewList_.end()) return false;
  // The list shares ownership, so a view lives at least until it is removed. Order matters: the
  // front view serves as the fallback base and is the one that takes style changes.
  mapViewList_.push_back(view);
  return true;
}

bool QRMapViewManager::removeMapViewInManager(const std::shared_ptr<QRManagedMapView>& view) {
  auto it = std::find(mapViewList_.begin(), mapViewList_.end(), view);
  if (it == mapViewList_.end()) return false;
  mapViewList_.erase(it);
  return true;
}

// ---- Render loop ------------------------------------------------------------

void QRMapViewManager::drawStart() {
  // An existing link makes this a no-op, so several views can ask for drawing and still share one
  // tick.
  if (isBackGround_ || displayLink_) return;
  displayLink_ =
      korva::ui::DisplayLink::create([this](korva::ui::DisplayLink&) { dramMapViews(); });
  // The interval is read when the link is made; a later change applies only to the next link.
  displayLink_->setFrameInterval(animationFrameInterval_);
  displayLink_->addToMainRunLoop();
}

void QRMapViewManager::dramMapViews() {
  if (isBackGround_) return;
  // A view may leave the list while drawing; draw the ones listed at the tick.
  const auto views = mapViewList_;
  for (const auto& view : views) view->drawFrame();
}

void QRMapViewManager::drawStop() {
  if (!displayLink_) return;
  // One view stopping must not freeze the others: with two listed and one still flagged 1, the
  // link stays. With a single view, or in the background, the flags are not consulted and the link
  // ends.
  if (mapViewList_.size() >= 2 && !isBackGround_) {
    for (const auto& view : mapViewList_)
      if (view->controllerDrawFlag() == 1) return;
  }
  displayLink_->invalidate();
  displayLink_.reset();
}

// ---- Background -------------------------------------------------------------

void QRMapViewManager::setIsBackGround(bool background) {
  // Set before the views are told, because drawStart() and drawStop() both read it: a view that
  // calls either while pausing or resuming must meet the new state.
  isBackGround_ = background;
  if (background) {
    OnPause();
  } else {
    OnResume();
  }
}

void QRMapViewManager::OnPause() {
  // The loop runs over a copy, so a view that leaves the list during its callback does not
  // invalidate the iteration, and the copy keeps it alive until the end.
  const auto views = mapViewList_;
  for (const auto& view : views) {
    view->controllerOnPause();
    view->stopRender();
  }
}

void QRMapViewManager::OnResume() {
  const auto views = mapViewList_;
  for (const auto& view : views) {
    view->controllerOnResume();
    view->startRender();
  }
}

void QRMapViewManager::OnBackground() {
  // Passes the event to the controllers only; the background flag and the render loop change
  // through setIsBackGround().
  const auto views = mapViewList_;
  for (const auto& view : views) view->controllerOnBackground();
}

void QRMapViewManager::OnForeground() {
  const auto views = mapViewList_;
  for (const auto& view : views) view->controllerOnForeground();
}

// ---- Custom style -----------------------------------------------------------

void QRMapViewManager::setCustomMapEnable(int enable) {
  // Without a path, an existing file or a listed view the call does nothing, whatever the value of
  // enable, so switching the style off is ignored too once the file is gone.
  if (!customMapStyleJsonFilePath_ || customMapStyleJsonFilePath_->empty()) return;
  std::error_code error;
  if (!std::filesystem::exists(*customMapStyleJsonFilePath_, error)) return;
  if (mapViewList_.empty()) return;
  IVMapbaseInterface* control = mapViewList_.front()->controllerMapControl();
  if (control == nullptr) return;
  control->ResetMapStyle(enable);
  control->ClearLayer(static_cast<_korva_framework::LayerHandle>(-1));
}

void QRMapViewManager::resetForTesting() {
  // The link is ended before the list is emptied. The message observer and the frame interval stay
  // as they are, and the resource set-up does not run again, since the shared instance survives.
  if (displayLink_) displayLink_->invalidate();
  displayLink_.reset();
  mapViewList_.clear();
  mapViewListMade_ = false;
  isBackGround_ = false;
  setHadCreatedFirstCMapControl(false);
  customMapStyleJsonFilePath_.reset();
}
