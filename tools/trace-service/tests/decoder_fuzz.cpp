// Feeds arbitrary bytes to everything the gateway reads from a client: the
// frame reader (in uneven slices) and the payload decoders.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tools/trace-service/messages.h"
#include "tools/trace-service/wire.h"

using namespace korva::trace_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FrameReader reader;
  // The first byte picks the slice size, so reassembly sees many splits.
  const std::size_t step = size > 0 ? data[0] % 17 + 1 : 1;
  for (std::size_t at = 0; at < size; at += step) {
    reader.append(data + at, std::min(step, size - at));
    Frame f;
    std::string error;
    while (reader.next(f, error) == FrameReader::Status::kFrame) {
    }
  }
  const Bytes bytes(data, data + size);
  std::string error;
  decode_connect(bytes, error);
  decode_login(bytes, error);
  decode_pack(bytes, error);
  return 0;
}
