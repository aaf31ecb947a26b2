/*
 * Brings the engine's shared services up and down around one process-wide object. InitAppMan
 * builds them in dependency order, Start and Stop then run the HTTP layer and the fail-over on
 * top, and UnInitAppMan takes them apart. A start-up that fails at the parameter cache, or a Start
 * that cannot get its socket thread, undoes everything through UnInitAppMan before returning 0.
 * The resource copying uses none of these services, only the bundle and documents paths.
 */
#include "mapsdk/view/CAppMan.h"

#include <cmath>
#include <filesystem>

#include "engine/base/CVBundle.h"
#include "engine/base/CVCMMap.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVTimer.h"
#include "engine/system/CVVos.h"
#include "engine/system/http/CVDNSCache.h"
#include "engine/system/http/CVDNSParse.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpClientPool.h"
#include "engine/system/platform_tick_source.h"
#include "engine/system/storage/CVDataStorage.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "mapsdk/view/QRSDKUDID.h"
#include "platform/base/log.h"
#include "platform/base/paths.h"
#include "platform/ui/screen.h"

using _korva_framework::CVComServer;
using _korva_framework::IVCommonMemCacheInterface;
using _korva_framework::IVServerForwardFailoverInterface;
using _korva_framework::V_S_OK;
using _korva_vi::CVBundle;
using _korva_vi::CVString;

// The size is fixed here and in the header. Dropping an entry without lowering both would leave a
// null pointer, which the loop in MoveAppResource would add to a string. The three folders created
// there cover every entry.
const char* const kQRVShippedResourceFiles[18] = {
    "cfg/a/mode_1/map.rs",          "cfg/a/mode_1/map.sty",    "cfg/a/mode_1/traffic.rs",
    "cfg/a/mode_1/traffic.sty",     "cfg/a/mode_1/bus.sty",    "cfg/a/mode_1/car.sty",
    "cfg/a/mode_1/cycle.sty",       "cfg/a/mode_1/reduct.rs",  "cfg/a/mode_1/reduct.sty",
    "cfg/a/DVSDirectory.cfg",       "cfg/a/DVDirectory.cfg",   "cfg/a/DVHotcity.cfg",
    "cfg/a/DVVersion.cfg",          "cfg/a/DVStreet.cfg",      "cfg/a/DVHotMap.cfg",
    "cfg/idrres/baseindoormap.sty", "cfg/idrres/DVIndoor.cfg", "cfg/idrres/ResPackIndoorMap.rs",
};

// UnInitAppMan does not reset this, so a second start-up goes on counting instead of handing the
// DNS cache a number it has seen.
int CAppMan::m_sNetworkChangedCnt = 0;

namespace {

// Raising this makes MoveAppResource copy the files again for callers that still hold the earlier
// number.
constexpr int kResourceVersionCopied = 530;

std::function<void()>& afterRegistryHook() {
  static std::function<void()> hook;
  return hook;
}

CVString wide(const std::string& text) {
  return _korva_vi::CVCMMap::Utf8ToUnicode(text.data(), static_cast<unsigned>(text.size()));
}

bool createFolder(const std::filesystem::path& dir) {
  auto made = korva::paths::createPrivateFolders(dir);
  if (!made) korva::log::error("mapsdk", "cannot create a resource folder: " + made.error());
  return made.ok();
}

}  // namespace

CAppMan* CAppMan::GetGlobalMan() {
  // Held through a pointer, so no destructor runs at exit and late code can still reach the
  // object.
  static CAppMan* const man = new CAppMan;
  return man;
}

void CAppMan::SetAfterRegistryHookForTesting(std::function<void()> hook) {
  afterRegistryHook() = std::move(hook);
}

