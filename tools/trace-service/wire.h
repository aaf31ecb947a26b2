// Byte-level parts of the trace gateway protocol, seen from the gateway:
// big-endian readers and writers, the frame layout, and a reassembling frame
// reader for a TCP stream. Written from the protocol description alone, never
// from the SDK's own classes, so a misreading on either side fails an exchange.
// The reader never trusts a length it has not bounds-checked and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korva::trace_service {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kStartByte = 0xFF;
inline constexpr std::uint8_t kFullFrameKind = 2;
inline constexpr std::uint8_t kShortFrameKind = 0xFD;
inline constexpr std::size_t kMaxPayload = 65515;

// Business identifiers; an answer carries its request's id + kAnswer.
namespace business {
inline constexpr std::uint16_t kHeartbeat = 1;
inline constexpr std::uint16_t kPack = 9;
inline constexpr std::uint16_t kPushAck = 13;
inline constexpr std::uint16_t kConnect = 16;
inline constexpr std::uint16_t kLogin = 17;
inline constexpr std::uint16_t kAnswer = 0x1000;
inline constexpr std::uint16_t kPush = kAnswer + kPushAck;
}  // namespace business

// Reads big-endian fields; any read past the end marks the reader failed and
// yields zeros, so a decoder checks ok() once at the end.
class ByteReader {
 public:
  explicit ByteReader(const Bytes& data) : data_(data) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::int64_t i64();
  Bytes bytes(std::size_t n);
  std::string text(std::size_t n);
  std::string str8() { return text(u8()); }
  std::string str16() { return text(u16()); }
  std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  std::size_t position() const { return pos_; }
  const Bytes& data() const { return data_; }
  bool ok() const { return ok_; }

 private:
  bool take(std::size_t n);
  const Bytes& data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

class ByteWriter {
 public:
  ByteWriter& u8(std::uint8_t v);
  ByteWriter& u16(std::uint16_t v);
  ByteWriter& u32(std::uint32_t v);
  ByteWriter& bytes(const Bytes& b);
  ByteWriter& text(const std::string& s);
  // Callers refuse texts longer than 65535 bytes before they get here.
  ByteWriter& str16(const std::string& s);
  Bytes take() { return std::move(data_); }

 private:
  Bytes data_;
};

struct Frame {
  bool heartbeat = false;  // the 8-byte short frame; nothing below is set
  std::uint32_t msg_no = 0;
  std::uint32_t ext = 0;
  std::uint16_t business_id = 0;
  Bytes payload;
  std::uint32_t time = 0;
};

// A full frame. The payload may be empty only for answers that carry none
// (the pack acknowledgement); callers keep it within kMaxPayload.
Bytes encode_frame(std::uint16_t business_id, std::uint32_t msg_no, const Bytes& payload,
                   std::uint32_t time);
// The 8-byte heartbeat frame, the same in both directions.
Bytes heartbeat_frame();

// Reassembles frames from a byte stream: a read may hold part of a frame or
// several frames. Anything that is not a well-formed frame is reported as soon
// as its bytes show it, and the stream is then unusable (the caller closes).
class FrameReader {
 public:
  enum class Status { kNeedMore, kFrame, kBad };
  void append(const std::uint8_t* data, std::size_t size);
  // Takes the next complete frame off the buffer into `out`; on kBad `error`
  // says what was wrong.
  Status next(Frame& out, std::string& error);
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  Bytes buffer_;
  std::size_t start_ = 0;
  bool bad_ = false;
};

std::string hex(const Bytes& bytes);
std::optional<Bytes> from_hex(const std::string& text);

}  // namespace korva::trace_service
