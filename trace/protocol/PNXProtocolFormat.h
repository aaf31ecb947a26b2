// Turns business requests into frame bytes and received bytes into actions of
// the SDK-side message classes.
//
// Stateless and thread-safe; the per-connection byte buffer is the caller's
// tracesdk::FrameReader. Answers are dispatched on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/value.h"
#include "trace/protocol/FrameReader.h"

class PNXProtocolFormat {
 public:
  // What the identifier's message class builds; empty when there is no class
  // or the class cannot build.
  static std::vector<std::uint8_t> packRequestDataWithBusinessID(std::uint16_t businessID,
                                                                 std::uint64_t messageNo);
  // Reads one complete frame and hands its answer dictionary to the message
  // class of its "business_id"; true when that class accepted it.
  static bool parseResponseData(const std::vector<std::uint8_t>& frame);
  // The two steps of parseResponseData: the answer dictionary of one complete
  // frame (nothing when it cannot be read), and handing an answer to the
  // message class of its "business_id" (true when that class accepted it).
  static std::optional<korva::Value> readResponse(std::string_view frame);
  static bool dispatchResponse(const korva::Value& answer);
  // Adds one socket read to the connection's reader and dispatches every frame
  // it completes, in order. Returns how many of them were accepted.
  static std::size_t parseResponseChunk(tracesdk::FrameReader& reader,
                                        const std::vector<std::uint8_t>& chunk);
};
