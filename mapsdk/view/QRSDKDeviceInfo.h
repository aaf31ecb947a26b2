// Device, screen, memory, disk and bundle facts the map SDK puts into its
// requests and uses to pick image variants and check free space.
//
// The device kind comes from the device's model string (settable on the
// platform's Device, so each kind can be played), then the machine name.
// The screen scale is cached once per process (pads are asked every time).
// Any thread; the scale cache is written on first use.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/geometry.h"

class QRSDKDeviceInfo {
 public:
  QRSDKDeviceInfo() = delete;

  // The kernel's machine name ("x86_64" here).
  static std::string platform();
  // Kinds: 1 phone simulator, 11 pad simulator, 10 pad, 2 pod, 6..9 early
  // phones by machine name, 0 anything else.
  static int detectDevice();
  // Model numbers by machine name (1 for the simulators' "i386"/"x86_64").
  static int detectModel();
  static bool isIPodTouch();
  static bool isOS4();
  static bool isEmulator();
  static std::string returnDeviceName(bool flag);
  // The native scale plus 0.5 (callers truncate it), or a pad's own scale.
  static double retinaScreenScale();
  static std::string getSystemVersion();
  // The main screen's size in pixels.
  static korva::ui::Size getScreenSize();
  // The bundle's "channel" text without line breaks; "faild" when missing,
  // unreadable or empty.
  static std::string getChannelID();
  // Today as year * 10000 + month * 100 + day.
  static int getSystemTime();
  static std::string getSystemTimeStamp();
  static std::string getBundleID();

  // The tables behind detectDevice and detectModel.
  static int deviceKindFor(const std::string& model, const std::string& machine);
  static int modelNumberFor(const std::string& machine);

  // Tests that change the screen's scale start the cache afresh.
  static void resetScreenScaleCacheForTesting();
};

// Facts the platform's device and screen classes answer for the SDK.
class QRVDeviceFacts {
 public:
  QRVDeviceFacts() = delete;

  // Free memory in megabytes; the largest int64 (as a double) when unknown.
  static double availableMemory();
  // Bytes free to the user where the documents folder lives; -1 when
  // unknown.
  static double availableDiskSpace();
  // Total bytes of that file system; 0 when unknown.
  static double totalDiskSpace();
  // Phones by pixel height: 1 up to 480, 3 from 1136, else 2; pads 5 (their
  // screens always answer a scale here).
  static int currentScreenType();
};
