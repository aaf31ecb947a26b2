// The indoor world of a dataset: buildings standing in indoor grid blocks,
// each with its description record and one binary tile per floor. A floor
// tile goes out as a record with a 40-byte head (version, format 1000, the
// 20-digit building id, the 4-character floor, the data size and the packed
// size, 0 when the data is stored plain) followed by its data; the tile's
// lines and areas are in sixteenths of a tile unit, its point labels at
// absolute positions in sixteenths of a map unit.
// Laid out under the dataset folder as the indoor routes read it:
//   indoor/descriptions/ID.rec   the building's description record
//   indoor/buildings/ID.bin      its floor-tile records back to back
//   indoor/blocks/BLOCK.txt      the ids of the buildings in a block, one a
//                                line; BLOCK is the block part of the
//                                tile request id (before the first "|")
// Pure functions apart from `write_indoor_world`; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"
#include "tools/datagen/features.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/indoor_description.h"

namespace korva::datagen {

constexpr std::uint32_t kIndoorTileFormat = 1000;
constexpr std::size_t kIndoorTileHead = 40;
// Indoor floor tiles store points in sixteenths of a tile unit.
constexpr int kIndoorSubdivisions = 16;

struct IndoorFloor {
  std::string name;  // 1 to 4 characters
  FeatureSet features;
  bool packed = false;
};

struct IndoorBuilding {
  TileKey block;  // the indoor grid cell the building stands in (`indoor_key_at`)
  std::uint32_t version = 1;
  // Its building id and floor names are the building's; its stamp is `version`.
  IndoorDescription description;
  std::vector<IndoorFloor> floors;

  const std::string& id() const { return description.building_id; }
};

// The block part of a tile request id: "1", the request level and the four
// block numbers, zero-filled.
std::string indoor_block_text(const TileKey& block);

// One floor's tile record as the tile service sends it.
Bytes indoor_floor_record(const IndoorBuilding& building, const IndoorFloor& floor);

// Writes `buildings` under DIR/indoor/; false with `error` set. Building ids
// must be 20 digits and floor names 1 to 4 characters.
bool write_indoor_world(const std::string& dir, const std::vector<IndoorBuilding>& buildings,
                        std::string* error);

// Two buildings sharing a block (two floors and one floor) and a third in a
// block of its own, near the world point given, at indoor level 18.
std::vector<IndoorBuilding> demo_indoor_world(std::int64_t x, std::int64_t y);

}  // namespace korva::datagen
