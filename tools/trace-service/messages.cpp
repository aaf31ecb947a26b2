/*
 * Converts between the bytes inside frames and the structs the gateway works with. Decoders read
 * fields through a `ByteReader` and test `ok()` after a group of reads, before the values are
 * used; on failure they fill `error` and return nullopt. A pack is inflated if needed, then
 * `decode_location` is called repeatedly on one shared reader, each call leaving it at the start
 * of the next record. Answers and pushes go the other way through `ByteWriter`, and alarm content
 * becomes JSON text. No state is kept between calls.
 */
#include "tools/trace-service/messages.h"

#include <json-c/json.h>

#include "tools/trace-service/session_crypto.h"

namespace korva::trace_service {

namespace {
// Flag bits of a location record's first byte. Blocks follow in the order of these constants,
// highest bit first: 0x18 means a custom block, then a position block, then the time.
constexpr std::uint8_t kCustomFlag = 0x10;
constexpr std::uint8_t kPositionFlag = 0x08;
constexpr std::uint8_t kWifiFlag = 0x04;
constexpr std::uint8_t kCellFlag = 0x02;
constexpr std::uint8_t kBluetoothFlag = 0x01;
constexpr std::uint8_t kGzipPackType = 1;
constexpr std::uint8_t kMaxDeviceField = 6;

// `nullopt_t` converts to any `std::optional`, so decoders of different types can all end with
// `return fail(...)`.
std::nullopt_t fail(std::string& error, std::string why) {
  error = std::move(why);
  return std::nullopt;
}

// The bytes of one block or record, so they survive as they arrived.
Bytes span(const Bytes& data, std::size_t start, std::size_t end) {
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(start),
               data.begin() + static_cast<std::ptrdiff_t>(end));
}

// Each new JSON value passes into the ownership of `obj`, so nothing is released here.
void add_point(json_object* obj, const AlarmPoint& p) {
  if (p.longitude) json_object_object_add(obj, "longitude", json_object_new_double(*p.longitude));
  if (p.latitude) json_object_object_add(obj, "latitude", json_object_new_double(*p.latitude));
  if (p.coord_type) json_object_object_add(obj, "coord_type", json_object_new_int64(*p.coord_type));
  if (p.time) json_object_object_add(obj, "time", json_object_new_uint64(*p.time));
  if (p.create_time)
    json_object_object_add(obj, "create_time", json_object_new_uint64(*p.create_time));
  if (p.radius) json_object_object_add(obj, "radius", json_object_new_double(*p.radius));
}
}  // namespace

std::optional<Bytes> decode_connect(const Bytes& payload, std::string& error) {
  ByteReader r(payload);
  const std::uint16_t n = r.u16();
  Bytes key = r.bytes(n);
  if (!r.ok()) return fail(error, "connect request shorter than its key length");
  if (r.remaining() != 0) return fail(error, "bytes after the connect request's key");
  // A payload of two zero bytes passes both checks above, so the empty key needs its own test.
  if (key.empty()) return fail(error, "connect request without a key");
  return key;
}

// A refusal is the single byte 0. Otherwise the byte 1, a 16-bit length and the key follow, so the
// key must not exceed 65535 bytes.
Bytes encode_connect_answer(const std::optional<Bytes>& wrapped_key) {
  ByteWriter w;
  if (!wrapped_key) return w.u8(0).take();
  w.u8(1).u16(static_cast<std::uint16_t>(wrapped_key->size())).bytes(*wrapped_key);
  return w.take();
}

std::optional<LoginRequest> decode_login(const Bytes& plain, std::string& error) {
  ByteReader r(plain);
  LoginRequest login;
  login.service_key = r.str8();
  login.service_id = r.i64();
  login.entity_name = r.str8();
  login.security_code = r.str8();
  login.pcn = r.str8();
  login.os_version = r.str8();
  login.software_version = r.str8();
  if (!r.ok()) return fail(error, "login record cut short");
  // Types must rise strictly, which rules out repeats without a lookup: 1, 3, 6 is accepted, while
  // 3, 3 and 3, 2 are refused.
  std::uint8_t last_type = 0;
  while (r.remaining() > 0) {
    const std::uint8_t type = r.u8();
    std::string value = r.text(r.u8());
    if (!r.ok()) return fail(error, "login device field cut short");
    if (type == 0 || type > kMaxDeviceField || type <= last_type) {
      return fail(error, "login device field of type " + std::to_string(type) +
                             " unknown, repeated or out of order");
    }
    last_type = type;
    login.device_fields[type] = std::move(value);
  }
  return login;
}

Bytes LoginAnswer::encode() const {
  return {operat_result,        is_activated,
          heartbeat_period,     packed_data_transmit_period,
          packed_data_capacity, packed_data_need_response,
          module_switch,        sensor_wakeup_threshold,
          volume_size,          location_info_sample_period};
}

std::optional<std::string> LocationRecord::entity_name() const {
  // With repeated keys the first pair wins, because `custom` keeps wire order.
  for (const auto& [key, value] : custom) {
    if (key == "_entity_name") return value;
  }
  return std::nullopt;
}

