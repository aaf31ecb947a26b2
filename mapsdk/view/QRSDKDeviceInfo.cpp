/*
 * Turns what the platform's Device and Screen objects report into the small numbers and texts the
 * SDK works with. Two classifications stand side by side: detectDevice looks at the model string
 * before the machine name and decides the pad cases, the device name and the screen type, while
 * detectModel goes by the machine name alone. The one value kept between calls is the screen
 * scale, held in an atomic so that threads can share it without a lock.
 */
#include "mapsdk/view/QRSDKDeviceInfo.h"

#include <atomic>
#include <ctime>
#include <limits>

#include "platform/base/paths.h"
#include "platform/device/device.h"
#include "platform/security/device_identifier.h"
#include "platform/ui/screen.h"

namespace {

// These values leave the class as plain ints, so changing one changes what callers compare
// against. The phones share their numbers with the table in modelNumberFor, where 3 to 5 belong to
// later pods.
enum DeviceKind {
  kUnknown = 0,
  kPhoneSimulator = 1,
  kPod = 2,
  kPhone1 = 6,
  kPhone3G = 7,
  kPhone3GS = 8,
  kPhone4 = 9,
  kPad = 10,
  kPadSimulator = 11,
};

// -1 until the first reading.
std::atomic<double> g_screenScale{-1.0};

bool isPadKind(int kind) { return kind == kPad || kind == kPadSimulator; }

}  // namespace

std::string QRSDKDeviceInfo::platform() { return korva::Device::current().machineName(); }

// The model string wins over the machine name, so a simulator is recognised whatever machine it
// runs on. A phone falls through to the exact machine names: "iPhone3,1" gives 9, and an unlisted
// one such as "iPhone5,2" gives 0.
int QRSDKDeviceInfo::deviceKindFor(const std::string& model, const std::string& machine) {
  if (model == "iPhone Simulator") return kPhoneSimulator;
  if (model == "iPad Simulator") return kPadSimulator;
  if (model == "iPad") return kPad;
  if (model == "iPod Touch" || model == "iPod touch" || model == "iPod") return kPod;
  if (machine == "iPhone1,1") return kPhone1;
  if (machine == "iPhone1,2") return kPhone3G;
  if (machine == "iPhone2,1") return kPhone3GS;
  if (machine == "iPhone3,1") return kPhone4;
  return kUnknown;
}

int QRSDKDeviceInfo::modelNumberFor(const std::string& machine) {
  static const struct {
    const char* machine;
    int number;
  } kModels[] = {{"iPhone1,1", 6}, {"iPhone1,2", 7}, {"iPhone2,1", 8}, {"iPhone3,1", 9},
                 {"iPod1,1", 2},   {"iPod2,1", 3},   {"iPod3,1", 4},   {"iPod4,1", 5},
                 {"iPad1,1", 10},  {"i386", 1},      {"x86_64", 1}};
  for (const auto& entry : kModels) {
    if (machine == entry.machine) return entry.number;
  }
  return 0;
}

int QRSDKDeviceInfo::detectDevice() {
  return deviceKindFor(korva::Device::current().model(), platform());
}

int QRSDKDeviceInfo::detectModel() { return modelNumberFor(platform()); }

bool QRSDKDeviceInfo::isIPodTouch() {
  int kind = detectDevice();
  return kind == kPod || kind == kPad;
}

bool QRSDKDeviceInfo::isOS4() {
  std::string machine = platform();
  return machine.find("iPod4,") != std::string::npos ||
         machine.find("iPhone4,") != std::string::npos;
}

bool QRSDKDeviceInfo::isEmulator() { return detectModel() == 1; }

std::string QRSDKDeviceInfo::returnDeviceName(bool flag) {
  switch (detectDevice()) {
    case kPhoneSimulator: return flag ? "iPhone 4G" : "iPhone Simulator";
    case kPod: return "iPod Touch";
    case kPhone1: return "iPhone";
    case kPhone3G: return "iPhone 3G";
    default: return "Unknown";
  }
}

double QRSDKDeviceInfo::retinaScreenScale() {
  double cached = g_screenScale.load();
  // A negative value marks the empty cache. Two threads may both find it empty and both read the
  // screen, which costs a repeated reading but never yields a half-written value.
  if (cached >= 0) return cached;
  // Pads answer their screen's scale, uncached.
  if (isPadKind(detectDevice())) return korva::ui::Screen::main().scale();
  // The added half makes a caller's truncation round to the nearest whole scale: 2.6 becomes 3.1
  // and truncates to 3, while 3.0 becomes 3.5 and still truncates to 3.
  double scale = korva::ui::Screen::main().nativeScale() + 0.5;
  g_screenScale.store(scale);
  return scale;
}

void QRSDKDeviceInfo::resetScreenScaleCacheForTesting() { g_screenScale.store(-1.0); }

std::string QRSDKDeviceInfo::getSystemVersion() { return korva::Device::current().systemVersion(); }

korva::ui::Size QRSDKDeviceInfo::getScreenSize() {
  return korva::ui::Screen::main().nativeBounds().size;
}

std::string QRSDKDeviceInfo::getChannelID() {
  auto bytes = korva::paths::readFile(korva::paths::bundle() / "channel");
  if (!bytes) return "faild";
  std::string channel;
  // Line breaks are dropped wherever they stand, not just at the end, so a file holding nothing
  // else leaves an empty text and takes the fallback below.
  for (std::uint8_t byte : *bytes) {
    if (byte != '\r' && byte != '\n') channel += static_cast<char>(byte);
  }
  return channel.empty() ? "faild" : channel;
}

int QRSDKDeviceInfo::getSystemTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give 20240000 + 300 + 5 =
  // 20240305. The fields are local time, so the number changes at local midnight.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string QRSDKDeviceInfo::getSystemTimeStamp() { return korva::millisecondsSince1970Text(); }

std::string QRSDKDeviceInfo::getBundleID() { return korva::Device::current().bundleIdentifier(); }

double QRVDeviceFacts::availableMemory() {
  auto bytes = korva::Device::current().freeMemory();
  // An unknown amount answers a huge number, so a check for too little memory does not trip on it.
  if (!bytes) return static_cast<double>(std::numeric_limits<std::int64_t>::max());
  return *bytes / 1024 / 1024;
}

double QRVDeviceFacts::availableDiskSpace() {
  return korva::Device::current().availableDiskSpace().value_or(-1);
}

double QRVDeviceFacts::totalDiskSpace() {
  return korva::Device::current().totalDiskSpace().value_or(0);
}

int QRVDeviceFacts::currentScreenType() {
  if (isPadKind(QRSDKDeviceInfo::detectDevice())) return 5;
  const korva::ui::Screen& screen = korva::ui::Screen::main();
  // Height times scale gives pixels: 480 at scale 1 is 480 and type 1, 480 at scale 2 is 960 and
  // type 2, 568 at scale 2 is 1136 and type 3.
  double pixels = screen.bounds().size.height * screen.scale();
  if (pixels <= 480) return 1;
  if (pixels >= 1136) return 3;
  return 2;
}
