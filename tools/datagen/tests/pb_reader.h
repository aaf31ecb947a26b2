// A minimal protocol-buffer reader for assertions on datagen's output: the
// fields of one message level, in wire order. Test-only; it trusts its input
// to be well formed (protoc checks the wire format elsewhere).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen::testing {

// Wire type 2 fills the bytes and leaves the number zero; the other types do the reverse.
struct WireField {
  std::uint32_t tag = 0;
  std::uint32_t wire = 0;
  std::uint64_t number = 0;
  Bytes bytes;
};

// Moves the position past the varint, lowest seven bits first: AC 02 gives 44 + (2 << 7) = 300.
// Input that ends early yields the bits gathered so far.
inline std::uint64_t read_varint(const Bytes& b, std::size_t& at) {
  std::uint64_t v = 0;
  for (int shift = 0; at < b.size(); shift += 7) {
    const std::uint8_t c = b[at++];
    v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) break;
  }
  return v;
}

inline std::vector<WireField> fields(const Bytes& b) {
  std::vector<WireField> out;
  std::size_t at = 0;
  while (at < b.size()) {
    WireField f;
    const std::uint64_t key = read_varint(b, at);
    // The low three bits are the wire type and the rest the field number, so key 0x12 is field 2,
    // type 2.
    f.tag = static_cast<std::uint32_t>(key >> 3);
    f.wire = static_cast<std::uint32_t>(key & 7);
    if (f.wire == 0) {
      f.number = read_varint(b, at);
    } else if (f.wire == 2) {
      const std::size_t n = static_cast<std::size_t>(read_varint(b, at));
      f.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    } else {
      // Anything but types 0, 1 and 2 is read as four little-endian bytes.
      const std::size_t n = f.wire == 1 ? 8 : 4;
      for (std::size_t i = 0; i < n; ++i)
        f.number |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
      at += n;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// A match that is not length-delimited adds an empty entry.
inline std::vector<Bytes> all(const Bytes& b, std::uint32_t tag) {
  std::vector<Bytes> out;
  for (WireField& f : fields(b)) {
    if (f.tag == tag) out.push_back(std::move(f.bytes));
  }
  return out;
}

// The last occurrence wins, as for a singular protobuf field; an absent field and an empty one
// look alike.
inline Bytes one(const Bytes& b, std::uint32_t tag) {
  std::vector<Bytes> v = all(b, tag);
  return v.empty() ? Bytes{} : v.back();
}

// The last occurrence wins, and an absent field reads as 0.
inline std::uint64_t number(const Bytes& b, std::uint32_t tag) {
  std::uint64_t v = 0;
  for (const WireField& f : fields(b)) {
    if (f.tag == tag) v = f.number;
  }
  return v;
}

// Keeps the low 32 bits of each value.
inline std::vector<std::uint32_t> packed(const Bytes& run) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  while (at < run.size()) out.push_back(static_cast<std::uint32_t>(read_varint(run, at)));
  return out;
}

// A point list as the geometry readers take it: sign-in-bit-0 deltas, summed,
// in hundredths.
inline std::vector<std::pair<std::int64_t, std::int64_t>> points(
    const std::vector<std::uint32_t>& list) {
  // An unpaired last value is dropped.
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  std::int64_t x = 0, y = 0;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    const auto delta = [](std::uint32_t v) {
      // Bit 0 is the sign and the rest the size: 4 gives 2, 5 gives -2.
      const std::int64_t d = static_cast<std::int32_t>(v) >> 1;
      return (v & 1) ? -d : d;
    };
    x += delta(list[i]);
    y += delta(list[i + 1]);
    out.emplace_back(x, y);
  }
  return out;
}

}  // namespace korva::datagen::testing
