/*
 * Holds the service's in-memory settings and the state its parts share, in one struct behind one
 * mutex. Accessors go through get() and set(), which lock for a single field, so two calls in a
 * row are not atomic together. Two setters do more than store: the session IV is checked first,
 * and the pack capacity is scaled.
 */
#include <KorvaTraceSDK/PNXStaticData.h>

#include <KorvaTraceSDK/PNXConstants.h>

#include <limits>
#include <mutex>

#include "platform/base/log.h"
#include "trace/protocol/session_crypto.h"

const std::uint64_t PNXSQLITESelectLimit = 50;
const std::uint64_t PNXSQLITEDeleteNumOnce = 1000;
const bool PNXPackDataNeedCompress = true;
const std::uint8_t PNXSemaphoreWaitOverTime = 2;
// Seconds between the network becoming usable again and the reconnect in PNXSocketManager.
const std::uint8_t PNXSocketReconnectDelayTime = 10;
const char* const PNXVersionNumber = "3.0.4";

namespace {

// The initialisers serve twice: as the values at start and as what resetToDefaults() restores.
struct Values {
  std::string ak;
  std::string mcode;
  std::uint64_t serviceID = 0;
  bool keepAlive = false;
  std::string entityName;
  std::uint64_t lastReceiveTimeStamp = 0;
  std::uint64_t lastGatherTimeStamp = 0;
  std::uint64_t gatherInterval = 5;
  std::uint64_t packInterval = 30;
  std::uint64_t heartbeatInterval = 15;
  std::int64_t activityType = 2;
  double desiredAccuracy = -1.0;
  double distanceFilter = 1.0;
  PNXLocation currentLocation;
  PNXLocation previousLocation;
  std::vector<std::uint8_t> currentDataToPack;
  // Kept in the scaled form the setter produces: 3072 is 96 units of 32.
  std::uint64_t packedDataMaxCapacity = 3072;
  std::optional<korva::ValueDictionary> customData;
  std::string gatewayHost = "127.0.0.1";
  std::uint16_t gatewayPort = 8300;
  std::string sessionIV = "0102030405060708";
};

std::mutex& lock() {
  static std::mutex m;
  return m;
}

// Built on first use, so accessors also work when called from another file's static initialisers.
// Callers must hold lock().
Values& values() {
  static Values v;
  return v;
}

// The copy is made while the lock is held; the caller gets a snapshot that later setters do not
// alter.
template <typename T>
T get(T Values::*member) {
  std::lock_guard<std::mutex> guard(lock());
  return values().*member;
}

template <typename T>
void set(T Values::*member, T value) {
  std::lock_guard<std::mutex> guard(lock());
  values().*member = std::move(value);
}

}  // namespace

// The accessor and the field must share one name. A type with a comma outside parentheses would
// split the macro's arguments.
#define PNX_STATIC_VALUE(Type, name, Setter)                \
  Type PNXStaticData::name() { return get(&Values::name); } \
  void PNXStaticData::Setter(Type value) { set(&Values::name, std::move(value)); }

PNX_STATIC_VALUE(std::string, ak, setAk)
PNX_STATIC_VALUE(std::string, mcode, setMcode)
PNX_STATIC_VALUE(std::uint64_t, serviceID, setServiceID)
PNX_STATIC_VALUE(bool, keepAlive, setKeepAlive)
PNX_STATIC_VALUE(std::string, entityName, setEntityName)
PNX_STATIC_VALUE(std::uint64_t, lastReceiveTimeStamp, setLastReceiveTimeStamp)
PNX_STATIC_VALUE(std::uint64_t, lastGatherTimeStamp, setLastGatherTimeStamp)
PNX_STATIC_VALUE(std::uint64_t, gatherInterval, setGatherInterval)
PNX_STATIC_VALUE(std::uint64_t, packInterval, setPackInterval)
PNX_STATIC_VALUE(std::uint64_t, heartbeatInterval, setHeartbeatInterval)
PNX_STATIC_VALUE(std::int64_t, activityType, setActivityType)
PNX_STATIC_VALUE(double, desiredAccuracy, setDesiredAccuracy)
PNX_STATIC_VALUE(double, distanceFilter, setDistanceFilter)
PNX_STATIC_VALUE(std::vector<std::uint8_t>, currentDataToPack, setCurrentDataToPack)
PNX_STATIC_VALUE(std::optional<korva::ValueDictionary>, customData, setCustomData)
PNX_STATIC_VALUE(std::string, gatewayHost, setGatewayHost)
PNX_STATIC_VALUE(std::uint16_t, gatewayPort, setGatewayPort)

#undef PNX_STATIC_VALUE

std::string PNXStaticData::sessionIV() { return get(&Values::sessionIV); }

// A refused value leaves the previous IV in place. An accepted one takes effect at the next
// PNXSocketManager::connect(), which hands it to the cipher engine.
bool PNXStaticData::setSessionIV(std::string_view value) {
  auto iv = tracesdk::session_iv_from_setting(value);
  if (!iv) {
    korva::log::warning(
        "trace.settings",
        "the session IV setting was refused: it must be 16 characters or 32 hexadecimal digits");
    return false;
  }
  set(&Values::sessionIV, std::move(*iv));
  return true;
}

PNXLocation PNXStaticData::currentLocation() { return get(&Values::currentLocation); }
void PNXStaticData::setCurrentLocation(const PNXLocation& value) {
  set(&Values::currentLocation, value);
}
PNXLocation PNXStaticData::previousLocation() { return get(&Values::previousLocation); }
void PNXStaticData::setPreviousLocation(const PNXLocation& value) {
  set(&Values::previousLocation, value);
}

std::uint64_t PNXStaticData::packedDataMaxCapacity() { return get(&Values::packedDataMaxCapacity); }

// Takes units of 32, while the getter returns the product, so passing the getter's result back
// would scale it twice. A value above max / 32 would wrap in the multiplication and is stored as
// the maximum instead.
void PNXStaticData::setPackedDataMaxCapacity(std::uint64_t value) {
  constexpr std::uint64_t kUnit = 32;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  set(&Values::packedDataMaxCapacity, value > max / kUnit ? max : value * kUnit);
}

// Replaces all fields under one lock, account data and timestamps included, so no reader sees a
// half-reset state.
void PNXStaticData::resetToDefaults() {
  std::lock_guard<std::mutex> guard(lock());
  values() = Values{};
}
