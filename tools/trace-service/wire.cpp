/*
 * Encodes and decodes the byte layout of gateway frames, with integers in big-endian order.
 * ByteWriter chains appends into one buffer, which encode_frame fills field by field; ByteReader
 * walks a buffer with a position and a failure flag that stays set. FrameReader collects stream
 * bytes through append and gives out at most one frame per call to next, so a caller repeats next
 * while it returns kFrame before waiting for more bytes. Once next has rejected a frame, later
 * calls are rejected too.
 */
#include "tools/trace-service/wire.h"

#include <algorithm>
#include <cstring>

namespace korva::trace_service {

namespace {
constexpr std::uint8_t kMagic[4] = {'L', 'U', 'M', 'A'};
constexpr std::uint8_t kEnd[2] = {0x04, 0xD2};
// The length field counts from itself to the end: payload + 20.
constexpr std::size_t kLengthOverhead = 20;
}  // namespace

// Compares n with the bytes left instead of adding it to pos_, so a huge n cannot overflow. Each
// advance of pos_ follows a successful check, so pos_ stays within the size and the subtraction
// cannot wrap. After a failure even a read that would fit is refused.
bool ByteReader::take(std::size_t n) {
  if (!ok_ || data_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t ByteReader::u8() { return take(1) ? data_[pos_++] : 0; }

std::uint16_t ByteReader::u16() {
  if (!take(2)) return 0;
  std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

std::uint32_t ByteReader::u32() {
  if (!take(4)) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | data_[pos_++];
  return v;
}

std::int64_t ByteReader::i64() {
  if (!take(8)) return 0;
  // Built up unsigned and cast once at the end, so no bits are shifted into a sign; eight 0xFF
  // bytes become -1.
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | data_[pos_++];
  return static_cast<std::int64_t>(v);
}

Bytes ByteReader::bytes(std::size_t n) {
  if (!take(n)) return {};
  Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
            data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
  return out;
}

std::string ByteReader::text(std::size_t n) {
  // A failed read gives an empty string, just as a length of 0 does; only ok() tells them apart.
  Bytes b = bytes(n);
  return std::string(b.begin(), b.end());
}

ByteWriter& ByteWriter::u8(std::uint8_t v) {
  data_.push_back(v);
  return *this;
}

ByteWriter& ByteWriter::u16(std::uint16_t v) {
  data_.push_back(static_cast<std::uint8_t>(v >> 8));
  data_.push_back(static_cast<std::uint8_t>(v));
  return *this;
}

ByteWriter& ByteWriter::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    data_.push_back(static_cast<std::uint8_t>(v >> shift));
  return *this;
}

ByteWriter& ByteWriter::bytes(const Bytes& b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}

ByteWriter& ByteWriter::text(const std::string& s) {
  data_.insert(data_.end(), s.begin(), s.end());
  return *this;
}

ByteWriter& ByteWriter::str16(const std::string& s) {
  // The prefix and the text are cut to the same n, so a reader stays in step with the fields that
  // follow. The cut counts bytes, not characters.
  std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
  u16(static_cast<std::uint16_t>(n));
  return text(s.substr(0, n));
}

Bytes encode_frame(std::uint16_t business_id, std::uint32_t msg_no, const Bytes& payload,
                   std::uint32_t time) {
  ByteWriter w;
  w.u8(kStartByte).bytes(Bytes(kMagic, kMagic + 4));
  // A payload of kMaxPayload bytes gives 65535, the largest value the field holds; one byte more
  // would wrap it to 0.
  w.u16(static_cast<std::uint16_t>(payload.size() + kLengthOverhead));
  w.u8(kFullFrameKind).u32(msg_no).u32(0).u16(business_id).u8(2);
  w.bytes(payload).u32(time).bytes(Bytes(kEnd, kEnd + 2));
  return w.take();
}

Bytes heartbeat_frame() { return {kStartByte, 'L', 'U', 'M', 'A', 0x00, 0x03, kShortFrameKind}; }

void FrameReader::append(const std::uint8_t* data, std::size_t size) {
  // Drop consumed bytes before growing, so a long session keeps a small buffer.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 4096) {
    // Moving the unread tail forward costs a copy, so it waits until more than 4096 consumed bytes
    // have piled up.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

FrameReader::Status FrameReader::next(Frame& out, std::string& error) {
  if (bad_) {
    error = "stream already rejected";
    return Status::kBad;
  }
  auto fail = [&](std::string why) {
    bad_ = true;
    error = std::move(why);
    return Status::kBad;
  };
  const std::size_t avail = buffer_.size() - start_;
  const std::uint8_t* p = buffer_.data() + start_;
  if (avail == 0) return Status::kNeedMore;
  if (p[0] != kStartByte) return fail("no start byte");
  // Compares as many magic bytes as have arrived, so a wrong second byte is rejected without
  // waiting for a whole header.
  for (std::size_t i = 0; i < 4 && 1 + i < avail; ++i) {
    if (p[1 + i] != kMagic[i]) return fail("wrong magic");
  }
  if (avail < 8) {
    // Length and kind are checked as soon as they are here.
    if (avail >= 7 && (p[5] << 8 | p[6]) < 3) return fail("length field below 3");
    return Status::kNeedMore;
  }
  const std::size_t length = static_cast<std::size_t>(p[5] << 8 | p[6]);
  const std::uint8_t kind = p[7];
  if (kind == kShortFrameKind) {
    if (length != 3) return fail("short frame with length " + std::to_string(length));
    // Resets fields that an earlier frame may have left in a reused out.
    out = Frame{};
    out.heartbeat = true;
    start_ += 8;
    return Status::kFrame;
  }
  if (kind != kFullFrameKind) return fail("unknown frame kind " + std::to_string(kind));
  if (length < kLengthOverhead) return fail("full frame with length " + std::to_string(length));
  // The length field leaves out the start byte and the magic, hence the 5: an empty payload has
  // length 20 and takes 25 bytes.
  if (avail < length + 5) return Status::kNeedMore;
  Bytes frame(p, p + length + 5);
  ByteReader r(frame);
  r.bytes(8);
  out = Frame{};
  out.msg_no = r.u32();
  out.ext = r.u32();
  out.business_id = r.u16();
  r.u8();
  // The earlier check against kLengthOverhead keeps this subtraction from wrapping. All the reads
  // together take length + 3 bytes of the length + 5 copied, so none can fail.
  out.payload = r.bytes(length - kLengthOverhead);
  out.time = r.u32();
  start_ += length + 5;
  return Status::kFrame;
}

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<Bytes> from_hex(const std::string& text) {
  // Upper and lower case are both accepted, so "fF" gives 255. An empty text gives an empty
  // result, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace korva::trace_service
