// The SDK side's only door into the protocol engine: a process-wide wrapper
// that converts the SDK's data and texts to the engine's byte strings.
//
// Thread-safe: the engine serialises its callers with one lock. Every payload
// that must not be shared between callers (pack data, push results) is passed
// per call. Failures are empty data, never exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tracesdk {
class TraceSdkApp;
}

class PNXCPPWrapper {
 public:
  using Data = std::vector<std::uint8_t>;

  // Created once, on first use; lives until the process ends.
  static PNXCPPWrapper& sharedInstance();

  PNXCPPWrapper(const PNXCPPWrapper&) = delete;
  PNXCPPWrapper& operator=(const PNXCPPWrapper&) = delete;

  // A complete frame, or empty data. The message number is cut to 32 bits;
  // 0 means "now". Business 16 starts a new session with a fresh key pair.
  Data buildRequestProtocolDataWithBusinessID(std::uint16_t businessID, std::uint64_t messageNo);
  // The pack frame for this data (type 1: gzip-compressed before sealing).
  Data buildPackProtocolData(std::uint8_t packType, const Data& data, std::uint64_t messageNo);
  // The acknowledgement of push `pushID`; the frame carries that identifier.
  Data buildPushResultProtocolData(std::uint32_t pushID, std::uint8_t result);
  // The 8-byte heartbeat frame.
  Data buildHearbeatProtocolData();
  // The unframed location record with the current time, or empty data.
  Data buildLocationProtocolData();
  // The answer dictionary of one frame as UTF-8 JSON text, or empty data.
  Data parseResponseData(const Data& frame);

  void setDeviceInfo(const std::string& deviceID, const std::string& imei, const std::string& sim,
                     const std::string& osVersion, const std::string& softwareVersion,
                     const std::string& cuid, const std::string& mobileDevice,
                     const std::string& cpu);
  void setAppInfo(const std::string& ak, const std::string& entityName, std::uint64_t serviceID,
                  const std::string& mcode, const std::string& pcn);
  void clearCustomData();
  void addCustomData(const std::string& key, const std::string& value);
  void setGPSInfo(std::uint8_t type, std::uint16_t radius, std::uint8_t direction,
                  std::uint16_t speed, std::int16_t altitude, std::int32_t longitude,
                  std::int32_t latitude);

  // The fixed 16-byte initialisation vector of the session cipher (a setting;
  // default in docs/security.md). Takes effect at the next connect.
  void setSessionIV(const std::string& iv);
  // Whether a push's "ak" is the service key set with setAppInfo.
  bool isOwnServiceKey(const std::string& ak);

 private:
  PNXCPPWrapper();
  ~PNXCPPWrapper();
  std::unique_ptr<tracesdk::TraceSdkApp> _trace_sdk_app;
};
