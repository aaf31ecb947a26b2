// Payloads of the location, pack, push and travel messages.
#include "trace/protocol/LocationDataBuilder.h"
#include "trace/protocol/compression.h"
#include "trace/protocol/encoding.h"
#include "trace/protocol/protocol_messages.h"

namespace tracesdk {

// ext.data is dereferenced only after session_ready has checked it for null.
int ProtocolRequestLocation::build_data(std::string& payload, ProtocolRequestExtData& ext) {
  if (!session_ready(ext)) return 1;
  std::string record;
  if (LocationDataBuilder(*ext.data).build_protocol_data(record) != 0) return 1;
  return seal_payload(ext, record, payload);
}

int ProtocolRequestPackage::build_data(std::string& payload, ProtocolRequestExtData& ext) {
  if (!session_ready(ext)) return 1;
  const PackData& pack = ext.data->pack_data;
  // The type byte goes first and stays outside the gzip data, so it can be read before anything is
  // unpacked. Type 1 is compressed; any other type is sent as it came.
  std::string plain(1, static_cast<char>(pack.pack_type));
  if (pack.pack_type == 1) {
    std::string compressed;
    if (compress_str(pack.pack_data, compressed, COMPRESS_GZIP) != 0) return 1;
    plain += compressed;
  } else {
    plain += pack.pack_data;
  }
  return seal_payload(ext, plain, payload);
}

// The pack acknowledgement is read by the frame engine itself (no payload).
int ProtocolResponsePackage::parse_data(const std::string&, const ProtocolResponseExtData&,
                                        json_object*) {
  return 0;
}

// Changes ext as well as payload: msg_no is overwritten before sealing and stays changed even if
// sealing fails.
int ProtocolRequestPush::build_data(std::string& payload, ProtocolRequestExtData& ext) {
  if (!session_ready(ext)) return 1;
  const PushResultData& push = ext.data->push_result_data;
  // The acknowledgement's frame carries the identifier of the push it answers.
  ext.msg_no = push.push_id;
  return seal_payload(ext, std::string(1, static_cast<char>(push.result)), payload);
}

int ProtocolResponsePush::parse_data(const std::string& payload, const ProtocolResponseExtData&,
                                     json_object* answer) {
  // The fields are read straight through and checked once, because a reader that ran short keeps
  // its failure flag. The shortest accepted payload is 32 + 1 + 2 = 35 bytes, with an empty
  // info_content; bytes after the text are ignored.
  ByteReader r(payload);
  const std::string ak = r.bytes(32);
  const std::uint8_t info_type = r.u8();
  const std::string info_content = r.str16();
  if (!r.ok()) return 1;
  answer_add_string(answer, "ak", ak);
  answer_add_int(answer, "info_type", info_type);
  answer_add_string(answer, "info_content", info_content);
  return 0;
}

int ProtocolRequestTravel::build_data(std::string& payload, ProtocolRequestExtData& ext) {
  if (!session_ready(ext)) return 1;
  const TravelData& t = ext.data->travel_data;
  // Checked up front because the else branch below would treat any type but 1 as carrying an id.
  if (t.travel_type != 1 && t.travel_type != 2) return 1;
  std::string plain;
  ByteWriter w(plain);
  w.u8(t.travel_type);
  w.i64(ext.data->app_info.service_id);
  w.str8(ext.data->app_info.entity_name);
  // Type 1 identifies the travel by name, type 2 by number. For type 2 and the entity name "car"
  // the plain text is 1 + 8 + 4 + 8 + 12 = 33 bytes.
  if (t.travel_type == 1) {
    w.str8(t.travel_name);
  } else {
    w.i64(t.travel_id);
  }
  w.u32(t.value1);
  w.u32(t.value2);
  w.u32(t.value3);
  // A name over 255 bytes is left out by the writer, so sealing without this check would send a
  // payload with a field missing.
  if (!w.ok()) return 1;
  return seal_payload(ext, plain, payload);
}

int ProtocolResponseTravel::parse_data(const std::string& payload, const ProtocolResponseExtData&,
                                       json_object* answer) {
  // The layout is fixed at 1 + 8 + 1 = 10 bytes; a shorter payload returns 1 before the answer is
  // touched.
  ByteReader r(payload);
  const std::uint8_t flag = r.u8();
  const std::int64_t id = r.i64();
  const std::uint8_t result = r.u8();
  if (!r.ok()) return 1;
  answer_add_int(answer, "travel_flag", flag);
  answer_add_int(answer, "travel_id", id);
  answer_add_int(answer, "response_result", result);
  return 0;
}

}  // namespace tracesdk
