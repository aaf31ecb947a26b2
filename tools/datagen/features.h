// The feature builder: map features in world coordinates (what a converter
// of real vector data would emit) cut into vector tiles. Each tile's share
// of the features is clipped to the tile's bound and encoded either as a
// BlockUnitMessage (tile-local units in hundredths, sign-in-bit-0 deltas,
// point offsets, level masks, names inline or by name-set index) or as a
// binary tile. Road labels name a line feature and refer, in each tile, to
// the parts of that line the tile holds.
// Pure functions over plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/datagen/bytes.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/pb/messages.h"

namespace korva::datagen {

struct WorldPoint {
  double x = 0, y = 0;
  friend bool operator==(const WorldPoint&, const WorldPoint&) = default;
};

enum class FeatureKind { kPoint, kLine, kArea, kRoadLabel };

// Layer types (the engine's codes) the builder writes.
constexpr std::uint32_t kLayerPointLabels = 3;
constexpr std::uint32_t kLayerLines = 4;
constexpr std::uint32_t kLayerRoadLabels = 5;
constexpr std::uint32_t kLayerAreas = 7;
constexpr std::uint32_t kLayerExtrudedAreas = 8;
constexpr std::uint32_t kLayerBorderedAreas = 15;
constexpr std::uint32_t kLayerLinesAlt = 16;
constexpr std::uint32_t kLayerGuidePoints = 17;  // points with an angle
constexpr std::uint32_t kLayerRoadArrows = 18;   // like road labels: refer to road parts
constexpr std::uint32_t kLayerSingleTextureLines = 19;

// The three timing words of an object: shown only from `valid_from` to
// `valid_to` (seconds since 1970).
struct Timing {
  std::uint32_t time_word = 0, valid_from = 0, valid_to = 0;
};

struct Feature {
  FeatureKind kind = FeatureKind::kPoint;
  std::uint32_t layer_type =
      0;  // 0: the kind's usual layer (3 points, 4 lines, 7 areas, 5 road labels)
  std::uint32_t style_id = 0;
  int min_level = 3, max_level = 22;  // display levels at which it is shown
  std::string name;                   // UTF-8
  std::uint32_t rank = 0;
  std::vector<WorldPoint>
      points;                    // one for a point; a polyline; an area's outline (open or closed)
  std::size_t road = 0;          // road labels (and road arrows, layer 18): the line feature named
  std::uint64_t uid = 0;         // points
  std::uint8_t placement = 0;    // points: text position 0..7
  bool clickable = true;         // points: false writes the "not clickable" flag (blocks only)
  std::uint16_t height = 0;      // extruded areas
  std::uint32_t angle = 0;       // guide points (layer 17)
  std::optional<Timing> timing;  // block units only

  std::uint32_t layer() const;
};

class FeatureSet {
 public:
  std::size_t add(Feature f);
  std::size_t point(std::uint32_t style, WorldPoint at, std::string name, std::uint32_t rank = 0);
  std::size_t line(std::uint32_t style, std::vector<WorldPoint> points);
  std::size_t area(std::uint32_t style, std::vector<WorldPoint> outline);
  std::size_t road_label(std::uint32_t style, std::size_t road, std::string name,
                         std::uint32_t rank = 0);
  // Narrows the display levels of the last feature added.
  FeatureSet& levels(int min_level, int max_level);

  const std::vector<Feature>& features() const { return features_; }
  Feature& operator[](std::size_t i) { return features_.at(i); }
  // The smallest rectangle holding every feature point (empty without any).
  WorldRect bounds() const;

 private:
  std::vector<Feature> features_;
};

// Appends `more`'s features to `set`, their road labels renumbered to name
// the same lines in `set`.
void add_features(FeatureSet& set, const FeatureSet& more);

// Names by index: the name set an offline package stores beside its tiles.
class NameTable {
 public:
  std::uint32_t index(std::string_view name);  // adds a name not seen yet
  const std::vector<std::string>& names() const { return names_; }
  pb::AllNameMessage message() const;

 private:
  std::vector<std::string> names_;
};

struct LayerDepth {
  std::uint32_t draw_depth = 0;
  std::optional<std::uint32_t> border_depth;
};

struct BlockOptions {
  // When set, names are written as indexes into this table (shared by the
  // tiles of one package); otherwise as inline text.
  NameTable* names = nullptr;
  // Draw depths written per layer type; a layer without an entry has none.
  std::map<std::uint32_t, LayerDepth> depths;
};

// The vector tiles of `level`'s row that hold any part of a feature.
std::vector<TileKey> feature_tiles(const FeatureSet& features, int level);

// Level mask of a display-level range on a tile whose row starts at `base`:
// bit i stands for level base + 7 - i. 0 when no level of the range falls on
// the row.
std::uint8_t level_mask(int min_level, int max_level, int base_level);

// One sign-in-bit-0 delta as the point lists store it (not zigzag).
std::uint32_t encode_delta(std::int64_t d);

// The tile's features as a block. Layers come in ascending type order, sets
// in the order their style first appears, objects in feature order; a line
// cut into several parts by the tile gives one object per part.
pb::BlockUnitMessage block_unit(const FeatureSet& features, const TileKey& key,
                                const BlockOptions& options = {});

// The tile's features in the binary tile format (layer types 3, 4, 5, 7 and
// 8 only; features on other layers are left out). Road labels refer to the
// line records of their road in the same tile. Line and area points are in
// tile units divided by `subdivisions` (indoor floor tiles use sixteenths),
// point labels' absolute positions in map units divided by it.
Bytes binary_tile(const FeatureSet& features, const TileKey& key, int subdivisions = 1);

// Every non-empty tile of the features at each level, in level order: the
// key (its request and store texts differ per level even where levels share
// a row) and the tile's block.
struct EncodedTile {
  TileKey key;
  pb::BlockUnitMessage block;
};
std::vector<EncodedTile> encode_tiles(const FeatureSet& features, std::span<const int> levels,
                                      const BlockOptions& options = {});

// UTF-8 to UTF-16 little-endian bytes (invalid sequences become U+FFFD).
Bytes utf16le(std::string_view utf8);

}  // namespace korva::datagen
