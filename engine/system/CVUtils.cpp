#include "engine/system/CVUtils.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <utility>

#include "engine/base/CVCMMap.h"
#include "platform/base/paths.h"
#include "platform/device/device.h"

namespace _korva_vi {
namespace vi_map {

namespace {

struct Hooks {
  std::mutex mutex;
  std::function<VDeviceFacts()> source;
  std::function<void(const std::string&)> opener;
  std::function<void(bool)> idle;
};

Hooks& Shared() {
  static Hooks* hooks = new Hooks;  // outlives every static user
  return *hooks;
}

// The platform's device facts; this machine has no cellular provider.
VDeviceFacts MachineFacts() {
  korva::Device& device = korva::Device::current();
  VDeviceFacts facts;
  facts.systemVersion = device.systemVersion();
  facts.documentsPath = korva::paths::documents().string();
  facts.cachesPath = korva::paths::caches().string();
  facts.bundlePath = korva::paths::bundle().string();
  facts.appVersion = device.bundleVersion();
  const korva::ScreenBounds bounds = device.screenBounds();
  facts.screenWidth = bounds.width;
  facts.screenHeight = bounds.height;
  facts.screenScale = device.screenScale();
  return facts;
}

VDeviceFacts Facts() {
  std::function<VDeviceFacts()> source;
  {
    Hooks& h = Shared();
    std::lock_guard<std::mutex> lock(h.mutex);
    source = h.source;
  }
  return source ? source() : MachineFacts();
}

CVString FromUtf8(const std::string& s) {
  return s.empty() ? CVString() : CVCMMap::Utf8ToUnicode(s.data(), static_cast<unsigned>(s.size()));
}

CVString Folder(const std::string& s) {
  CVString out = FromUtf8(s);
  out += "/";
  return out;
}

void Open(const std::string& url) {
  std::function<void(const std::string&)> opener;
  {
    Hooks& h = Shared();
    std::lock_guard<std::mutex> lock(h.mutex);
    opener = h.opener;
  }
  if (opener) opener(url);
}

double Scale(const VDeviceFacts& f) { return f.screenScale > 0 ? f.screenScale : 1.0; }

}  // namespace

void SetDeviceFactsSource(std::function<VDeviceFacts()> source) {
  Hooks& h = Shared();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.source = std::move(source);
}

void SetUrlOpener(std::function<void(const std::string&)> opener) {
  Hooks& h = Shared();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.opener = std::move(opener);
}

void SetIdleTimerHandler(std::function<void(bool)> handler) {
  Hooks& h = Shared();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.idle = std::move(handler);
}

// ---------------------------------------------------------------- OS

int CVUtilsOS::GetOsTypeName(CVString& name) {
  name = "IOS";
  return 1;
}

int CVUtilsOS::GetOsType(EOsType& type) {
  type = EOS_IOS;
  return 1;
}

int CVUtilsOS::GetOsVersion(CVString& version) {
  version = FromUtf8(Facts().systemVersion);
  return 1;
}

int CVUtilsOS::GetSpaceInfo(unsigned int& totalMB, unsigned int& freeMB) {
  struct statvfs fs {};
  if (statvfs(Facts().documentsPath.c_str(), &fs) == 0) {
    totalMB = static_cast<unsigned int>(
        (static_cast<unsigned long long>(fs.f_frsize) * fs.f_blocks) >> 20);
  }
  if (statvfs("/", &fs) != 0) return 0;
  freeMB =
      static_cast<unsigned int>((static_cast<unsigned long long>(fs.f_frsize) * fs.f_bfree) >> 20);
  return 1;
}

int CVUtilsOS::GetMemoryInfo(unsigned int& totalMB, unsigned int& freeMB) {
  std::ifstream in("/proc/meminfo");
  std::string label;
  unsigned long long kb = 0, total = 0, free = 0;
  int found = 0;
  while (found < 2 && in >> label >> kb) {
    if (label == "MemTotal:")
      total = kb, ++found;
    else if (label == "MemFree:")
      free = kb, ++found;
    in.ignore(64, '\n');
  }
  if (found < 2) return 0;
  totalMB = static_cast<unsigned int>(total >> 10);
  freeMB = static_cast<unsigned int>(free >> 10);
  return 1;
}

int CVUtilsOS::SetUpSoftWare(const CVString&) { return 0; }

// ---------------------------------------------------------------- app

int CVUtilsAppInfo::GetModuleFileName(CVString& path) {
  path = Folder(Facts().bundlePath);
  return 1;
}

int CVUtilsAppInfo::GetModuleFileName(unsigned short* buffer, int size) {
  if (buffer == nullptr || size < 1) return 0;
  CVString path;
  GetModuleFileName(path);
  const int n = path.GetLength();
  if (n + 1 > size) {
    buffer[0] = 0;
    return 0;
  }
  for (int i = 0; i < n; ++i) buffer[i] = path.GetAt(i);
  buffer[n] = 0;
  return 1;
}

int CVUtilsAppInfo::GetSdcardPath(CVString& path) {
  path = Folder(Facts().documentsPath);
  return 1;
}

int CVUtilsAppInfo::GetCachePath(CVString& path) {
  path = Folder(Facts().cachesPath);
  return 1;
}

int CVUtilsAppInfo::GetAppVersion(CVString& version) {
  version = FromUtf8(Facts().appVersion);
  return 1;
}

// ---------------------------------------------------------------- network

int CVUtilsNetwork::GetCurrentNetworkType(ENetworkType&) { return 1; }
int CVUtilsNetwork::IsWifiConnected() { return 0; }
int CVUtilsNetwork::GetNetworkInfo(ENetworkType&, CVNetworkInfo&) { return 0; }
int CVUtilsNetwork::SetNetworkChangedCallback(void (*)()) { return 1; }
int CVUtilsNetwork::GetWifiHotpot(CVWifiHotpot&) { return 0; }

int CVUtilsNetwork::UnsetNetworkChangedCallback() {
  CVNetStateObservable::getInstance()->deleteAllObervers();
  return 1;
}

int CVUtilsNetwork::GetTelecomInfo(CVTelecomInfo& info) {
  const VDeviceFacts f = Facts();
  info.nTelecom = 0xFFFFFFFFu;
  if (f.mobileCountryCode != 460 || f.mobileNetworkCode < 0 || f.mobileNetworkCode > 20) return 0;
  switch (f.mobileNetworkCode) {
    case 0:
    case 2:
    case 7:
    case 20: info.nTelecom = 0; return 1;
    case 1:
    case 6: info.nTelecom = 1; return 1;
    case 3:
    case 5: info.nTelecom = 2; return 1;
    default: return 0;
  }
}

// ---------------------------------------------------------------- screen

int CVUtilsScreen::GetSystemMetrics(int& width, int& height) {
  const VDeviceFacts f = Facts();
  if (!f.hasMainScreen) {
    width = height = 0;
    return 1;
  }
  width = static_cast<int>(f.screenWidth * Scale(f));
  height = static_cast<int>(f.screenHeight * Scale(f));
  return 1;
}

int CVUtilsScreen::GetScreenDensity(float& density) {
  density = static_cast<float>(Scale(Facts()));
  return 1;
}

int CVUtilsScreen::getScreenDensityDpi(int& dpi) {
  dpi = Facts().screenScale == 2.0 ? 360 : 160;
  return 1;
}

int CVUtilsScreen::GetScreenBrightness(int&) { return 0; }

int CVUtilsScreen::SetScreenOn(int on) {
  std::function<void(bool)> idle;
  {
    Hooks& h = Shared();
    std::lock_guard<std::mutex> lock(h.mutex);
    idle = h.idle;
  }
  if (idle) idle(on == 1);
  return 1;
}

// ---------------------------------------------------------------- telephony

int CVUtilsTelephony::TelephoneCall(const CVString& number) {
  Open("tel:" + CVCMMap::ToUtf8(number));
  return 1;
}

int CVUtilsTelephony::OpenUrl(const CVString& url) {
  Open(CVCMMap::ToUtf8(url));
  return 1;
}

int CVUtilsTelephony::SendSMS(const CVString&, const CVString&) { return 0; }
int CVUtilsTelephony::SendMMS(const CVString&, const CVString&, const CVString&, const CVString&) {
  return 0;
}
int CVUtilsTelephony::GetCellId(int&) { return 0; }
int CVUtilsTelephony::GetLac(int&) { return 0; }
int CVUtilsTelephony::GetImsi(CVString&) { return 0; }

int CVUtilsTelephony::GetUniqueID(CVString& id) {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  unsigned char bytes[16];
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < 16; i += 8) {
      const std::uint64_t r = engine();
      std::memcpy(bytes + i, &r, 8);
    }
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", bytes[i]);
  id = hex;
  return 1;
}

// ---------------------------------------------------------------- observable

CVObservable::~CVObservable() { deleteAllObervers(); }

void CVObservable::addObserver(CVObserver* observer) {
  Node* node = new (std::nothrow) Node{observer, m_pHead};
  if (node != nullptr) m_pHead = node;
}

void CVObservable::deleteObserver(CVObserver* observer) {
  for (Node** link = &m_pHead; *link != nullptr; link = &(*link)->next) {
    if ((*link)->observer == observer) {
      Node* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

void CVObservable::deleteAllObervers() {
  while (m_pHead != nullptr) {
    Node* gone = m_pHead;
    m_pHead = gone->next;
    delete gone;
  }
}

void CVObservable::notifyObservers() {
  for (Node* node = m_pHead; node != nullptr; node = node->next) {
    if (node->observer != nullptr) node->observer->Update();
  }
}

CVMutex& CVNetStateObservable::Mutex() {
  static CVMutex* mutex = [] {
    auto* m = new CVMutex;
    m->Create();
    return m;
  }();
  return *mutex;
}

CVNetStateObservable* CVNetStateObservable::getInstance() {
  static CVNetStateObservable* instance = new CVNetStateObservable;  // lives for the process
  Mutex();
  return instance;
}

int CVNetStateObservable::Lock(unsigned int ms) { return Mutex().Lock(ms); }
int CVNetStateObservable::Unlock() { return Mutex().Unlock(); }

CVNetworkStatusMonitor& CVNetworkStatusMonitor::sharedInstance() {
  static CVNetworkStatusMonitor* monitor = new CVNetworkStatusMonitor;  // lives for the process
  return *monitor;
}

void CVNetworkStatusMonitor::reachabilityChanged() {
  CVNetStateObservable::getInstance()->notifyObservers();
}

}  // namespace vi_map
}  // namespace _korva_vi
