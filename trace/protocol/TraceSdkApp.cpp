/*
 * Builds the outgoing frames of a session-based binary protocol and turns incoming frames into
 * JSON text. A connect request replaces the session and the connect answer supplies its key;
 * framed requests other than connect and heartbeat need an established session. build_locked looks
 * up the message class for an identifier, lets it write the payload and passes the result to
 * frame. Answers go from the frame check to the body parser, then to the connect handler or a
 * registered message class. One non-recursive mutex guards the session and request data, and the
 * private helpers run with it already held.
 */
#include "trace/protocol/TraceSdkApp.h"

#include <json-c/json_object.h>

#include "trace/protocol/LocationDataBuilder.h"
#include "trace/protocol/encoding.h"
#include "trace/protocol/protocol_messages.h"

namespace tracesdk {

namespace {

constexpr std::uint16_t ANSWER_HEARTBEAT = 0x1001;
constexpr std::uint16_t ANSWER_PACKAGE = 0x1009;
constexpr std::uint16_t ANSWER_CONNECT = 0x1010;
constexpr std::size_t MIN_FULL_BODY = 18;  // kind .. constant byte (12) + time and end (6)

struct JsonFree {
  void operator()(json_object* o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonFree>;

Json new_answer(std::uint16_t business_id) {
  Json answer(json_object_new_object());
  answer_add_int(answer.get(), "business_id", business_id);
  return answer;
}

std::string to_text(const Json& answer) {
  // The returned text belongs to the JSON object, so it is copied into the result while the object
  // is still alive.
  return json_object_to_json_string_ext(answer.get(),
                                        JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

// Reads four bytes, most significant first. The offset must lie within the view, or substr throws;
// parse_response_data checks the body size before calling this.
std::uint32_t be32(std::string_view b, std::size_t at) {
  ByteReader r(b.substr(at, 4));
  return r.u32();
}

}  // namespace

TraceSdkApp::TraceSdkApp(std::string iv, Clock now, SessionMaker make_session)
    : iv_(std::move(iv)), now_(std::move(now)), make_session_(std::move(make_session)) {
  // Calling an empty std::function throws, so both callbacks get defaults here and later code
  // calls them without a check.
  if (!now_) now_ = get_cur_time_s;
  if (!make_session_) {
    make_session_ = [](const std::string& session_iv) {
      return std::make_unique<RsaAesSession>(session_iv);
    };
  }
}

TraceSdkApp::~TraceSdkApp() { reset(); }

void TraceSdkApp::set_session_iv(std::string iv) {
  std::lock_guard lock(mutex_);
  iv_ = std::move(iv);
}

std::string TraceSdkApp::frame(std::uint32_t msg_no, std::uint16_t business_id,
                               std::string_view payload) const {
  std::string out;
  out.reserve(payload.size() + FRAME_OVERHEAD);
  ByteWriter w(out);
  w.u8(FRAME_START);
  w.bytes(HEAD_FLAG2);
  // The length counts its own two bytes and everything after them: 2 + 12 before the payload + 6
  // after it = 20. A 16-byte payload gives 36 in a 41-byte frame. The payload limit checked in
  // build_locked keeps the sum within 16 bits.
  w.u16(static_cast<std::uint16_t>(payload.size() + 20));
  w.u8(FRAME_KIND_FULL);
  w.u32(msg_no);
  w.u32(0);  // extension word
  w.u16(business_id);
  w.u8(2);
  w.bytes(payload);
  w.u32(static_cast<std::uint32_t>(now_()));
  w.u16(1234);  // end bytes 0x04 0xD2
  return out;
}

// Needs mutex_ held by the caller, because it may replace session_ and lends the builder raw
// pointers to the session and the data.
std::string TraceSdkApp::build_locked(std::uint16_t business_id, std::uint32_t msg_no,
                                      const ProtocolRequestData& data) {
  ProtocolRequestExtData ext;
  ext.msg_no = msg_no != 0 ? msg_no : static_cast<std::uint32_t>(now_());
  ext.data = &data;
  if (business_id == BUSINESS_CONNECT) {
    // The previous session is gone once this assignment is done, so a connect that fails later
    // cannot fall back to it. begin fills ext.key, which the connect builder then reads, so it has
    // to run before build_data.
    session_ = make_session_(iv_);
    if (!session_ || !session_->begin(ext.key)) return {};
  } else if (!session_ || !session_->established()) {
    return {};
  }
  ext.session = session_.get();
  const ProtocolRequestBaseFactory* factory =
      ProtocolFactoryManager::get_instance().get_request_factory(business_id);
  std::unique_ptr<ProtocolRequestBase> request = factory ? factory->create() : nullptr;
  if (!request) return {};
  std::string payload;
  if (request->build_data(payload, ext) != 0 || payload.empty() ||
      payload.size() > FRAME_MAX_PAYLOAD) {
    return {};
  }
  // Uses ext.msg_no rather than the parameter, since zero was replaced by the time above and the
  // builder may have set its own number.
  return frame(ext.msg_no, business_id, payload);
}

std::string TraceSdkApp::build_request_protocol_data(std::uint16_t business_id,
                                                     std::uint32_t msg_no) {
  std::lock_guard lock(mutex_);
  return build_locked(business_id, msg_no, data_);
}

std::string TraceSdkApp::build_pack_protocol_data(std::uint8_t pack_type, std::string pack_data,
                                                  std::uint32_t msg_no) {
  // A separate record carries this call's data, so data_ stays unchanged; its other fields hold
  // only their defaults. It is filled before the lock is taken to keep the locked section short.
  ProtocolRequestData call;
  call.pack_data = PackData{pack_type, std::move(pack_data)};
  std::lock_guard lock(mutex_);
  return build_locked(BUSINESS_PACKAGE, msg_no, call);
}

std::string TraceSdkApp::build_push_result_protocol_data(std::uint32_t push_id,
                                                         std::uint8_t result) {
  ProtocolRequestData call;
  call.push_result_data = PushResultData{push_id, result};
  std::lock_guard lock(mutex_);
  return build_locked(BUSINESS_PUSH, 0, call);
}

std::string TraceSdkApp::build_heartbeat_protocol_data() const {
  std::string out;
  ByteWriter w(out);
  w.u8(FRAME_START);
  w.bytes(HEAD_FLAG2);
  // Two length bytes plus the kind byte. No lock is needed because no member is read.
  w.u16(3);
  w.u8(FRAME_KIND_HEARTBEAT);
  return out;
}

std::string TraceSdkApp::build_location_protocol_data() {
  std::lock_guard lock(mutex_);
  std::string record;
  if (LocationDataBuilder(data_).build_protocol_data(record) != 0) return {};
  // The writer appends to the record already built, so the time becomes its last four bytes.
  ByteWriter w(record);
  w.u32(static_cast<std::uint32_t>(now_()));
  return record;
}

std::string TraceSdkApp::parse_response_protocol_data(std::string_view frame_bytes) {
  std::string json;
  return read_response_data(frame_bytes, json) == 0 ? json : std::string();
}

int TraceSdkApp::read_response_data(std::string_view f, std::string& json) {
  if (f.empty() || static_cast<std::uint8_t>(f[0]) != FRAME_START) return 1;
  if (f.size() < 5 || f.substr(1, 4) != HEAD_FLAG2) return 1;
  if (f.size() < FRAME_HEADER_SIZE) return 1;
  const std::size_t length =
      (static_cast<std::uint8_t>(f[5]) << 8) | static_cast<std::uint8_t>(f[6]);
  // Three is the smallest length, two length bytes and a kind byte. The five bytes before the
  // length field are not counted in it, hence the + 5. A length of 36 needs 41 bytes and yields a
  // 34-byte body; bytes beyond that are ignored.
  if (length < 3 || f.size() < length + 5) return 1;
  return parse_response_data(f.substr(FRAME_HEADER_SIZE, length - 2), json);
}

// Runs under the caller's lock. A missing result byte fails without touching the session. Result 1
// must be followed by a 16-bit length and the wrapped key.
int TraceSdkApp::parse_connect_answer(std::string_view payload, std::string& json) {
  ByteReader r(payload);
  const std::uint8_t result = r.u8();
  if (!r.ok()) return 1;
  if (result == 1) {
    const std::string wrapped = r.str16();
    if (!r.ok() || !session_ || !session_->accept_wrapped_key(wrapped)) {
      // A key that cannot be read or accepted also clears the session, so nothing is sealed with a
      // half-finished one.
      if (session_) session_->clear();
      return 1;
    }
  } else if (session_) {
    // Any other result ends the session but is still a valid answer: the call returns 0 and the
    // caller learns the outcome from operat_result.
    session_->clear();
  }
  Json answer = new_answer(ANSWER_CONNECT);
  answer_add_int(answer.get(), "operat_result", result);
  json = to_text(answer);
  return 0;
}

int TraceSdkApp::parse_response_data(std::string_view body, std::string& json) {
  if (body.empty()) return 1;
  if (static_cast<std::uint8_t>(body[0]) == FRAME_KIND_HEARTBEAT) {
    json = to_text(new_answer(ANSWER_HEARTBEAT));
    return 0;
  }
  // Guarantees that the fixed offsets below exist and that the payload size cannot wrap below
  // zero.
  if (body.size() < MIN_FULL_BODY) return 1;
  ProtocolResponseExtData ext;
  ext.msg_no = be32(body, 1);
  ext.ext_data = be32(body, 5);
  const auto business_id = static_cast<std::uint16_t>((static_cast<std::uint8_t>(body[9]) << 8) |
                                                      static_cast<std::uint8_t>(body[10]));
  ext.time_stamp = be32(body, body.size() - 6);
  // The payload lies between the 12 leading and 6 trailing bytes. In a 34-byte body it is bytes 12
  // to 27, and the time starts at 28.
  const std::string_view payload = body.substr(12, body.size() - MIN_FULL_BODY);

  // A pack answer is complete with its message number, so it needs neither the payload, a session
  // nor the lock.
  if (business_id == ANSWER_PACKAGE) {
    Json answer = new_answer(ANSWER_PACKAGE);
    answer_add_int(answer.get(), "msg_flag", ext.msg_no);
    json = to_text(answer);
    return 0;
  }

  // Held to the end because decryption uses session_, which a connect or reset on another thread
  // could replace.
  std::lock_guard lock(mutex_);
  if (business_id == ANSWER_CONNECT) return parse_connect_answer(payload, json);

  if (!session_ || !session_->established()) return 1;
  std::string plain;
  // Encrypted payloads come in whole 16-byte blocks, so 20 bytes, for instance, is refused before
  // decryption is tried.
  if (payload.empty() || payload.size() % 16 != 0 || !session_->open(payload, plain)) return 1;
  const ProtocolResponseBaseFactory* factory =
      ProtocolFactoryManager::get_instance().get_response_factory(business_id);
  std::unique_ptr<ProtocolResponseBase> response = factory ? factory->create() : nullptr;
  if (!response) return 1;
  Json answer = new_answer(business_id);
  // json is assigned only after parsing succeeds, so a failure here leaves the caller's string
  // unchanged.
  if (response->parse_data(plain, ext, answer.get()) != 0) return 1;
  answer_add_int(answer.get(), "msg_flag", ext.msg_no);
  answer_add_string(answer.get(), "ext_data", byte_to_hex_string(body.substr(5, 4)));
  answer_add_int(answer.get(), "time_flag", ext.time_stamp);
  json = to_text(answer);
  return 0;
}

void TraceSdkApp::reset() {
  std::lock_guard lock(mutex_);
  session_.reset();
}

bool TraceSdkApp::session_established() const {
  std::lock_guard lock(mutex_);
  return session_ && session_->established();
}

void TraceSdkApp::set_device_info(std::string device_id, std::string imei, std::string sim,
                                  std::string os_version, std::string software_version,
                                  std::string cuid, std::string mobile_device, std::string cpu) {
  std::lock_guard lock(mutex_);
  // The order must follow the fields of DeviceInfo. They are all strings, so the compiler would
  // accept a swapped pair.
  data_.device_info = DeviceInfo{
      std::move(device_id),        std::move(imei), std::move(sim),           std::move(os_version),
      std::move(software_version), std::move(cuid), std::move(mobile_device), std::move(cpu)};
}

void TraceSdkApp::set_app_info(std::string ak, std::string entity_name, std::int64_t service_id,
                               std::string mcode, std::string pcn) {
  std::lock_guard lock(mutex_);
  data_.app_info =
      AppInfo{std::move(ak), std::move(entity_name), service_id, std::move(mcode), std::move(pcn)};
}

void TraceSdkApp::clear_custom_data() {
  std::lock_guard lock(mutex_);
  data_.loc_custom_data_list.clear();
}

void TraceSdkApp::add_custom_data(std::string key, std::string value) {
  std::lock_guard lock(mutex_);
  data_.loc_custom_data_list.push_back(LocCustomData{std::move(key), std::move(value)});
}

void TraceSdkApp::set_gps_data(std::uint8_t type, std::uint16_t radius, std::int8_t direction,
                               std::uint16_t speed, std::int16_t altitude, std::int32_t longitude,
                               std::int32_t latitude) {
  std::lock_guard lock(mutex_);
  // The casts keep the bit pattern of negative coordinates: -1 is stored as 4294967295.
  data_.gps_data = GpsData{type,
                           radius,
                           direction,
                           speed,
                           altitude,
                           static_cast<std::uint32_t>(longitude),
                           static_cast<std::uint32_t>(latitude)};
}

// The callback runs with the lock held, so it must not call engine methods that lock, and must not
// keep the reference after it returns.
void TraceSdkApp::update_request_data(const std::function<void(ProtocolRequestData&)>& change) {
  std::lock_guard lock(mutex_);
  if (change) change(data_);
}

namespace {

constexpr std::size_t kPushKeyField = 32;

std::string_view as_push_key_field(std::string_view key) {
  key = key.substr(0, kPushKeyField);
  while (!key.empty() && key.back() == '\0') key.remove_suffix(1);
  return key;
}

}  // namespace

bool TraceSdkApp::is_own_service_key(std::string_view ak) const {
  std::lock_guard lock(mutex_);
  const std::string_view own = as_push_key_field(data_.app_info.ak);
  // An unset own key matches nothing; without the first test it would equal a pushed field holding
  // only zero bytes.
  return !own.empty() && as_push_key_field(ak) == own;
}

}  // namespace tracesdk
