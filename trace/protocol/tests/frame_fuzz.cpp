// Arbitrary bytes from the network through the frame reader, the answer
// parser and every answer payload reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <json-c/json_object.h>

#include "trace/protocol/FrameReader.h"
#include "trace/protocol/ProtocolFactoryManager.h"
#include "trace/protocol/TraceSdkApp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tracesdk::TraceSdkApp app;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  app.parse_response_protocol_data(bytes);

  tracesdk::FrameReader reader;
  // Feed in two slices so reassembly across reads is exercised too.
  const std::size_t cut = size / 3;
  for (const auto& frame : reader.feed(bytes.substr(0, cut)))
    app.parse_response_protocol_data(frame);
  for (const auto& frame : reader.feed(bytes.substr(cut))) app.parse_response_protocol_data(frame);

  // The readers see plain payloads only after decryption; reach them directly.
  if (size >= 1) {
    const auto id = static_cast<std::uint16_t>(0x1000 + (data[0] & 0x1F));
    if (const auto* factory =
            tracesdk::ProtocolFactoryManager::get_instance().get_response_factory(id)) {
      json_object* answer = json_object_new_object();
      factory->create()->parse_data(std::string(bytes.substr(1)), {}, answer);
      json_object_put(answer);
    }
  }
  return 0;
}
