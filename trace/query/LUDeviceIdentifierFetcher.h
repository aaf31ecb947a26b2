// The device identifiers sent with every query, kept in the process keychain
// so that they outlast the application: the system advertising identifier
// (only read), a simulated one made once, and the device UUID, which the
// platform makes and keeps for both SDKs (platform/security/device_identifier.h). Items are generic
// passwords: service = the item name, account = "kKorvaMapSDKKeychainAccessGroup". Keychain
// failures are never reported; a missing or unreadable item counts as missing. Never logs an
// identifier.
#pragma once
#include <optional>
#include <string>

class LUDeviceIdentifierSet {
 public:
  LUDeviceIdentifierSet() = default;
  LUDeviceIdentifierSet(std::string IDFA, std::string SimulateIDFA, std::string CUID)
      : IDFA(std::move(IDFA)), SimulateIDFA(std::move(SimulateIDFA)), CUID(std::move(CUID)) {}

  std::string IDFA;
  std::string SimulateIDFA;
  std::string CUID;
};

class LUDeviceIdentifierFetcher {
 public:
  LUDeviceIdentifierFetcher() = delete;

  static constexpr const char* kSystemIDFAItem = "korvaMapSDKSystemIDFA";
  static constexpr const char* kSimulateIDFAItem = "korvaMapSDKSimulateIDFA";
  static constexpr const char* kUUIDItem = "korvaMapSDKUUID";
  static constexpr const char* kKeychainAccount = "kKorvaMapSDKKeychainAccessGroup";
  static constexpr const char* kZeroIdentifier = "00000000-0000-0000-0000-000000000000";

  // Simulated identifier first, then the system one, then the device UUID.
  static LUDeviceIdentifierSet getDeviceIdentifierSet();
  static std::string getSystemIDFA();
  static std::string getSimulateIDFA();
  static std::string getQRVCUID();

  // A text item in its archived form (a property list of the text).
  static void save(const std::string& item, const std::string& value);
  static std::optional<std::string> load(const std::string& item);
};
