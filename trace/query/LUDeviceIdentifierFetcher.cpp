/*
 * Reads the identifiers from the keychain, where each text is stored as a property list, and falls
 * back when one is missing: the system identifier becomes the zero identifier, the simulated one
 * is made and saved.
 */
#include "trace/query/LUDeviceIdentifierFetcher.h"

#include "platform/base/value.h"
#include "platform/device/device.h"
#include "platform/security/device_identifier.h"
#include "platform/security/keychain.h"

namespace {

std::optional<std::string> loadRawText(const std::string& item) {
  auto data = korva::Keychain::shared().load(item, LUDeviceIdentifierFetcher::kKeychainAccount);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

}  // namespace

LUDeviceIdentifierSet LUDeviceIdentifierFetcher::getDeviceIdentifierSet() {
  std::string simulated = getSimulateIDFA();
  // Read second but passed first: the constructor takes three strings, so a swap would still
  // compile.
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
  // Reached for an empty stored text too; the saved value is what later calls return.
  std::string made = korva::Device::current().simulatedAdvertisingIdentifier();
  save(kSimulateIDFAItem, made);
  return made;
}

std::string LUDeviceIdentifierFetcher::getQRVCUID() { return korva::sharedDeviceIdentifier(); }

void LUDeviceIdentifierFetcher::save(const std::string& item, const std::string& value) {
  auto archived = korva::Value(value).toPropertyList();
  if (!archived) return;
  auto& keychain = korva::Keychain::shared();
  // Removed only after archiving has succeeded, so a failed conversion keeps the old item.
  keychain.remove(item, kKeychainAccount);
  keychain.save(item, kKeychainAccount, korva::Keychain::Data(archived->begin(), archived->end()));
}

std::optional<std::string> LUDeviceIdentifierFetcher::load(const std::string& item) {
  auto raw = loadRawText(item);
  if (!raw) return std::nullopt;
  auto value = korva::Value::fromPropertyList(*raw);
  // Data that is no property list, or holds something other than text, counts as missing.
  if (!value || !value->ifText()) return std::nullopt;
  return *value->ifText();
}
