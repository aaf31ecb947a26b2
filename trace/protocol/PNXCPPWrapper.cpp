/*
 * Passes SDK calls on to the one TraceSdkApp owned by the shared instance, converting byte vectors
 * to strings on the way in and back on the way out. The setters hand device, app, position and
 * custom data to the engine ahead of the build calls, which take no such arguments, so values must
 * be set before the frame or record that should carry them. An empty engine result comes out as
 * empty data, which is how callers see a failure.
 */
#include "trace/protocol/PNXCPPWrapper.h"

#include "platform/base/clock.h"
#include "trace/protocol/TraceSdkApp.h"

namespace {

PNXCPPWrapper::Data to_data(const std::string& bytes) {
  return PNXCPPWrapper::Data(bytes.begin(), bytes.end());
}

// Copies by range, not as a C string, so zero bytes inside a frame survive.
std::string to_bytes(const PNXCPPWrapper::Data& data) {
  return std::string(data.begin(), data.end());
}

}  // namespace

PNXCPPWrapper& PNXCPPWrapper::sharedInstance() {
  // Never destroyed: socket and operation threads may still call it while the
  // process exits.
  static PNXCPPWrapper* const instance = new PNXCPPWrapper();
  return *instance;
}

// Record and frame times follow the process clock, as the gathering that
// stamps a record's position does: under a stepped clock a record made after
// the clock moved must carry the moved time.
PNXCPPWrapper::PNXCPPWrapper()
    : _trace_sdk_app(std::make_unique<tracesdk::TraceSdkApp>(
          std::string(tracesdk::DEFAULT_SESSION_IV),
          [] { return static_cast<std::uint64_t>(korva::Clock::unixSeconds()); })) {}

// Defined here because destroying the unique_ptr needs the complete TraceSdkApp, which the header
// only declares.
PNXCPPWrapper::~PNXCPPWrapper() = default;

// The cast keeps the low 32 bits of messageNo: 4294967301 (2^32 + 5) reaches the engine as 5.
PNXCPPWrapper::Data PNXCPPWrapper::buildRequestProtocolDataWithBusinessID(std::uint16_t businessID,
                                                                          std::uint64_t messageNo) {
  return to_data(_trace_sdk_app->build_request_protocol_data(
      businessID, static_cast<std::uint32_t>(messageNo)));
}

// The pack bytes travel as an argument instead of being set beforehand, so two threads packing at
// once cannot pick up each other's data.
PNXCPPWrapper::Data PNXCPPWrapper::buildPackProtocolData(std::uint8_t packType, const Data& data,
                                                         std::uint64_t messageNo) {
  return to_data(_trace_sdk_app->build_pack_protocol_data(packType, to_bytes(data),
                                                          static_cast<std::uint32_t>(messageNo)));
}

PNXCPPWrapper::Data PNXCPPWrapper::buildPushResultProtocolData(std::uint32_t pushID,
                                                               std::uint8_t result) {
  return to_data(_trace_sdk_app->build_push_result_protocol_data(pushID, result));
}

PNXCPPWrapper::Data PNXCPPWrapper::buildHearbeatProtocolData() {
  return to_data(_trace_sdk_app->build_heartbeat_protocol_data());
}

PNXCPPWrapper::Data PNXCPPWrapper::buildLocationProtocolData() {
  return to_data(_trace_sdk_app->build_location_protocol_data());
}

PNXCPPWrapper::Data PNXCPPWrapper::parseResponseData(const Data& frame) {
  return to_data(_trace_sdk_app->parse_response_protocol_data(to_bytes(frame)));
}

void PNXCPPWrapper::setDeviceInfo(const std::string& deviceID, const std::string& imei,
                                  const std::string& sim, const std::string& osVersion,
                                  const std::string& softwareVersion, const std::string& cuid,
                                  const std::string& mobileDevice, const std::string& cpu) {
  _trace_sdk_app->set_device_info(deviceID, imei, sim, osVersion, softwareVersion, cuid,
                                  mobileDevice, cpu);
}

// serviceID changes from unsigned to signed here; values up to 2^63 - 1 keep their number.
void PNXCPPWrapper::setAppInfo(const std::string& ak, const std::string& entityName,
                               std::uint64_t serviceID, const std::string& mcode,
                               const std::string& pcn) {
  _trace_sdk_app->set_app_info(ak, entityName, static_cast<std::int64_t>(serviceID), mcode, pcn);
}

void PNXCPPWrapper::clearCustomData() { _trace_sdk_app->clear_custom_data(); }

void PNXCPPWrapper::addCustomData(const std::string& key, const std::string& value) {
  _trace_sdk_app->add_custom_data(key, value);
}

// direction passes through a signed byte without losing bits: 200 becomes -56 here, and the
// unsigned cast in LocationDataBuilder::build_gps() turns -56 back into 200.
void PNXCPPWrapper::setGPSInfo(std::uint8_t type, std::uint16_t radius, std::uint8_t direction,
                               std::uint16_t speed, std::int16_t altitude, std::int32_t longitude,
                               std::int32_t latitude) {
  _trace_sdk_app->set_gps_data(type, radius, static_cast<std::int8_t>(direction), speed, altitude,
                               longitude, latitude);
}

void PNXCPPWrapper::setSessionIV(const std::string& iv) { _trace_sdk_app->set_session_iv(iv); }

bool PNXCPPWrapper::isOwnServiceKey(const std::string& ak) {
  return _trace_sdk_app->is_own_service_key(ak);
}
