// The engine's questions to the device and the system: OS version, storage
// and memory, application paths and version, carrier, screen size and
// density, URL opening and unique identifiers. Answers come from a facts
// source that the start-up may install (tests install their own); the default
// one reads the platform's device facts (korva::Device) and folders. Each query returns 1 on
// success and 0 on failure or when the platform offers nothing. Never logs identifiers.
#pragma once

#include <functional>
#include <string>

#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"

namespace _korva_vi {
namespace vi_map {

struct VDeviceFacts {
  std::string systemVersion;
  std::string documentsPath;  // the engine's data root
  std::string cachesPath;
  std::string bundlePath;
  std::string appVersion;
  bool hasMainScreen = true;
  double screenWidth = 1280;  // points
  double screenHeight = 720;
  double screenScale = 1;      // 0: the screen reports no scale
  int mobileCountryCode = -1;  // subscriber's cellular provider; -1 unknown
  int mobileNetworkCode = -1;
};

// A null source restores the default, which reads the platform's device facts.
void SetDeviceFactsSource(std::function<VDeviceFacts()> source);
// Where "opening a URL through the application" goes; by default nowhere.
void SetUrlOpener(std::function<void(const std::string& url)> opener);
// Told whether the application's idle timer is disabled.
void SetIdleTimerHandler(std::function<void(bool disabled)> handler);

struct CVTelecomInfo {
  unsigned int reserved[3];
  unsigned int nTelecom;  // 0, 1 or 2 for the three known carriers, else 0xFFFFFFFF
};

enum EOsType { EOS_IOS = 0 };
enum ENetworkType { ENETWORK_NONE = 0 };
struct CVNetworkInfo {};
struct CVWifiHotpot {};

class CVUtilsOS {
 public:
  static int GetOsTypeName(CVString& name);
  static int GetOsType(EOsType& type);
  static int GetOsVersion(CVString& version);
  // Sizes in MB: total of the documents file system, free of "/".
  static int GetSpaceInfo(unsigned int& totalMB, unsigned int& freeMB);
  static int GetMemoryInfo(unsigned int& totalMB, unsigned int& freeMB);
  static int SetUpSoftWare(const CVString& path);
};

class CVUtilsAppInfo {
 public:
  static int GetModuleFileName(CVString& path);
  // Copies the bundle path and its terminator into buffer[0, size); 0 (and
  // nothing but a terminator written) when it does not fit.
  static int GetModuleFileName(unsigned short* buffer, int size);
  static int GetSdcardPath(CVString& path);
  static int GetCachePath(CVString& path);
  static int GetAppVersion(CVString& version);
};

class CVUtilsNetwork {
 public:
  static int GetCurrentNetworkType(ENetworkType& type);
  static int IsWifiConnected();
  static int GetNetworkInfo(ENetworkType& type, CVNetworkInfo& info);
  static int GetTelecomInfo(CVTelecomInfo& info);
  static int SetNetworkChangedCallback(void (*callback)());
  static int UnsetNetworkChangedCallback();
  static int GetWifiHotpot(CVWifiHotpot& list);
};

class CVUtilsScreen {
 public:
  static int GetSystemMetrics(int& width, int& height);
  static int GetScreenDensity(float& density);
  static int getScreenDensityDpi(int& dpi);
  static int GetScreenBrightness(int& level);
  static int SetScreenOn(int on);
};

class CVUtilsTelephony {
 public:
  static int TelephoneCall(const CVString& number);
  static int OpenUrl(const CVString& url);
  static int SendSMS(const CVString& number, const CVString& text);
  static int SendMMS(const CVString& a, const CVString& b, const CVString& c, const CVString& d);
  static int GetCellId(int& id);
  static int GetLac(int& lac);
  static int GetImsi(CVString& imsi);
  // A fresh random UUID as 32 upper-case hex digits.
  static int GetUniqueID(CVString& id);
};

class CVObserver {
 public:
  virtual void Update() = 0;
  virtual ~CVObserver() = default;
};

class CVObservable {
 public:
  CVObservable() = default;
  virtual ~CVObservable();
  CVObservable(const CVObservable&) = delete;
  CVObservable& operator=(const CVObservable&) = delete;
  virtual void addObserver(CVObserver* observer);
  virtual void deleteObserver(CVObserver* observer);
  virtual void deleteAllObervers();
  virtual void notifyObservers();

 private:
  struct Node {
    CVObserver* observer;
    Node* next;
  };
  Node* m_pHead = nullptr;  // newest first
};

class CVNetStateObservable : public CVObservable {
 public:
  static CVNetStateObservable* getInstance();
  static int Lock(unsigned int ms = 0xFFFFFFFFu);
  static int Unlock();

 private:
  static CVMutex& Mutex();
};

// Feeds reachability changes to CVNetStateObservable's observers.
class CVNetworkStatusMonitor {
 public:
  static CVNetworkStatusMonitor& sharedInstance();
  void reachabilityChanged();

 private:
  CVNetworkStatusMonitor() = default;
};

}  // namespace vi_map
}  // namespace _korva_vi
