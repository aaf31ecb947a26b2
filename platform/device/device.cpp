/*
 * Gathers facts about the machine and the program and hands them out through one process-wide
 * object. Settable values live in members behind one non-recursive mutex; model, free disk space
 * and languages fall back to the system when nothing is set, and those getters release the lock
 * before reading it. The vendor identifier works differently: it is loaded or made under the lock
 * and then cached. simulatedAdvertisingIdentifier digests it together with other facts. The free
 * functions do the parsing and formatting and touch no Device state.
 */
#include "platform/device/device.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/log.h"
#include "platform/base/paths.h"

namespace korva {
namespace {

utsname unameInfo() {
  // Zeroed first, so a failing uname leaves empty strings.
  utsname info{};
  uname(&info);
  return info;
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string readFirstLine(const char* path) {
  // A file that cannot be opened yields an empty string, so callers test the text and not a stream
  // state.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return trimmed(line);
}

bool isUuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // With dashes at 8, 13, 18 and 23, the other 32 characters must be hexadecimal digits. Lower
    // case passes too, so a stored lower-case identifier is returned as it stands.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string programName() {
  // The kernel cuts this name to 15 characters, so a longer program name reaches the default
  // bundle identifier shortened.
  std::string name = readFirstLine("/proc/self/comm");
  return name.empty() ? "app" : name;
}

}  // namespace

double versionNumber(const std::string& version) {
  // Reads like a float parse of the text: leading digits with at most one dot.
  size_t end = 0;
  // Only the first dot is taken: "10.3.1" stops at index 4 and "10.3" is parsed. A lone "." gets
  // past the length check below, and strtod turns it into 0.
  bool dot = false;
  while (end < version.size()) {
    char c = version[end];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      ++end;
    } else if (c == '.' && !dot) {
      dot = true;
      ++end;
    } else {
      break;
    }
  }
  if (end == 0) return 0;
  return std::strtod(version.substr(0, end).c_str(), nullptr);
}

std::optional<std::string> languageTagFromLocale(const std::string& locale) {
  // Codeset and modifier are cut before the comparison, so "C.UTF-8" counts as "C". With neither
  // mark present, npos keeps the whole name.
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

std::string formatUuid(const std::uint8_t bytes[16]) {
  std::string text;
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    text += hex;
  }
  return text;
}

Device& Device::current() {
  // The language makes this first-use initialisation thread-safe, so the constructor takes no
  // lock.
  static Device device;
  return device;
}

Device::Device() {
  utsname info = unameInfo();
  systemName_ = info.sysname;
  systemVersion_ = info.release;
  bundleIdentifier_ = "org.korva." + programName();
}

std::string Device::systemName() const {
  std::lock_guard lock(mutex_);
  return systemName_;
}

void Device::setSystemName(std::string name) {
  std::lock_guard lock(mutex_);
  systemName_ = std::move(name);
}

std::string Device::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_;
}

void Device::setSystemVersion(std::string version) {
  std::lock_guard lock(mutex_);
  systemVersion_ = std::move(version);
}

double Device::systemVersionNumber() const { return versionNumber(systemVersion()); }

std::string Device::model() const {
  {
    // The inner block ends the lock before the file is read, so a slow read does not hold up other
    // threads.
    std::lock_guard lock(mutex_);
    if (model_) return *model_;
  }
  std::string product = readFirstLine("/sys/class/dmi/id/product_name");
  return product.empty() ? machineName() : product;
}

void Device::setModel(std::optional<std::string> model) {
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

std::optional<double> Device::availableDiskSpace() const {
  {
    std::lock_guard lock(mutex_);
    if (availableDiskSpace_) return availableDiskSpace_;
  }
  struct statvfs fs {};
  if (statvfs(paths::documents().c_str(), &fs) != 0) return std::nullopt;
  // f_bavail counts blocks in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes.
  return static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
}

void Device::setAvailableDiskSpace(std::optional<double> bytes) {
  std::lock_guard lock(mutex_);
  availableDiskSpace_ = bytes;
}

std::optional<double> Device::totalDiskSpace() const {
  struct statvfs fs {};
  if (statvfs(paths::documents().c_str(), &fs) != 0) return std::nullopt;
  return static_cast<double>(fs.f_blocks) * static_cast<double>(fs.f_frsize);
}

std::optional<double> Device::freeMemory() const {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    double kilobytes = 0;
    // The key keeps its colon because fields split at white space. The file counts in kB, so 2048
    // becomes 2097152 bytes.
    if (fields >> key >> kilobytes && key == "MemFree:") return kilobytes * 1024;
  }
  return std::nullopt;
}

std::string Device::machineName() const { return unameInfo().machine; }

