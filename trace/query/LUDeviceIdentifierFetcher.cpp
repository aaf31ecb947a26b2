#include "trace/query/LUDeviceIdentifierFetcher.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/base/value.h"
#include "platform/device/device.h"
#include "platform/security/keychain.h"
#include "trace/protocol/encoding.h"

namespace {

// Stands in for a vendor identifier the system could not give.
constexpr const char* kMissingVendorFiller = "korva-no-vendor-identifier";

std::optional<std::string> loadRawText(const std::string& item) {
  auto data = korva::Keychain::shared().load(item, LUDeviceIdentifierFetcher::kKeychainAccount);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

std::string uuidSeed() {
  auto& device = korva::Device::current();
  if (device.systemVersionNumber() >= 6) {
    auto vendor = device.identifierForVendor();
    if (vendor && *vendor != LUDeviceIdentifierFetcher::kZeroIdentifier) return *vendor;
    char millis[64];
    auto now = std::chrono::duration<double, std::milli>(
        std::chrono::system_clock::now().time_since_epoch());
    std::snprintf(millis, sizeof millis, "%lf", now.count());
    std::random_device random;
    int pick = static_cast<int>(random() % 100);
    std::string base = vendor ? *vendor : std::string(kMissingVendorFiller);
    return base + millis + std::to_string(pick);
  }
  return device.macAddress().value_or("") + device.bundleIdentifier();
}

}  // namespace

LUDeviceIdentifierSet LUDeviceIdentifierFetcher::getDeviceIdentifierSet() {
  std::string simulated = getSimulateIDFA();
  std::string system = getSystemIDFA();
  std::string uuid = getQRVCUID();
  return LUDeviceIdentifierSet(system, simulated, uuid);
}

std::string LUDeviceIdentifierFetcher::getSystemIDFA() {
  auto value = load(kSystemIDFAItem);
  if (value && !value->empty()) return *value;
  return kZeroIdentifier;
}

std::string LUDeviceIdentifierFetcher::getSimulateIDFA() {
  auto value = load(kSimulateIDFAItem);
  if (value && !value->empty()) return *value;
  std::string made = korva::Device::current().simulatedAdvertisingIdentifier();
  save(kSimulateIDFAItem, made);
  return made;
}

std::string LUDeviceIdentifierFetcher::getQRVCUID() {
  auto value = loadRawText(kUUIDItem);
  if (value && !value->empty()) return *value;
  std::string uuid = tracesdk::md5_hex_digest(uuidSeed());
  korva::Keychain::shared().save(kUUIDItem, kKeychainAccount,
                                 korva::Keychain::Data(uuid.begin(), uuid.end()));
  return uuid;
}

void LUDeviceIdentifierFetcher::save(const std::string& item, const std::string& value) {
  auto archived = korva::Value(value).toPropertyList();
  if (!archived) return;
  auto& keychain = korva::Keychain::shared();
  keychain.remove(item, kKeychainAccount);
  keychain.save(item, kKeychainAccount, korva::Keychain::Data(archived->begin(), archived->end()));
}

std::optional<std::string> LUDeviceIdentifierFetcher::load(const std::string& item) {
  auto raw = loadRawText(item);
  if (!raw) return std::nullopt;
  auto value = korva::Value::fromPropertyList(*raw);
  if (!value || !value->ifText()) return std::nullopt;
  return *value->ifText();
}
