// Payloads of the session messages: connect, login, heartbeat, app logout,
// attribute and BOS.
#include <json-c/json_object.h>

#include "trace/protocol/compression.h"
#include "trace/protocol/encoding.h"
#include "trace/protocol/protocol_messages.h"
#include "trace/protocol/session_crypto.h"

namespace tracesdk {

// The session pointer is tested before it is called through. Builders that call this first may
// then use ext.data without a null check of their own; connect and heartbeat do not call it.
bool session_ready(const ProtocolRequestExtData& ext) {
  return ext.session != nullptr && ext.session->established() && ext.data != nullptr;
}

int seal_payload(const ProtocolRequestExtData& ext, const std::string& plain,
                 std::string& payload) {
  if (!session_ready(ext)) return 1;
  // Turns the session's true for success into the 0 for success that build_data returns.
  return ext.session->seal(plain, payload) ? 0 : 1;
}

// json_object_object_add takes over the new value, so nothing is released here, and adding a key
// that already exists replaces its value. 64 bits hold the unsigned 32-bit expire_time as well as
// the signed travel_id.
void answer_add_int(json_object* answer, const char* key, std::int64_t value) {
  json_object_object_add(answer, key, json_object_new_int64(value));
}

void answer_add_string(json_object* answer, const char* key, const std::string& value) {
  // The dictionary travels as JSON text, which must be UTF-8; a stray byte
  // from the peer must not make the whole answer (and its acknowledgement) unreadable.
  const std::string text = to_valid_utf8(value);
  // Passing the length keeps a zero byte inside the text from cutting it short.
  json_object_object_add(answer, key,
                         json_object_new_string_len(text.data(), static_cast<int>(text.size())));
}

// Succeeds without a session and leaves payload as the caller passed it.
int ProtocolRequestHeartbeat::build_data(std::string&, ProtocolRequestExtData&) { return 0; }

int ProtocolResponseHeartbeat::parse_data(const std::string&, const ProtocolResponseExtData&,
                                          json_object*) {
  return 0;
}

// Runs without session_ready, since the session key arrives only with the answer to this message,
// and so the payload is not sealed. A key of 162 bytes gives 164 bytes, starting with the length
// 00 A2.
int ProtocolRequestConnect::build_data(std::string& payload, ProtocolRequestExtData& ext) {
  std::string out;
  ByteWriter w(out);
  w.str16(ext.key);
  if (!w.ok()) return 1;
  payload = std::move(out);
  return 0;
}

// The connect answer is read by the frame engine itself (it carries the wrapped key).
int ProtocolResponseConnect::parse_data(const std::string&, const ProtocolResponseExtData&,
                                        json_object*) {
  return 0;
}

int ProtocolRequestEnter::build_data(std::string& payload, ProtocolRequestExtData& ext) {
  if (!session_ready(ext)) return 1;
  const AppInfo& app = ext.data->app_info;
  const DeviceInfo& dev = ext.data->device_info;
  // A zero service_id or an empty entity_name counts as not set, and the login is refused before
  // anything is written.
  if (app.service_id == 0 || app.entity_name.empty()) return 1;
  std::string plain;
  ByteWriter w(plain);
  w.str8(app.ak);
  w.i64(app.service_id);
  w.str8(app.entity_name);
  w.str8(app.mcode);
  w.str8(app.pcn);
  w.str8(dev.os_version);
  w.str8(dev.software_version);
  const std::string* optional_fields[] = {&dev.device_id, &dev.imei,          &dev.sim,
                                          &dev.cuid,      &dev.mobile_device, &dev.cpu};
  // The type byte is the field's place in the array, counted from 1, and it advances for empty
  // fields too. With only imei and cuid set, types 2 and 4 are written. Reordering the array would
  // change the type each field is sent under.
  std::uint8_t type = 1;
  for (const std::string* field : optional_fields) {
    if (!field->empty()) {
      w.u8(type);
      w.str8(*field);
    }
    ++type;
  }
  if (!w.ok()) return 1;
  return seal_payload(ext, plain, payload);
}

int ProtocolResponseEnter::parse_data(const std::string& payload, const ProtocolResponseExtData&,
                                      json_object* answer) {
  static constexpr const char* keys[] = {"operat_result",        "is_activated",
                                         "heartbeat_period",     "packed_data_transmit_period",
                                         "packed_data_capacity", "packed_data_need_response",
                                         "module_switch",        "sensor_wakeup_threshold",
                                         "volume_size",          "location_info_sample_period"};
  // Ten one-byte values are matched to the names by position, so the order of keys is the order on
  // the wire. A longer payload is accepted and its remaining bytes are ignored.
  if (payload.size() < std::size(keys)) return 1;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    // Without the cast, a byte such as 0xC8 would be reported as -56 instead of 200 where char is
    // signed.
    answer_add_int(answer, keys[i], static_cast<unsigned char>(payload[i]));
  }
  return 0;
}

