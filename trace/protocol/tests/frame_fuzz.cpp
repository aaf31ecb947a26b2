// Arbitrary bytes from the network through the frame reader and the answer parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trace/protocol/FrameReader.h"
#include "trace/protocol/TraceSdkApp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tracesdk::TraceSdkApp app;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  app.parse_response_protocol_data(bytes);
  tracesdk::FrameReader reader;
  // Feed in two pieces so reassembly across reads is exercised too.
  const std::size_t cut = size / 3;
  for (const auto& frame : reader.feed(bytes.substr(0, cut))) app.parse_response_protocol_data(frame);
  for (const auto& frame : reader.feed(bytes.substr(cut))) app.parse_response_protocol_data(frame);
  return 0;
}
