// The world grids of the map data kinds and the tile keys cut from them:
// the nested-block grid of vector tiles and the regular grids of satellite,
// heat-map and custom tiles, each with its level table, plus the key texts
// the engine sends to the services and uses as store keys. Written from the
// formats, independently of the engine's own tables, so tests can compare
// the two. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korva::datagen {

// The world square, on both axes.
constexpr std::int64_t kWorldMin = -33554432;  // -2^25
constexpr std::int64_t kWorldMax = 33554432;
constexpr std::int64_t kWorldSide = 67108864;

// A rectangle in world units with y growing upwards (top is the larger y).
struct WorldRect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;

  bool empty() const { return right <= left || top <= bottom; }
  bool overlaps(const WorldRect& o) const {
    return !empty() && !o.empty() && left < o.right && o.left < right && bottom < o.top &&
           o.bottom < top;
  }
  bool contains(std::int64_t x, std::int64_t y) const {
    return x >= left && x < right && y >= bottom && y < top;
  }
  friend bool operator==(const WorldRect&, const WorldRect&) = default;
};

constexpr WorldRect kWorld{kWorldMin, kWorldMax, kWorldMax, kWorldMin};

// Data kinds as keys carry them.
constexpr std::uint32_t kKindVector = 1;
constexpr std::uint32_t kKindTraffic = 16;
constexpr std::uint32_t kKindSatellite = 256;
constexpr std::uint32_t kKindCustomTile = 0x1000010;
constexpr std::uint32_t kKindHeatMap = 0x1000001;

// A tile key with the fields the texts and the grids use. Levels are bytes
// as the engine keeps them; the texts print them as signed 8-bit numbers.
struct TileKey {
  std::uint32_t version = 0;
  std::uint32_t aux1 = 0, aux2 = 0, aux3 = 0;
  std::uint32_t kind = 0;
  std::uint8_t sub_kind = 0;
  std::uint8_t level_index = 255;
  std::uint8_t base_level = 0;
  std::uint8_t data_level = 0;
  std::uint8_t level = 0;
  std::uint8_t request_level = 255;
  std::uint32_t block1 = 0, block2 = 0, block3 = 0, block4 = 0;
  std::int32_t column = 0, row = 0;
  WorldRect bound;
  std::string street_id;
  std::string building_id;
  std::string floor_id;
};

// ---- Vector tiles: nested blocks -------------------------------------------------
struct VectorRow {
  int first_level, last_level, data_level;
  std::array<int, 4> columns, rows;  // divisions of the four nested subdivisions
};
extern const std::array<VectorRow, 8> kVectorRows;

// Row of the table holding `level`; none outside 3..22.
std::optional<int> vector_row_for_level(int level);
// Tile width and height of a row (W4, H4).
std::int64_t vector_tile_side(int row);
// Tile-local unit of a data level: 2^(18 - data level) world units.
double tile_local_unit(int data_level);

// Packs the four expansion counts of a key query into one word.
std::uint32_t pack_side(std::uint8_t west, std::uint8_t north, std::uint8_t east,
                        std::uint8_t south);

struct VectorQuery {
  int level = 0;
  WorldRect rect;
  int row_offset = 0;  // coarser rows: 1, 2, ...
  bool first_level_flag = false;
  std::uint32_t sides = 0;  // pack_side()
};
// The keys covering a rectangle, bottom row first, at most 500. Empty when
// the level has no row, the rectangle is empty or misses the world.
std::vector<TileKey> vector_keys(const VectorQuery& query);
// The one vector tile of `level`'s row that holds the world point.
std::optional<TileKey> vector_key_at(int level, std::int64_t x, std::int64_t y);

// ---- Regular grids (satellite, heat map, custom tiles) -----------------------------
struct GridRow {
  int first_level, last_level, data_level;
  std::int64_t width, height;
};
extern const std::array<GridRow, 17> kSatelliteRows;
extern const std::array<GridRow, 15> kHeatMapRows;
extern const std::array<GridRow, 20> kCustomRows;

enum class GridKind { kSatellite, kHeatMap, kCustomTile };
std::span<const GridRow> grid_rows(GridKind kind);

// The keys of a regular grid over a rectangle (row offset as for vector
// keys), with each kind's rule for the 500-key limit.
std::vector<TileKey> grid_keys(GridKind kind, int level, const WorldRect& rect, int row_offset = 0);
// The regular-grid tile of `level` holding the world point.
std::optional<TileKey> grid_key_at(GridKind kind, int level, std::int64_t x, std::int64_t y);

// ---- Key texts --------------------------------------------------------------------
std::string GetMapRID(const TileKey& key);
std::string GetMapCID(const TileKey& key);
std::string GetBarRID(const TileKey& key);
std::string GetIDMRID(const TileKey& key);
std::string GetIDMCID(const TileKey& key);
std::string GetIDRBlockUnitKey(const TileKey& key);
std::string GetIDRRID(const TileKey& key);
std::string GetIDRCID(const TileKey& key);
std::string GetIDRDesRID(const TileKey& key);
std::string GetITSRID(const TileKey& key);
std::string GetITSCID(const TileKey& key);
std::string GetDOMRID(const TileKey& key);
std::string GetDOMCID(const TileKey& key);
std::string GetSSGRID(const TileKey& key);
std::string GetSSGCID(const TileKey& key);
std::string GetHeatMapID(const TileKey& key, int n);
std::string GetMistMapID(const TileKey& key, int n);
std::string GetSSDMID(const TileKey& key);
std::string GetSSDRID(const TileKey& key);
std::string GetSSDCID(const TileKey& key);
std::string GetVer(const TileKey& key);
// Store key of a custom tile.
std::string custom_tile_store_key(const TileKey& key);

}  // namespace korva::datagen
