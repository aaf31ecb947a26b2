/*
 * Cuts a connection's byte stream into frames: feed() appends the chunk, scans for the start byte,
 * checks magic and length, and keeps an unfinished tail in buffer_ for the next call.
 */
#include "trace/protocol/FrameReader.h"

#include "trace/protocol/TraceSdkApp.h"

namespace tracesdk {

std::vector<std::string> FrameReader::feed(std::string_view chunk) {
  buffer_.append(chunk);
  std::vector<std::string> frames;
  std::size_t pos = 0;
  while (true) {
    pos = buffer_.find(static_cast<char>(FRAME_START), pos);
    if (pos == std::string::npos) {
      pos = buffer_.size();
      break;
    }
    const std::string_view rest = std::string_view(buffer_).substr(pos);
    // Compare as much of the magic as has arrived; a mismatch means this 0xFF was junk.
    const std::string_view magic = rest.substr(1, HEAD_FLAG2.size());
    if (magic != HEAD_FLAG2.substr(0, magic.size())) {
      ++pos;
      continue;
    }
    if (rest.size() < FRAME_HEADER_SIZE) break;
    const std::size_t length =
        (static_cast<std::uint8_t>(rest[5]) << 8) | static_cast<std::uint8_t>(rest[6]);
    // The length field leaves out the first 5 bytes, so a length of 3 gives the smallest frame
    // accepted, 3 + 5 = 8 bytes.
    if (length < 3) {
      ++pos;
      continue;
    }
    if (rest.size() < length + 5) break;
    frames.emplace_back(rest.substr(0, length + 5));
    pos += length + 5;
  }
  // On an early break pos marks the unfinished frame, so only handed-out and junk bytes go.
  buffer_.erase(0, pos);
  return frames;
}

}  // namespace tracesdk
