/*
 * Builds the small demo indoor world and checks its two outputs, the binary record of a floor and
 * the directory tree written for the whole world. The first test takes a record apart by byte
 * offset and compares its payload with a tile encoded separately from the same features. The
 * second writes the world to a temporary directory, reads a block list back, then spoils one
 * building at a time to see the write refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/datagen/indoor_world.h"

namespace korva::datagen {
namespace {

std::uint32_t le32(const Bytes& b, std::size_t at) {
  // The top byte is widened before its shift, since a promoted int would carry a value of 128 or
  // more into the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::string text(const Bytes& b, std::size_t at, std::size_t n) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(DatagenIndoorWorld, FloorRecordsCarryTheHeadAndATileInSixteenthsPlainOrPacked) {
  const std::vector<IndoorBuilding> world = demo_indoor_world(12945000, 4840000);
  ASSERT_EQ(world.size(), 3u);
  const IndoorBuilding& b = world[0];
  ASSERT_EQ(b.floors.size(), 2u);
  TileKey key = b.block;
  // The tile key needs block, building and floor; the floor part changes with each pass of the
  // loop below.
  key.building_id = b.id();

  for (const IndoorFloor& f : b.floors) {
    SCOPED_TRACE(f.name);
    const Bytes r = indoor_floor_record(b, f);
    ASSERT_GE(r.size(), kIndoorTileHead);
    EXPECT_EQ(le32(r, 0), b.version);
    EXPECT_EQ(le32(r, 4), kIndoorTileFormat);
    EXPECT_EQ(text(r, 8, 20), b.id());
    EXPECT_EQ(text(r, 28, 4), f.name + std::string(4 - f.name.size(), '\0'));
    key.floor_id = f.name;
    const Bytes tile = binary_tile(f.features, key, kIndoorSubdivisions);
    // Offset 32 holds the unpacked tile length in both forms, while offset 36 holds the stored
    // length for a packed floor and zero for a plain one.
    ASSERT_EQ(le32(r, 32), tile.size());
    const Bytes stored(r.begin() + kIndoorTileHead, r.end());
    if (!f.packed) {
      EXPECT_EQ(le32(r, 36), 0u);
      EXPECT_EQ(stored, tile);
      continue;
    }
    ASSERT_EQ(le32(r, 36), stored.size());
    Bytes inflated(tile.size());
    uLongf n = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &n, stored.data(), static_cast<uLong>(stored.size())),
              Z_OK);
    EXPECT_EQ(inflated, tile);
  }
  // Sixteenths: the same floor in whole units is a different, smaller-valued tile.
  EXPECT_NE(binary_tile(b.floors[0].features, key, kIndoorSubdivisions),
            binary_tile(b.floors[0].features, key));
}

TEST(DatagenIndoorWorld, BlocksListTheirBuildingsAndBadIdsAreRefused) {
  std::vector<IndoorBuilding> world = demo_indoor_world(12945000, 4840000);
  EXPECT_EQ(indoor_block_text(world[0].block), indoor_block_text(world[1].block));
  EXPECT_NE(indoor_block_text(world[0].block), indoor_block_text(world[2].block));
  EXPECT_EQ(indoor_block_text(world[0].block).size(), 13u);

  const auto dir =
      std::filesystem::temp_directory_path() / ("indoor-world-" + std::to_string(::getpid()));
  std::string error;
  ASSERT_TRUE(write_indoor_world(dir.string(), world, &error)) << error;
  std::ifstream in(dir / "indoor" / "blocks" / (indoor_block_text(world[0].block) + ".txt"));
  // One id per line in world order, with a newline after the last one too.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            world[0].id() + "\n" + world[1].id() + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "indoor" / "descriptions" / (world[2].id() + ".rec")));

  // Ids become file names, as the check on the description file shows, so one that climbs out of
  // the directory must be refused and named in the error.
  world[1].description.building_id = "../../x";
  EXPECT_FALSE(write_indoor_world(dir.string(), world, &error));
  EXPECT_NE(error.find("../../x"), std::string::npos);
  world[1].description.building_id = "00000000000000001002";
  // Five characters, one more than the four bytes a floor name has in the record head.
  world[1].floors[0].name = "FLOOR";
  EXPECT_FALSE(write_indoor_world(dir.string(), world, &error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korva::datagen
