// Stored tile records and the multi-tile replies of the map data services:
// the vector tile record (head and zlib-packed block), the vector reply of
// entries and records, the satellite reply, and the heat-map package with
// the record the heat-map store keeps per tile. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

// ---- Vector tiles -----------------------------------------------------------------

constexpr std::int32_t kTileFormat2000 = 2000;
constexpr std::int32_t kTileFormat3000 = 3000;

struct TileRecordOptions {
  std::int32_t version = 1;
  std::int32_t format = kTileFormat3000;
  // Pack the block with zlib; it is stored raw anyway when packing would
  // not make it shorter (the packed length must stay below the raw one).
  bool compress = true;
};

// Head {version, format, raw length, packed length (0: raw)} and payload.
Bytes tile_record(const Bytes& block, const TileRecordOptions& options = {});
// What a store holds for a tile that exists and is empty.
Bytes empty_tile_marker();

// The reply to a request for several vector tiles: one entry per requested
// key in request order, then the records of the entries that have one.
class VectorReply {
 public:
  static constexpr std::int32_t kEmpty = -1;      // the tile exists and is empty
  static constexpr std::int32_t kUnchanged = -2;  // not changed since the version sent

  VectorReply& record(Bytes record, std::uint32_t second_word = 0);
  VectorReply& empty() { return code(kEmpty); }
  VectorReply& unchanged() { return code(kUnchanged); }
  // Any other length word that carries no record (0, -3, ...).
  VectorReply& code(std::int32_t length, std::uint32_t second_word = 0);
  // Announce this many entries instead of the number added (a damaged head).
  VectorReply& announce(std::uint32_t count);

  Bytes encode() const;

 private:
  struct Entry {
    std::int32_t length;
    std::uint32_t second_word;
    Bytes record;
  };
  std::vector<Entry> entries_;
  std::optional<std::uint32_t> announced_;
};

// ---- Satellite ----------------------------------------------------------------------

// {data offset D, count N, N × {offset from D, length}, data}. An entry of
// length 0 is a tile without image; a negative one answers nothing.
class SatelliteReply {
 public:
  SatelliteReply& image(Bytes bytes);
  SatelliteReply& no_image() { return code(0); }
  SatelliteReply& code(std::int32_t length);  // no data; offset -1

  Bytes encode() const;

 private:
  std::vector<std::pair<std::int32_t, Bytes>> entries_;
};

// ---- Heat map ------------------------------------------------------------------------

// {data offset H, version, time to live, count N, N × {offset from H,
// length}, data}. Length 0: an empty tile; negative: no answer.
class HeatMapPackage {
 public:
  HeatMapPackage(std::int32_t version, std::int32_t time_to_live)
      : version_(version), ttl_(time_to_live) {}

  HeatMapPackage& image(Bytes png);
  HeatMapPackage& empty_tile() { return code(0); }
  HeatMapPackage& code(std::int32_t length);  // no data; offset -1

  Bytes encode() const;

 private:
  std::int32_t version_, ttl_;
  std::vector<std::pair<std::int32_t, Bytes>> entries_;
};

constexpr std::uint32_t kHeatMapRecordMarker = 0x02223344;

// The record the heat-map store keeps per tile: {version, expiry, marker,
// empty flag} and the payload (the PNG, or for an empty tile the default
// image or the 5 bytes "korva").
Bytes heat_map_record(std::int32_t version, std::int32_t expiry, bool empty, const Bytes& payload);

}  // namespace korva::datagen
