// The gateway protocol engine: writes request frames around the payloads the
// message classes build, and turns answer frames into answer dictionaries
// (JSON text).
//
// One lock guards the session (key pair and session key) and the request data,
// so connects, packs, acknowledgements and answers may come from any thread.
// Failures are empty results, never exceptions; secrets are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "trace/protocol/ProtocolRequestData.h"
#include "trace/protocol/session_crypto.h"

namespace tracesdk {

inline constexpr std::string_view HEAD_FLAG2 = "LUMA";

// Frame layout constants.
inline constexpr std::uint8_t FRAME_START = 0xFF;
inline constexpr std::uint8_t FRAME_KIND_FULL = 2;
inline constexpr std::uint8_t FRAME_KIND_HEARTBEAT = 0xFD;
inline constexpr std::size_t FRAME_HEADER_SIZE = 7;      // start, magic, length
inline constexpr std::size_t FRAME_OVERHEAD = 25;        // everything but the payload
inline constexpr std::size_t FRAME_MAX_PAYLOAD = 65515;  // length field at most 65535

class TraceSdkApp {
 public:
  using Clock = std::function<std::uint64_t()>;
  using SessionMaker = std::function<std::unique_ptr<SessionCrypto>(const std::string& iv)>;

  // `iv` is the fixed 16-byte initialisation vector of the payload cipher;
  // `now` gives UNIX seconds for time stamps and default message numbers;
  // `make_session` makes the crypto of each new connection.
  explicit TraceSdkApp(std::string iv = std::string(DEFAULT_SESSION_IV), Clock now = {},
                       SessionMaker make_session = {});
  ~TraceSdkApp();
  TraceSdkApp(const TraceSdkApp&) = delete;
  TraceSdkApp& operator=(const TraceSdkApp&) = delete;

  // Takes effect at the next connect frame.
  void set_session_iv(std::string iv);

  // A complete frame for the business identifier, or "" when it cannot be
  // built (no session yet except for connect, no factory, builder failure,
  // empty or oversized payload). Message number 0 means "now". Building the
  // connect frame (16) starts a new session with a fresh key pair.
  std::string build_request_protocol_data(std::uint16_t business_id, std::uint32_t msg_no);
  // The pack frame for this call's data (type 1 = gzip-compressed first).
  std::string build_pack_protocol_data(std::uint8_t pack_type, std::string pack_data,
                                       std::uint32_t msg_no);
  // The push acknowledgement; its frame carries the push's identifier.
  std::string build_push_result_protocol_data(std::uint32_t push_id, std::uint8_t result);
  // The 8-byte short heartbeat frame; needs no session.
  std::string build_heartbeat_protocol_data() const;
  // The unframed location record with the current time appended, or "".
  std::string build_location_protocol_data();

  // Answer dictionary of one frame as JSON text, or "" when the frame is rejected.
  std::string parse_response_protocol_data(std::string_view frame);
  // 0 on success: checks the frame and parses its body.
  int read_response_data(std::string_view frame, std::string& json);
  // 0 on success: the body is the frame from its kind byte to its end.
  int parse_response_data(std::string_view body, std::string& json);

  // Drops the session (key pair and session key).
  void reset();
  bool session_established() const;

  // Request-data setters.
  void set_device_info(std::string device_id, std::string imei, std::string sim,
                       std::string os_version, std::string software_version, std::string cuid,
                       std::string mobile_device, std::string cpu);
  void set_app_info(std::string ak, std::string entity_name, std::int64_t service_id,
                    std::string mcode, std::string pcn);
  void clear_custom_data();
  void add_custom_data(std::string key, std::string value);
  void set_gps_data(std::uint8_t type, std::uint16_t radius, std::int8_t direction,
                    std::uint16_t speed, std::int16_t altitude, std::int32_t longitude,
                    std::int32_t latitude);
  // Any other change of the request data (Wi-Fi, cell, Bluetooth, travel,
  // attributes), made under the engine's lock.
  void update_request_data(const std::function<void(ProtocolRequestData&)>& change);

  // Whether a pushed message's "ak" is this SDK's own service key. The push
  // carries the key in a 32-byte field padded with zero bytes, so both sides
  // are compared as that field holds them: a longer key by its first 32
  // bytes, trailing zero bytes dropped.
  bool is_own_service_key(std::string_view ak) const;

 private:
  std::string build_locked(std::uint16_t business_id, std::uint32_t msg_no,
                           const ProtocolRequestData& data);
  std::string frame(std::uint32_t msg_no, std::uint16_t business_id,
                    std::string_view payload) const;
  int parse_connect_answer(std::string_view payload, std::string& json);

  mutable std::mutex mutex_;
  std::string iv_;
  Clock now_;
  SessionMaker make_session_;
  std::unique_ptr<SessionCrypto> session_;
  ProtocolRequestData data_;
};

}  // namespace tracesdk
