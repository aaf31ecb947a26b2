// A styled block world for base-map renders (the grid layer's tests, its
// benchmark and the demo's map frames):
// a block of level-16 tiles (1024 map units a side) around the first demo
// city, each holding the same features at the same place within the tile,
// and one tile of the block that exists but is empty. The geometry is given
// here in tile units from each tile's left-bottom corner so that tests can
// say where every pixel should land without the engine's placement code.
// No test framework here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <optional>

#include "tools/datagen/features.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/resource_packs.h"
#include "tools/datagen/style_files.h"
#include "tools/datagen/world.h"

namespace korva::datagen::block_world {

namespace dg = korva::datagen;
using Preset = MapStylePreset;

constexpr std::int64_t kSide = 1024;  // map units of a tile of the level-16 row
// The block: columns kFirstColumn..kLastColumn and rows likewise, counted
// from the chosen tile (0, 0).
constexpr int kFirstColumn = -2, kLastColumn = 2, kFirstRow = -3, kLastRow = 3;
// The tile that exists but holds nothing.
constexpr int kEmptyColumn = 1, kEmptyRow = 0;

// Within every tile, in units from its left-bottom corner.
struct Box {
  int left, bottom, right, top;
};
constexpr Box kArea{100, 100, 400, 400};      // type 7, style Preset::kArea
constexpr Box kBordered{600, 100, 900, 350};  // type 15 with a border depth, Preset::kArea
constexpr int kPlainRoadY = 700;              // type 4, Preset::kLine, x 40..984
constexpr int kCasedRoadX = 500;              // type 4, Preset::kCasedLine, y 450..984
constexpr int kRoadFrom = 40, kRoadTo = 984, kCasedFrom = 450;

// The chosen tile's left-bottom corner: the first demo city's centre
// snapped down to a tile corner.
inline dg::WorldPoint Origin() {
  const dg::WorldSpec demo = dg::demo_world();
  auto snap = [](std::int64_t v) { return v - (((v % kSide) + kSide) % kSide); };
  return {static_cast<double>(snap(demo.cities[0].directory.x)),
          static_cast<double>(snap(demo.cities[0].directory.y))};
}

// The left-bottom corner of the block's tile (column, row).
inline dg::WorldPoint TileCorner(int column, int row) {
  const dg::WorldPoint o = Origin();
  return {o.x + static_cast<double>(column * kSide), o.y + static_cast<double>(row * kSide)};
}

// The demo world's cities and directory with the block's features instead of
// the demo features, cut at levels 16 and 19, and the empty tile.
inline dg::WorldSpec World() {
  dg::WorldSpec world = dg::demo_world();
  world.features = dg::FeatureSet();
  world.tile_levels = {16, 19};
  world.depths[dg::kLayerAreas] = {10, std::nullopt};
  world.depths[dg::kLayerBorderedAreas] = {11, 12};
  world.depths[dg::kLayerLines] = {20, std::nullopt};
  for (int c = kFirstColumn; c <= kLastColumn; ++c) {
    for (int r = kFirstRow; r <= kLastRow; ++r) {
      if (c == kEmptyColumn && r == kEmptyRow) continue;
      const dg::WorldPoint o = TileCorner(c, r);
      auto at = [&o](int x, int y) { return dg::WorldPoint{o.x + x, o.y + y}; };
      auto box = [&at](const Box& b) {
        return std::vector<dg::WorldPoint>{at(b.left, b.bottom), at(b.right, b.bottom),
                                           at(b.right, b.top), at(b.left, b.top)};
      };
      world.features.area(Preset::kArea, box(kArea));
      dg::Feature bordered;
      bordered.kind = dg::FeatureKind::kArea;
      bordered.layer_type = dg::kLayerBorderedAreas;
      bordered.style_id = Preset::kArea;
      bordered.points = box(kBordered);
      world.features.add(bordered);
      world.features.line(Preset::kLine, {at(kRoadFrom, kPlainRoadY), at(kRoadTo, kPlainRoadY)});
      world.features.line(Preset::kCasedLine,
                          {at(kCasedRoadX, kCasedFrom), at(kCasedRoadX, kRoadTo)});
    }
  }
  for (const int level : world.tile_levels) {
    const dg::WorldPoint o = TileCorner(kEmptyColumn, kEmptyRow);
    const auto key = dg::vector_key_at(level, static_cast<std::int64_t>(o.x) + 1,
                                       static_cast<std::int64_t>(o.y) + 1);
    if (key) world.tiles.push_back({dg::GetMapRID(*key), std::nullopt});
  }
  return world;
}

// The datagen "map.sty" preset and the shared-image pack as theme 1 under
// `stylePath`; false with `error` set.
inline bool WriteStyle(const std::string& stylePath, std::string* error) {
  return dg::write_theme(
      stylePath, 1,
      {{"map.sty", dg::style_file(dg::map_style_preset())}, {"map.rs", dg::map_style_pack()}},
      error);
}

}  // namespace korva::datagen::block_world
