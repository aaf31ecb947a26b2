// Device and application facts that the SDKs put into requests and logins:
// system name and version, hardware model, a per-installation vendor
// identifier, the MAC address, the main screen, preferred languages and the
// application bundle's identity.
//
// Facts that a headless Linux machine cannot know (screen, bundle) and facts
// that tests need to steer (system version) are settable; everything else is
// read from the machine. Thread-safe; one instance per process.
// Never logs an identifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korva {

struct ScreenBounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenBounds&) const = default;
};

class Device {
 public:
  static Device& current();

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Defaults to the kernel's name and release (uname).
  std::string systemName() const;
  void setSystemName(std::string name);
  std::string systemVersion() const;
  void setSystemVersion(std::string version);
  // The leading number of the version text ("10.3.1" -> 10.3, "abc" -> 0),
  // the way callers compare versions ("greater than 9").
  double systemVersionNumber() const;

  // Hardware product name (DMI), or the machine name when the firmware has none,
  // until set: the SDKs tell device kinds ("iPad", "iPhone Simulator") by it,
  // and tests play those kinds. Setting nothing goes back to the hardware name.
  std::string model() const;
  void setModel(std::optional<std::string> model);
  // Hardware architecture identifier, e.g. "x86_64".
  std::string machineName() const;

  // A random UUID (upper-case 8-4-4-4-12) made once per KORVA_HOME and kept in
  // "Library/identifierForVendor". Nothing when it cannot be read or stored.
  std::optional<std::string> identifierForVendor();

  // Six upper-case hexadecimal bytes joined by ":" of the first interface that
  // is not loopback and has a non-zero hardware address.
  std::optional<std::string> macAddress() const;

  // 16 bytes derived from device and system facts and the vendor identifier,
  // written as upper-case 8-4-4-4-12. Stable for one installation.
  std::string simulatedAdvertisingIdentifier();

  // A headless machine has no screen; the defaults stand for a desktop window
  // (1280 x 720 points at scale 1) until the application sets its own.
  ScreenBounds screenBounds() const;
  void setScreenBounds(ScreenBounds bounds);
  double screenScale() const;
  void setScreenScale(double scale);
  // Points to physical pixels; follows the scale until set on its own.
  double screenNativeScale() const;
  void setScreenNativeScale(double scale);

  // Bytes free to the user on the file system of the documents folder, or
  // nothing when it cannot be read. A set value stands in for the file system
  // (tests of what runs out of space); setting nothing reads it again.
  std::optional<double> availableDiskSpace() const;
  void setAvailableDiskSpace(std::optional<double> bytes);
  // Total bytes of that file system; nothing when it cannot be read.
  std::optional<double> totalDiskSpace() const;
  // Free memory in bytes (MemFree of /proc/meminfo); nothing when unreadable.
  std::optional<double> freeMemory() const;

  // BCP 47 tags from LANGUAGE, LC_ALL, LC_MESSAGES, LANG ("zh_CN.UTF-8" ->
  // "zh-CN"); {"en"} when none names a language.
  std::vector<std::string> preferredLanguages() const;
  void setPreferredLanguages(std::vector<std::string> languages);

  // Defaults: "org.korva." followed by the program's name, version "1.0".
  std::string bundleIdentifier() const;
  void setBundleIdentifier(std::string identifier);
  std::string bundleVersion() const;
  void setBundleVersion(std::string version);

 private:
  Device();

  mutable std::mutex mutex_;
  std::string systemName_;
  std::string systemVersion_;
  ScreenBounds screenBounds_{0, 0, 1280, 720};
  double screenScale_ = 1.0;
  std::optional<double> screenNativeScale_;
  std::optional<std::vector<std::string>> languages_;
  std::string bundleIdentifier_;
  std::string bundleVersion_ = "1.0";
  std::optional<std::string> vendorIdentifier_;
  std::optional<std::string> model_;
  std::optional<double> availableDiskSpace_;
};

// Leading decimal number of a version text; 0 when it has none.
double versionNumber(const std::string& version);

// Converts a POSIX locale name ("zh_CN.UTF-8@euro") to a language tag
// ("zh-CN"); nothing for "C", "POSIX" or an empty name.
std::optional<std::string> languageTagFromLocale(const std::string& locale);

// Upper-case 8-4-4-4-12 form of 16 bytes.
std::string formatUuid(const std::uint8_t bytes[16]);

// The random UUID kept in `file`, made and stored on first use. Nothing when
// it cannot be stored, or when the file holds something else (the file is
// then left as it is, so an identity is never silently replaced).
std::optional<std::string> loadOrCreateIdentifier(const std::filesystem::path& file);

}  // namespace korva