// The registry has to exist before the first ComRegist, and each factory has to be registered
// before an instance is created by its name. Only a missing parameter cache makes the start-up
// fail.
int CAppMan::InitAppMan(QRVMapManager* manager) {
  // Engine time follows the platform clock from before the first engine
  // thread starts.
  _korva_vi::VSetTickSource(&_korva_vi::PlatformTickSource::Instance());
  _korva_vi::CVVos::GlobalInit();
  _korva_vi::CVVos::GlobalInitMapMsg();
  _korva_vi::vi_map::CVTimer::Init();
  CVComServer::InitComServer();
  if (afterRegistryHook()) afterRegistryHook()();

  CVComServer::ComRegist(CVString(_korva_framework::kDataStorageName),
                         &_korva_framework::IVDataStorageFactory::CreateInstance);
  CVComServer::ComRegist(CVString(_korva_framework::kHttpClientPoolName),
                         &_korva_framework::IVHttpClientPoolFactory::CreateInstance);
  // The pool is a process-wide singleton: creating it once makes it exist.
  void* pool = nullptr;
  CVComServer::ComCreateInstance(CVString(_korva_framework::kHttpClientPoolName),
                                 CVString(_korva_framework::kHttpClientPoolInterface), &pool);

  // UnInitAppMan copes with this half-built state because the cache and fail-over pointers are
  // still null and are tested before release.
  if (InitCommonMemCache(CVString("0")) == 0) {
    UnInitAppMan();
    return 0;
  }
  NetWorkDetect();

  CVComServer::ComRegist(CVString(_korva_framework::kServerForwardFailoverName),
                         &_korva_framework::IVServerForwardFailOverFactory::CreateInstance);
  void* failover = nullptr;
  // The fail-over is optional: when it cannot be created the pointer stays null, start-up still
  // returns 1, and Start and Stop skip it.
  if (CVComServer::ComCreateInstance(CVString(_korva_framework::kServerForwardFailoverName),
                                     CVString(_korva_framework::kServerForwardFailoverInterface),
                                     &failover) == V_S_OK) {
    m_pFailover = static_cast<IVServerForwardFailoverInterface*>(failover);
  }
  m_pMapManager = manager;
  return 1;
}

// Also the clean-up path of a failed InitAppMan or Start. Each pointer is cleared once released,
// so a repeated call does not release it twice.
int CAppMan::UnInitAppMan() {
  if (m_pCommonMemCache != nullptr) {
    m_pCommonMemCache->Release();
    m_pCommonMemCache = nullptr;
  }
  if (m_pFailover != nullptr) {
    m_pFailover->Release();
    m_pFailover = nullptr;
  }
  m_pMapManager = nullptr;
  // The socket thread Start began and the DNS thread start-up's refresh
  // began wait at the platform layer's gates: both are stopped and joined
  // before those go (a later Start begins a new socket thread).
  if (_korva_vi::CVSocketMan* sockets = _korva_vi::vi_map::CVHttpSocket::GetSocketMan()) {
    sockets->UnInitSocketMan();
  }
  _korva_vi::CVDNSParse::ReleaseInstance();
  // The reverse of InitAppMan's order: the message bus goes before the platform layer that was
  // started ahead of it.
  _korva_vi::CVVos::GlobalUnInitMapMsg();
  _korva_vi::CVVos::GlobalUnInit();
  // Only our own source is removed; one a test put in its place stays.
  _korva_vi::VTickSource* current = _korva_vi::VSetTickSource(nullptr);
  if (current != &_korva_vi::PlatformTickSource::Instance()) _korva_vi::VSetTickSource(current);
  return 1;
}

// Start-up passes true, so a refused registration ends the attempt. Updates pass false and still
// try to create the cache, since the name may already be registered. A cache made here is not
// filled; InitCommonMemCache does that.
IVCommonMemCacheInterface* CAppMan::EnsureCommonMemCache(bool failOnRegistry) {
  if (m_pCommonMemCache != nullptr) return m_pCommonMemCache;
  const CVString name(_korva_framework::kCommonMemCacheName);
  if (CVComServer::ComRegist(name, &_korva_framework::IVCommonMemCacheFactory::CreateInstance) !=
          V_S_OK &&
      failOnRegistry) {
    return nullptr;
  }
  void* cache = nullptr;
  if (CVComServer::ComCreateInstance(name, CVString(_korva_framework::kCommonMemCacheId), &cache) !=
          V_S_OK ||
      cache == nullptr) {
    return nullptr;
  }
  m_pCommonMemCache = static_cast<IVCommonMemCacheInterface*>(cache);
  return m_pCommonMemCache;
}