int ProtocolRequestAppout::build_data(std::string& payload, ProtocolRequestExtData& ext) {
  if (!session_ready(ext)) return 1;
  std::string plain;
  ByteWriter w(plain);
  w.i64(ext.data->app_info.service_id);
  w.str8(ext.data->app_info.entity_name);
  // Fails when entity_name is longer than the 255 bytes its one-byte length can express.
  if (!w.ok()) return 1;
  return seal_payload(ext, plain, payload);
}

int ProtocolResponseApplogout::parse_data(const std::string& payload,
                                          const ProtocolResponseExtData&, json_object* answer) {
  ByteReader r(payload);
  const std::uint8_t result = r.u8();
  if (!r.ok()) return 1;
  answer_add_int(answer, "operat_result", result);
  return 0;
}

int ProtocolRequestAttribute::build_data(std::string& payload, ProtocolRequestExtData& ext) {
  if (!session_ready(ext)) return 1;
  const auto& list = ext.data->attribute_data_list;
  // The count is written as one byte, so 256 pairs would wrap to 0. An empty list is refused
  // rather than sent as a count of 0.
  if (list.empty() || list.size() > 0xFF) return 1;
  std::string pairs;
  ByteWriter w(pairs);
  w.u8(static_cast<std::uint8_t>(list.size()));
  for (const auto& pair : list) {
    w.str8(pair.key);
    w.str16(pair.value);
  }
  std::string compressed;
  // Unlike the type byte of a pack, the count is compressed together with the pairs. One pair of
  // "a" and "xy" is 01 01 61 00 02 78 79 before gzip. The writer is checked first, so a list with
  // an oversized key or value never reaches compression.
  if (!w.ok() || compress_str(pairs, compressed, COMPRESS_GZIP) != 0) return 1;
  return seal_payload(ext, compressed, payload);
}

// The payload is not examined, so any answer counts as success and adds nothing to the dictionary.
int ProtocolResponseAttribute::parse_data(const std::string&, const ProtocolResponseExtData&,
                                          json_object*) {
  return 0;
}

int ProtocolRequestBOS::build_data(std::string& payload, ProtocolRequestExtData& ext) {
  if (!session_ready(ext)) return 1;
  std::string plain;
  ByteWriter w(plain);
  // ok() is not consulted because a fixed-size integer cannot set the failure flag; only a text
  // too long for its prefix does.
  w.i64(ext.data->app_info.service_id);
  return seal_payload(ext, plain, payload);
}

int ProtocolResponseBOS::parse_data(const std::string& payload, const ProtocolResponseExtData&,
                                    json_object* answer) {
  ByteReader r(payload);
  // The read is still needed to step past the byte; otherwise the length of access_key would be
  // taken one byte early.
  r.u8();  // meaning unknown; not reported
  const std::string access_key = r.str16();
  const std::uint32_t expire_time = r.u32();
  const std::string secret_key = r.str16();
  const std::string token = r.str16();
  // With three empty texts the shortest accepted payload is 1 + 2 + 4 + 2 + 2 = 11 bytes. Checking
  // before the first add keeps a cut-off payload from leaving a partly filled answer.
  if (!r.ok()) return 1;
  answer_add_string(answer, "access_key", access_key);
  answer_add_int(answer, "expire_time", expire_time);
  answer_add_string(answer, "secret_key", secret_key);
  answer_add_string(answer, "token", token);
  return 0;
}

}  // namespace tracesdk
