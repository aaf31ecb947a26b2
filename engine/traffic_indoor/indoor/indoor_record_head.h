// The heads of the records the online indoor stores keep: a description
// record starts {u32 version, u32 type 1000}; a floor-tile record has a
// 40-byte head {u32 version, u32 type 1000, 20-byte building id, 4-byte
// floor, u32 data size, u32 packed size (0: the data is stored plain)}; the
// no-tile marker and the block building list start with "#" and a u32
// version. All little-endian. Pure functions over bytes the caller has;
// any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/data/le_fields.h"

namespace _korva_vi::indoor_record {

constexpr unsigned kDescriptionHead = 8;
constexpr unsigned kTileHead = 40;
// A "#" value: "#" and the version.
constexpr unsigned kMarkerHead = 5;
// A building list: "#", the version and the type.
constexpr unsigned kListHead = 9;
constexpr std::uint32_t kType = 1000;
constexpr char kMarker = '#';
// Reply entry sizes that carry no bytes.
constexpr int kMissing = -1;
constexpr int kUnchanged = -2;
// Larger tile data is never inflated or read.
constexpr std::uint32_t kMaxTileData = 16u << 20;

inline void PutVersion(unsigned char* at, std::uint32_t version) { le_fields::PutU32(at, version); }

// The version at `at` becomes `version` when it is lower.
inline void RaiseVersion(unsigned char* at, std::uint32_t version) {
  if (le_fields::U32(at) < version) PutVersion(at, version);
}

struct TileHead {
  std::uint32_t version = 0;
  std::uint32_t type = 0;
  std::uint32_t dataSize = 0;
  std::uint32_t packedSize = 0;

  // The head of a value of at least 40 bytes, else none.
  static std::optional<TileHead> Of(const unsigned char* value, std::uint64_t length) {
    if (value == nullptr || length < kTileHead) return std::nullopt;
    return TileHead{le_fields::U32(value), le_fields::U32(value + 4), le_fields::U32(value + 32),
                    le_fields::U32(value + 36)};
  }
  // The bytes after the head.
  std::uint32_t StoredSize() const { return packedSize != 0 ? packedSize : dataSize; }
  // A data size of 1..16 MiB and a packed size of 0 or below it.
  bool SizesValid() const {
    return dataSize != 0 && dataSize <= kMaxTileData && (packedSize == 0 || packedSize < dataSize);
  }
  // Valid sizes, and the stored bytes within a value of `length` bytes.
  bool Readable(std::uint64_t length) const {
    return SizesValid() && kTileHead + std::uint64_t{StoredSize()} <= length;
  }
};

}  // namespace _korva_vi::indoor_record
