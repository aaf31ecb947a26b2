// Payloads the gateway reads and writes inside frames: the connect request,
// the login record and its answer, location records and the packs that carry
// them, and server pushes with their fence-alarm content. Decoders are strict:
// every length is checked and leftover bytes are an error, so a client that
// writes a field wrongly fails loudly here instead of storing garbage.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/trace-service/wire.h"

namespace korva::trace_service {

// Reads the connect request: a 2-byte length and the client's DER public key.
std::optional<Bytes> decode_connect(const Bytes& payload, std::string& error);
// The connect answer: result 1 with the wrapped key, or a refusal without one.
Bytes encode_connect_answer(const std::optional<Bytes>& wrapped_key);

struct LoginRequest {
  std::string service_key;
  std::int64_t service_id = 0;
  std::string entity_name;
  std::string security_code;
  std::string pcn;
  std::string os_version;
  std::string software_version;
  // Optional device fields by type: 1 device id, 2 IMEI, 3 SIM number,
  // 4 cuid, 5 device model, 6 CPU.
  std::map<std::uint8_t, std::string> device_fields;
};
std::optional<LoginRequest> decode_login(const Bytes& plain, std::string& error);

// The ten one-byte values of the login answer, in wire order.
struct LoginAnswer {
  std::uint8_t operat_result = 1;
  std::uint8_t is_activated = 1;
  std::uint8_t heartbeat_period = 15;
  std::uint8_t packed_data_transmit_period = 30;
  std::uint8_t packed_data_capacity = 96;  // the client multiplies by 32 bytes
  std::uint8_t packed_data_need_response = 1;
  std::uint8_t module_switch = 0;
  std::uint8_t sensor_wakeup_threshold = 0;
  std::uint8_t volume_size = 0;
  std::uint8_t location_info_sample_period = 5;
  Bytes encode() const;
};

// Position block values exactly as sent; longitude and latitude are in
// 1/600000 degree, speed in metres per second x 360.
struct Position {
  std::uint8_t kind = 0;
  std::uint16_t radius = 0;
  std::uint8_t direction = 0;
  std::uint16_t speed = 0;
  std::int16_t altitude = 0;
  std::int32_t longitude = 0;
  std::int32_t latitude = 0;
  double longitude_degrees() const { return longitude / 600000.0; }
  double latitude_degrees() const { return latitude / 600000.0; }
  double speed_mps() const { return speed / 360.0; }
};

struct LocationRecord {
  std::vector<std::pair<std::string, std::string>> custom;
  std::optional<Position> position;
  // Blocks nothing fills today; kept as received so nothing is lost.
  Bytes wifi_block, cell_block, bluetooth_block;
  std::uint32_t time = 0;
  Bytes raw;  // the record's bytes as they arrived
  // The "_entity_name" custom pair, when the record has one.
  std::optional<std::string> entity_name() const;
};

// Reads one record at the reader's position (records carry no length of their
// own; each block's size follows from its flags and counts).
std::optional<LocationRecord> decode_location(ByteReader& reader, std::string& error);

struct Pack {
  std::uint8_t type = 0;
  std::vector<LocationRecord> records;
};
// Bound for a gunzipped pack body: far above what a client packs at once.
inline constexpr std::size_t kMaxPackBody = 4 * 1024 * 1024;
// Reads a decrypted pack payload: the type byte, then the records, gunzipped
// first when the type is 1.
std::optional<Pack> decode_pack(const Bytes& plain, std::string& error);

// A fence alarm's content; unset fields are left out of the JSON text.
struct AlarmPoint {
  std::optional<double> longitude, latitude, radius;
  std::optional<unsigned> coord_type;
  std::optional<std::uint64_t> time, create_time;
};
struct FenceAlarm {
  std::optional<std::uint64_t> fence_id;
  std::optional<std::string> fence;
  std::optional<std::string> monitored_person;
  std::optional<unsigned> action;
  AlarmPoint point;
  std::optional<AlarmPoint> pre_point;
  std::string to_json() const;
};

inline constexpr std::size_t kPushAkSize = 32;
// Server push payload: the 32-byte ak (shorter keys are padded with zero
// bytes, longer ones cut to the field), the information type and the str16
// content.
std::optional<Bytes> encode_push(const std::string& ak, std::uint8_t info_type,
                                 const std::string& content, std::string& error);

}  // namespace korva::trace_service