int CAppMan::InitCommonMemCache(const CVString& net) {
  IVCommonMemCacheInterface* cache = EnsureCommonMemCache(true);
  if (cache == nullptr) return 0;

  const korva::ui::Screen& screen = korva::ui::Screen::main();
  // Any scale above 1 counts as 2 for the screen size: 414 points wide at scale 3 is reported as
  // 828. The dpi takes its scale unclamped, so a scale of 2 gives 326 and a scale of 3 gives 489.
  const double pointScale = screen.scale() > 1 ? 2 : 1;
  const int dpi = static_cast<int>(QRSDKDeviceInfo::retinaScreenScale() * 163);
  CVBundle params;
  params.SetString(CVString("sv"), CVString(kQRVMapSDKVersion));
  params.SetString(CVString("cpu"), CVString("ARMv7"));
  params.SetString(CVString("glr"), CVString("Adreno"));
  params.SetString(CVString("glv"), CVString("OpenGLES"));
  params.SetString(CVString("resid"), CVString("02"));
  params.SetString(CVString("channel"), wide(QRSDKDeviceInfo::getChannelID()));
  params.SetString(CVString("mb"), wide(QRSDKDeviceInfo::platform()));
  params.SetString(CVString("os"), wide("iphone" + QRSDKDeviceInfo::getSystemVersion()));
  params.SetInt(CVString("screen_x"), static_cast<int>(screen.bounds().size.width * pointScale));
  params.SetInt(CVString("screen_y"), static_cast<int>(screen.bounds().size.height * pointScale));
  params.SetInt(CVString("dpi_x"), dpi);
  params.SetInt(CVString("dpi_y"), dpi);
  params.SetString(CVString("pcn"), wide(QRSDKDeviceInfo::getBundleID()));
  params.SetString(CVString("cuid"), wide(QRSDKUDID::udid()));
  params.SetString(CVString("net"), net);
  // Runs on an existing cache too, so calling this again hands over the whole parameter set
  // afresh.
  cache->Init(params);
  return 1;
}

int CAppMan::UpdateCommonMemCacheWithKey(const CVString& key, const CVString& value) {
  // Creates the cache when there is none, in which case it holds this key without the start-up
  // parameters.
  IVCommonMemCacheInterface* cache = EnsureCommonMemCache(false);
  if (cache == nullptr) return 0;
  cache->SetKey(key, value);
  return 1;
}

int CAppMan::NetWorkDetect() {
  ++m_sNetworkChangedCnt;
  // The count was raised just before, so each refresh carries a new number, beginning with 1 in a
  // fresh process.
  if (auto dns = _korva_vi::CVDNSCache::Instance()) dns->RefreshAll(m_sNetworkChangedCnt);
  return 0;
}

int CAppMan::Start() {
  if (_korva_vi::vi_map::CVHttpClient::StartSocketProc() == 0) {
    // This tears down the platform layer as well, so InitAppMan has to succeed again before
    // another Start.
    UnInitAppMan();
    return 0;
  }
  if (m_pFailover != nullptr) m_pFailover->Start();
  return 1;
}

// Releases nothing: the cache, the fail-over object and the manager stay until UnInitAppMan.
int CAppMan::Stop() {
  _korva_vi::vi_map::CVHttpClient::Stop();
  if (m_pFailover != nullptr) m_pFailover->Stop();
  return 1;
}

unsigned int CAppMan::getTotalSendFlaxLength() {
  return _korva_vi::vi_map::CVHttpClient::GetTotalSendedDataCount();
}

unsigned int CAppMan::getTotalRecvFlaxLength() {
  return _korva_vi::vi_map::CVHttpClient::GetTotalReceivedDataCount();
}

void CAppMan::GetMapapiBundlePath(std::string& path) {
  // Callers append relative names directly, so the closing slash is part of the contract.
  path = (korva::paths::bundle(kQRVMapApiBundleName) / "files").string() + "/";
}

std::string CAppMan::DataRoot() { return korva::paths::documents().string() + "/"; }

int CAppMan::MoveAppResource(int& version) {
  const std::string root = DataRoot();
  // Parents come before children, and this runs before the version test, so the folders are made
  // even when no file needs copying.
  for (const char* folder : {"cfg/a/", "cfg/a/mode_1/", "cfg/idrres/"}) createFolder(root + folder);
  // With 529 the files are copied and the caller's number becomes 530; with 530 the call ends
  // here.
  if (version > kResourceVersionCopied - 1) return 1;
  std::string files;
  GetMapapiBundlePath(files);
  for (const char* file : kQRVShippedResourceFiles) MoveFile(files + file, root + file);
  version = kResourceVersionCopied;
  return 1;
}

int CAppMan::MoveCustomResource() {
  const std::string root = DataRoot();
  createFolder(root + "cfg/a/");
  std::string files;
  GetMapapiBundlePath(files);
  return MoveFile(files + kQRVCustomIndexFile, root + kQRVCustomIndexFile);
}

int MoveFile(const std::string& source, const std::string& destination) {
  // A source that cannot be read whole gives an empty destination: the
  // resource check counts an empty file as missing.
  auto read = korva::paths::readFile(source);
  // An unreadable source is not a failure in itself: the empty bytes are written and the result is
  // still 1. Only a failed write gives 0.
  korva::Data bytes = read ? std::move(*read) : korva::Data{};
  auto written = korva::paths::writeFileAtomically(destination, bytes);
  if (!written) {
    korva::log::error("mapsdk", "cannot copy a resource file: " + written.error());
    return 0;
  }
  return 1;
}
