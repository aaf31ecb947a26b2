// Reassembles gateway frames from the byte stream of one connection.
//
// A socket read may hold part of a frame, one frame or several; the reader
// buffers by the length field and hands out every complete frame in order.
// Bytes that cannot start a frame (no 0xFF "LUMA" start, or a length field
// below 3) are skipped. It never holds more than one frame's worth of bytes
// beyond what it has handed out. Not thread-safe: one reader per connection,
// used from the connection's read path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tracesdk {

class FrameReader {
 public:
  // Appends a chunk and returns the frames it completed, oldest first.
  std::vector<std::string> feed(std::string_view chunk);
  // Forgets buffered bytes (for a new connection).
  void reset() { buffer_.clear(); }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

}  // namespace tracesdk
