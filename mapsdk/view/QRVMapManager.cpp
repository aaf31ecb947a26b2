/*
 * Links the app to the engine's process-wide CAppMan. Construction wires a reachability monitor to
 * a notification, and each such notification is written into the engine as the "net" parameter.
 * The observer is registered before the monitor starts, so that an early report finds a listener,
 * and InitAppMan runs last. start and stop drive CAppMan's requests, while the coordinate type and
 * the tile log flag are globals that work without the instance.
 */
#include "mapsdk/view/QRVMapManager.h"

#include <mutex>

#include "engine/base/CVCMMap.h"
#include "engine/system/CVLog.h"
#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/CAppMan.h"
#include "mapsdk/view/QRVCoordinateType.h"
#include "platform/base/log.h"

using _korva_vi::CVString;

QRVMapManager& QRVMapManager::sharedInstance() {
  // Made once, under the static's own lock, and never destroyed.
  static QRVMapManager* const instance = new QRVMapManager;
  return *instance;
}

QRVMapManager::QRVMapManager() : m_hostReach(std::make_unique<korva::Reachability>()) {
  QRVNotificationCenter::sharedInstance().defaultCenter().addObserver(
      this, QRVNetworkReachabilityChangedNotification, nullptr,
      [this](const korva::Notification& notification) { reachabilityChanged(notification); });
  // The status handler keeps a raw pointer to the monitor. That holds because m_hostReach was made
  // in the initializer list and lives as long as the manager, which is not destroyed. Posting,
  // instead of calling reachabilityChanged directly, lets other observers of the notification hear
  // the change too.
  korva::Reachability* monitor = m_hostReach.get();
  m_hostReach->setStatusHandler([monitor](korva::ReachabilityStatus) {
    QRVNotificationCenter::sharedInstance().defaultCenter().post(
        QRVNetworkReachabilityChangedNotification, monitor);
  });
  m_hostReach->start();
  // Its result is not reported: the manager answers either way.
  CAppMan::GetGlobalMan()->InitAppMan(this);
}

bool QRVMapManager::start(const std::optional<std::string>& key,
                          std::shared_ptr<QRVGeneralDelegate> delegate) {
  if (!key || key->empty()) return false;
  // Key and delegate are stored after Start has succeeded, so a failed call leaves the pair from
  // an earlier start in place.
  if (CAppMan::GetGlobalMan()->Start() == 0) return false;
  key_ = key;
  delegate_ = std::move(delegate);
  return true;
}

bool QRVMapManager::stop() {
  CAppMan::GetGlobalMan()->Stop();
  return true;
}

int QRVMapManager::getTotalSendFlaxLength() {
  return static_cast<int>(CAppMan::GetGlobalMan()->getTotalSendFlaxLength());
}

int QRVMapManager::getTotalRecvFlaxLength() {
  return static_cast<int>(CAppMan::GetGlobalMan()->getTotalRecvFlaxLength());
}

bool QRVMapManager::setCoordinateTypeUsedInKorvaMapSDK(int type) {
  if (type == kQRVCoordinateTypeWGS84) {
    korva::log::info("mapsdk", "目前还不支持GPS坐标（WGS-84）");
    return false;
  }
  g_qrsdk_coor_type_in_use = type;
  return true;
}

int QRVMapManager::getCoordinateTypeUsedInKorvaMapSDK() { return g_qrsdk_coor_type_in_use; }

void QRVMapManager::logEnable(bool enable, int module) {
  if (module == kQRVLogModuleSDKTile) _korva_vi::g_qrsdk_print_log_open_sdktile = enable ? 1 : 0;
}

void QRVMapManager::reachabilityChanged(const korva::Notification& notification) {
  // The cast is unchecked, so whoever posts must pass a korva::Reachability; a null object leaves
  // "net" as it was.
  const auto* monitor = static_cast<const korva::Reachability*>(notification.object);
  if (monitor == nullptr) return;
  int net = 0;
  switch (monitor->status()) {
    case korva::ReachabilityStatus::ReachableViaWiFi: net = 1; break;
    case korva::ReachabilityStatus::ReachableViaCellular: net = 2; break;
    default: break;
  }
  CAppMan* man = CAppMan::GetGlobalMan();
  man->UpdateCommonMemCacheWithKey(CVString("net"), CVString(std::to_string(net).c_str()));
  man->NetWorkDetect();
}

std::string QRVGetMapApiBaseComponentVersion() { return kQRVMapSDKVersion; }

std::string QRVGetMapApiMapComponentVersion() { return kQRVMapSDKVersion; }

bool QRVCheckMapComponentIsLegal() {
  if (QRVGetMapApiMapComponentVersion() == QRVGetMapApiBaseComponentVersion()) return true;
  korva::log::error("mapsdk", "/****** KorvaMapAPI 重要提醒 ******/");
  korva::log::error("mapsdk", "map组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用");
  return false;
}