std::optional<LocationRecord> decode_location(ByteReader& r, std::string& error) {
  // The reader works on the whole pack; remember where this record starts.
  const std::size_t start = r.position();
  LocationRecord rec;
  const std::uint8_t flags = r.u8();
  if (!r.ok()) return fail(error, "empty location record");
  // An unknown block has no known size, so neither the time behind it nor the next record could be
  // found.
  if (flags & 0xE0) return fail(error, "location record with unknown block flags");
  if (flags & kCustomFlag) {
    const std::uint8_t count = r.u8();
    if (count == 0) return fail(error, "custom block flagged but empty");
    // Testing `ok()` here ends the loop at the first short read instead of running through the
    // rest of a false count.
    for (int i = 0; i < count && r.ok(); ++i) {
      std::string key = r.str8();
      std::string value = r.str16();
      rec.custom.emplace_back(std::move(key), std::move(value));
    }
  }
  if (flags & kPositionFlag) {
    Position p;
    p.kind = r.u8();
    p.radius = r.u16();
    p.direction = r.u8();
    p.speed = r.u16();
    // The wire value is read unsigned and reinterpreted as signed: 0xFFFF becomes -1. Longitude
    // and latitude work the same way.
    p.altitude = static_cast<std::int16_t>(r.u16());
    p.longitude = static_cast<std::int32_t>(r.u32());
    p.latitude = static_cast<std::int32_t>(r.u32());
    rec.position = p;
  }
  // Wi-Fi, cell and Bluetooth blocks are skipped by their sizes and kept raw.
  if (flags & kWifiFlag) {
    const std::size_t from = r.position();
    const std::uint8_t count = r.u8();
    for (int i = 0; i < count && r.ok(); ++i) {
      r.bytes(7);  // address and signal
      r.str8();    // name
      r.u8();
    }
    if (r.ok()) rec.wifi_block = span(r.data(), from, r.position());
  }
  if (flags & kCellFlag) {
    const std::size_t from = r.position();
    r.bytes(14);
    // The count byte follows 14 fixed bytes, so a block with three entries spans 14 + 1 + 24 = 39
    // bytes.
    r.bytes(std::size_t{8} * r.u8());
    if (r.ok()) rec.cell_block = span(r.data(), from, r.position());
  }
  if (flags & kBluetoothFlag) {
    const std::size_t from = r.position();
    r.bytes(std::size_t{7} * r.u8());
    if (r.ok()) rec.bluetooth_block = span(r.data(), from, r.position());
  }
  // The time closes every record, whatever its flags. The check after it also catches short reads
  // in the blocks above.
  rec.time = r.u32();
  if (!r.ok()) return fail(error, "location record cut short");
  rec.raw = span(r.data(), start, r.position());
  return rec;
}

std::optional<Pack> decode_pack(const Bytes& plain, std::string& error) {
  if (plain.size() < 2) return fail(error, "pack without data");
  Pack pack;
  pack.type = plain[0];
  Bytes body(plain.begin() + 1, plain.end());
  if (pack.type == kGzipPackType) {
    // The limit stops a small compressed body from growing without bound in memory.
    auto inflated = gunzip(body, kMaxPackBody, error);
    if (!inflated) return std::nullopt;
    body = std::move(*inflated);
  }
  // Any type other than 1 is read as uncompressed records; `pack.type` keeps the byte for the
  // caller.
  ByteReader r(body);
  while (r.remaining() > 0) {
    auto rec = decode_location(r, error);
    if (!rec) {
      // Records are counted from 1: after two good ones, a failure reads "record 3: ...". One bad
      // record rejects the whole pack.
      error = "record " + std::to_string(pack.records.size() + 1) + ": " + error;
      return std::nullopt;
    }
    pack.records.push_back(std::move(*rec));
  }
  // Still reachable after the size check at the top, since a gzip body can inflate to nothing.
  if (pack.records.empty()) return fail(error, "pack without records");
  return pack;
}

std::string FenceAlarm::to_json() const {
  json_object* obj = json_object_new_object();
  if (fence_id) json_object_object_add(obj, "fence_id", json_object_new_uint64(*fence_id));
  if (fence) json_object_object_add(obj, "fence", json_object_new_string(fence->c_str()));
  if (monitored_person) {
    json_object_object_add(obj, "monitored_person",
                           json_object_new_string(monitored_person->c_str()));
  }
  if (action) json_object_object_add(obj, "action", json_object_new_int64(*action));
  add_point(obj, point);
  if (pre_point) {
    json_object* pre = json_object_new_object();
    add_point(pre, *pre_point);
    json_object_object_add(obj, "pre_point", pre);
  }
  // The returned text belongs to `obj`, so it is copied before the release below. That one release
  // also frees `pre`, which `obj` owns.
  std::string text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
  json_object_put(obj);
  return text;
}

std::optional<Bytes> encode_push(const std::string& ak, std::uint8_t info_type,
                                 const std::string& content, std::string& error) {
  // The content's length field has 16 bits, so longer text is refused rather than cut.
  if (content.size() > 0xFFFF) return fail(error, "push content longer than 65535 bytes");
  const std::string field = ak.substr(0, kPushAkSize);
  ByteWriter w;
  // A 24-character key gets 8 zero bytes; a 40-character key was cut to 32 above and gets none.
  w.text(field).bytes(Bytes(kPushAkSize - field.size(), 0));
  w.u8(info_type).str16(content);
  return w.take();
}

}  // namespace korva::trace_service