std::optional<std::string> loadOrCreateIdentifier(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    std::string text = readFirstLine(file.c_str());
    if (!isUuidText(text)) {
      log::error("device", "identifier file " + file.filename().string() + " is damaged");
      return std::nullopt;
    }
    return text;
  }
  std::uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  // The low four random bits stay and the high four are fixed: 0xAB becomes 0x4B, so the third
  // group starts with 4. Below, 0xFF becomes 0xBF, so the fourth group starts with 8, 9, A or B.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
  std::string text = formatUuid(bytes);
  [[maybe_unused]] auto folder =
      paths::createPrivateFolders(file.parent_path());  // the write reports a failure
  // readFirstLine trims the newline off again. A text that could not be stored is not returned,
  // since the next start would make a different one.
  auto written = paths::writeFileAtomically(file, text + "\n", 0600);
  if (!written) {
    log::error("device", "cannot store an identifier: " + written.error());
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> Device::identifierForVendor() {
  // Held through the file work so that two threads cannot both make an identifier. A failure
  // leaves the member empty and the next call tries again. Nothing called from here may lock this
  // mutex again.
  std::lock_guard lock(mutex_);
  if (!vendorIdentifier_) {
    vendorIdentifier_ = loadOrCreateIdentifier(paths::home() / "Library" / "identifierForVendor");
  }
  return vendorIdentifier_;
}

std::optional<std::string> Device::macAddress() const {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> result;
  for (ifaddrs* entry = list; entry && !result; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested first. AF_PACKET
    // entries carry the hardware address.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    bool allZero = true;
    for (int i = 0; i < 6; ++i) allZero = allZero && link->sll_addr[i] == 0;
    if (allZero) continue;
    // Room for 17 characters and the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", link->sll_addr[0],
                  link->sll_addr[1], link->sll_addr[2], link->sll_addr[3], link->sll_addr[4],
                  link->sll_addr[5]);
    result = text;
  }
  freeifaddrs(list);
  return result;
}

std::string Device::simulatedAdvertisingIdentifier() {
  std::ostringstream seed;
  // These getters take the mutex themselves, so this method must not hold it. Newlines keep
  // neighbouring facts apart, and a missing fact leaves an empty line. Setting another system
  // name, version or model changes the result.
  seed << systemName() << '\n'
       << systemVersion() << '\n'
       << model() << '\n'
       << machineName() << '\n'
       << macAddress().value_or("") << '\n'
       << identifierForVendor().value_or("");
  std::string text = seed.str();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  // An MD5 digest has the 16 bytes formatUuid reads. Version and variant bits are not forced here,
  // unlike in loadOrCreateIdentifier.
  return formatUuid(digest);
}

ScreenBounds Device::screenBounds() const {
  std::lock_guard lock(mutex_);
  return screenBounds_;
}

void Device::setScreenBounds(ScreenBounds bounds) {
  std::lock_guard lock(mutex_);
  screenBounds_ = bounds;
}

double Device::screenNativeScale() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // With only the scale set to 2 this gives 2; after setScreenNativeScale(3) it stays 3 whatever
  // the scale becomes.
  return screenNativeScale_.value_or(screenScale_);
}

void Device::setScreenNativeScale(double scale) {
  std::lock_guard<std::mutex> lock(mutex_);
  screenNativeScale_ = scale;
}

double Device::screenScale() const {
  std::lock_guard lock(mutex_);
  return screenScale_;
}

void Device::setScreenScale(double scale) {
  std::lock_guard lock(mutex_);
  screenScale_ = scale;
}

std::vector<std::string> Device::preferredLanguages() const {
  {
    std::lock_guard lock(mutex_);
    // A set list is returned as it is, even when empty; the "en" fallback belongs to the
    // environment path.
    if (languages_) return *languages_;
  }
  std::vector<std::string> tags;
  auto add = [&tags](const std::string& locale) {
    auto tag = languageTagFromLocale(locale);
    if (!tag) return;
    for (const auto& known : tags) {
      if (known == *tag) return;
    }
    tags.push_back(*tag);
  };
  if (const char* list = std::getenv("LANGUAGE")) {
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ':')) add(item);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty variable counts as unset. The first non-empty one ends the search even if it names
    // no language: LC_ALL=C hides LANG=de_DE.
    if (const char* value = std::getenv(name); value && *value) {
      add(value);
      break;
    }
  }
  if (tags.empty()) tags.push_back("en");
  return tags;
}

void Device::setPreferredLanguages(std::vector<std::string> languages) {
  std::lock_guard lock(mutex_);
  languages_ = std::move(languages);
}

std::string Device::bundleIdentifier() const {
  std::lock_guard lock(mutex_);
  return bundleIdentifier_;
}

void Device::setBundleIdentifier(std::string identifier) {
  std::lock_guard lock(mutex_);
  bundleIdentifier_ = std::move(identifier);
}

std::string Device::bundleVersion() const {
  std::lock_guard lock(mutex_);
  return bundleVersion_;
}

void Device::setBundleVersion(std::string version) {
  std::lock_guard lock(mutex_);
  bundleVersion_ = std::move(version);
}

}  // namespace korva
