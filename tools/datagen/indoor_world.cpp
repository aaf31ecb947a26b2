/*
 * Encodes buildings and their floors and writes them as files that can be looked up by building or
 * by grid block. For each building, write_indoor_world checks the id and floor names, joins the
 * floor records and writes them with the description, while collecting the id under its block's
 * text. The block lists go out last, once every building has been written. The demo builder
 * supplies a small input for this, taking its block keys from the indoor grid.
 */
#include "tools/datagen/indoor_world.h"

#include <algorithm>
#include <map>

#include "tools/datagen/compress.h"
#include "tools/datagen/indoor_grid.h"

namespace korva::datagen {

namespace {

// Text in a fixed field, NUL-padded or cut.
void append_field(Bytes& out, const std::string& text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

bool all_digits(const std::string& text, std::size_t size) {
  return text.size() == size &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Clears the building and floor ids on a copy, so that buildings in one block share one text and
// end up in the same list.
std::string indoor_block_text(const TileKey& block) {
  TileKey plain = block;
  plain.building_id.clear();
  plain.floor_id.clear();
  const std::string rid = GetIDRRID(plain);
  return rid.substr(0, rid.find('|'));
}

Bytes indoor_floor_record(const IndoorBuilding& building, const IndoorFloor& floor) {
  TileKey key = building.block;
  key.building_id = building.id();
  key.floor_id = floor.name;
  const Bytes data = binary_tile(floor.features, key, kIndoorSubdivisions);
  // The head always carries the uncompressed size and then the packed size, which stays 0 for a
  // plain floor because this buffer is empty.
  const Bytes packed = floor.packed ? zlib_compress(data) : Bytes{};
  Bytes r;
  append_le32(r, building.version);
  append_le32(r, kIndoorTileFormat);
  append_field(r, building.id(), 20);
  append_field(r, floor.name, 4);
  append_le32(r, static_cast<std::uint32_t>(data.size()));
  append_le32(r, static_cast<std::uint32_t>(packed.size()));
  append(r, floor.packed ? packed : data);
  return r;
}

bool write_indoor_world(const std::string& dir, const std::vector<IndoorBuilding>& buildings,
                        std::string* error) {
  const std::string root = dir + "/indoor/";
  std::map<std::string, std::string> blocks;  // block text -> building ids, a line each
  for (const IndoorBuilding& b : buildings) {
    // Checks run building by building, so a bad id or floor name stops the run with the files of
    // earlier buildings already written.
    if (!all_digits(b.id(), 20)) {
      if (error) *error = "indoor building id \"" + b.id() + "\" is not 20 digits";
      return false;
    }
    Bytes floors;
    for (const IndoorFloor& f : b.floors) {
      if (f.name.empty() || f.name.size() > 4) {
        if (error) *error = "indoor floor name \"" + f.name + "\" is not 1 to 4 characters";
        return false;
      }
      append(floors, indoor_floor_record(b, f));
    }
    IndoorDescription description = b.description;
    // The version overrides any stamp in the description, so the description and the floor records
    // carry the same number.
    description.stamp = b.version;
    if (!write_file(root + "descriptions/" + b.id() + ".rec",
                    indoor_description_record(description), error) ||
        !write_file(root + "buildings/" + b.id() + ".bin", floors, error)) {
      return false;
    }
    // Ids keep the order of the input within a block, and a building passed twice is listed twice.
    blocks[indoor_block_text(b.block)] += b.id() + "\n";
  }
  for (const auto& [block, ids] : blocks) {
    if (!write_file(root + "blocks/" + block + ".txt", to_bytes(ids), error)) return false;
  }
  return true;
}

std::vector<IndoorBuilding> demo_indoor_world(std::int64_t x, std::int64_t y) {
  constexpr int kLevel = 18;
  const auto building = [&](std::int64_t bx, std::int64_t by, const std::string& id,
                            std::uint32_t version, const std::vector<std::string>& floors) {
    IndoorBuilding b;
    // Needs a point inside the world, as the key is taken straight from the optional. For the demo
    // this covers the given point and the block to its right.
    b.block = *indoor_key_at(kLevel, bx, by);
    b.version = version;
    IndoorDescription& d = b.description;
    d.building_id = id;
    d.position = {static_cast<std::int32_t>(bx * 16), static_cast<std::int32_t>(by * 16)};
    // Three corners of a square 20 map units wide, as 320 / 16 = 20; the floor shapes below stay
    // inside it.
    d.footprint = {d.position,
                   {d.position.first + 320, d.position.second},
                   {d.position.first + 320, d.position.second + 320}};
    d.default_floor = floors.front();
    d.floor_names = floors;
    for (std::size_t i = 0; i < floors.size(); ++i) {
      IndoorFloor f;
      f.name = floors[i];
      // Every second floor is packed, so the building with F1 and F2 covers both storage forms.
      f.packed = i % 2 == 1;
      const double fx = static_cast<double>(bx), fy = static_cast<double>(by);
      f.features.area(7,
                      {{fx + 1, fy + 1}, {fx + 19, fy + 1}, {fx + 19, fy + 19}, {fx + 1, fy + 19}});
      f.features.line(4, {{fx + 2, fy + 10}, {fx + 18.5, fy + 10.25}});
      b.floors.push_back(std::move(f));
    }
    return b;
  };
  const TileKey first = *indoor_key_at(kLevel, x, y);
  const std::int64_t left = first.bound.left, bottom = first.bound.bottom;
  const std::int64_t side = first.bound.right - first.bound.left;
  // The first two share a block only while its side is more than 60 units; adding a full side
  // moves the third into the next block.
  return {
      building(left + 10, bottom + 10, "00000000000000001001", 3, {"F1", "F2"}),
      building(left + 60, bottom + 30, "00000000000000001002", 3, {"B1"}),
      building(left + side + 10, bottom + 10, "00000000000000001003", 2, {"F1"}),
  };
}

}  // namespace korva::datagen
