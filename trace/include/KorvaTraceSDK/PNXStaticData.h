// The trace service's process-wide settings and the little state its parts
// share: the account, the entity name, the periods the gateway gives at login,
// the last fixes, the gateway endpoint. Class-level values only.
//
// Every value is read and written under one lock, because connects, pack
// threads, the gather thread and the application touch them at once; texts,
// data and location records are copied whole in and out, never shared. This
// class never does I/O: the persisted settings are in PNXSetupInfo.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/value.h"

// One gathered fix, as the location record carries it.
struct PNXLocation {
  double latitude = 0;         // degrees, WGS-84
  double longitude = 0;        // degrees
  std::int16_t altitude = 0;   // metres, truncated
  std::uint16_t speed = 0;     // metres per second x 360, truncated (hundredths of km/h)
  std::uint8_t bearing = 0;    // course in degrees x 0.5, truncated
  std::uint16_t accuracy = 0;  // horizontal accuracy in metres, truncated
  std::uint64_t loctime = 0;   // UNIX seconds

  bool operator==(const PNXLocation&) const = default;
};

class PNXStaticData {
 public:
  PNXStaticData() = delete;

  static std::string ak();
  static void setAk(std::string value);
  static std::string mcode();
  static void setMcode(std::string value);
  static std::uint64_t serviceID();
  static void setServiceID(std::uint64_t value);
  static bool keepAlive();
  static void setKeepAlive(bool value);
  static std::string entityName();
  static void setEntityName(std::string value);

  static std::uint64_t lastReceiveTimeStamp();
  static void setLastReceiveTimeStamp(std::uint64_t value);
  static std::uint64_t lastGatherTimeStamp();
  static void setLastGatherTimeStamp(std::uint64_t value);

  // Seconds. Defaults 5, 30 and 15.
  static std::uint64_t gatherInterval();
  static void setGatherInterval(std::uint64_t value);
  static std::uint64_t packInterval();
  static void setPackInterval(std::uint64_t value);
  static std::uint64_t heartbeatInterval();
  static void setHeartbeatInterval(std::uint64_t value);

  // Location manager settings for the next gather: activity type (default 2,
  // automotive navigation), desired accuracy (default -1, the best) and
  // distance filter (default 1 m).
  static std::int64_t activityType();
  static void setActivityType(std::int64_t value);
  static double desiredAccuracy();
  static void setDesiredAccuracy(double value);
  static double distanceFilter();
  static void setDistanceFilter(double value);

  static PNXLocation currentLocation();
  static void setCurrentLocation(const PNXLocation& value);
  static PNXLocation previousLocation();
  static void setPreviousLocation(const PNXLocation& value);

  // Empty stands for none.
  static std::vector<std::uint8_t> currentDataToPack();
  static void setCurrentDataToPack(std::vector<std::uint8_t> value);

  // Bytes (default 3072). The setter takes the gateway's unit and stores
  // value x 32; a value whose product would not fit is stored saturated.
  static std::uint64_t packedDataMaxCapacity();
  static void setPackedDataMaxCapacity(std::uint64_t value);

  // A dictionary kept for the application; nothing in the SDK reads it.
  static std::optional<korva::ValueDictionary> customData();
  static void setCustomData(std::optional<korva::ValueDictionary> value);

  // The gateway endpoint and the session cipher's fixed IV (16 bytes).
  // Defaults: 127.0.0.1, 8300 and the project's documented IV. Read at every
  // connect. The IV setter takes either form, told apart by length: the 16
  // bytes themselves, or 32 hexadecimal digits spelling them; any other text
  // is refused (false, logged without the value) and the current IV stays.
  static std::string gatewayHost();
  static void setGatewayHost(std::string value);
  static std::uint16_t gatewayPort();
  static void setGatewayPort(std::uint16_t value);
  static std::string sessionIV();
  static bool setSessionIV(std::string_view value);

  // Puts every value back to its initial one (for a new session of a test).
  static void resetToDefaults();
};
