// The tile draw object's theme, layer and dense tile, shared by its tests
// and its benchmark: style ids and colours of a datagen style file and
// resource pack, a real layer whose group counts can be read back, and a
// tile of hundreds of areas, buildings and roads. No test framework here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/model/CQVDBEntiy.h"
#include "engine/model/tests/geo_test_support.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/tests/test_layer.h"
#include "tools/datagen/features.h"
#include "tools/datagen/images.h"
#include "tools/datagen/service_replies.h"
#include "tools/datagen/style_files.h"

namespace _korva_framework::grid_test {

namespace dg = korva::datagen;

// A real layer whose groups the tests read back.
class GridTestLayer : public render_test::TestLayer {
 public:
  // name -> count of one group, as a map for whole comparisons.
  std::map<std::string, int> Counts(ResourceGroup group) const {
    std::map<std::string, int> out;
    for (const auto& [name, count] : GroupCounts(group)) {
      std::string text;
      for (int i = 0; i < name.GetLength(); ++i) text += static_cast<char>(name[i] & 0xFF);
      out[text] = count;
    }
    return out;
  }
  int ImageCount(const std::string& name) const {
    const auto counts = Counts(ResourceGroup::kImages);
    const auto it = counts.find(name);
    return it == counts.end() ? -1 : it->second;
  }
};

// Style ids (cell keys) of the test theme. Record ids are the style id + 1000.
namespace ids {
constexpr unsigned kArea = 10;             // fill, border width 2
constexpr unsigned kAreaNoBorder = 11;     // fill only
constexpr unsigned kAreaBorder1 = 12;      // border width 1
constexpr unsigned kAreaBorder3 = 13;      // border width 3
constexpr unsigned kAreaTextured = 14;     // border width 4 textured "arrow16x32.png"
constexpr unsigned kAreaLostTexture = 15;  // border width 4, texture not in the pack
constexpr unsigned kThin = 20;             // line width 1
constexpr unsigned kPlain = 21;            // plain line width 2, first cap 0
constexpr unsigned kCased = 22;            // cased: line 4, cased 6
constexpr unsigned kArrowed = 23;          // plain line 4 with a 16 x 32 arrow
constexpr unsigned kMissingBody = 24;      // textured body whose image is missing
constexpr unsigned kTextured = 25;         // textured body "road.png" (16 x 16)
constexpr unsigned kZeroWidth = 26;        // line width 0
constexpr unsigned kWideExtra = 27;        // plain line width 2, 6 pixels added to own widths
constexpr unsigned kArrowNoBody = 28;      // textured body whose image is missing, 16 x 32 arrow
constexpr unsigned kGreenBody = 29;        // textured body "arrow16x32.png", line width 4
constexpr unsigned kHouse = 30;            // min height 10, scale 100 %
constexpr unsigned kHouseScale0 = 31;      // scale 0 %, min height 0
constexpr unsigned kHouseScale2 = 32;      // scale 200 %, outline width 3
constexpr unsigned kEndIcon = 33;          // line width 1 with a "guide20x30.png" end icon
constexpr unsigned kBackground = 10704;
constexpr unsigned kBackground2 = 10705;
constexpr unsigned kIcon = 40;
constexpr unsigned kIcon2 = 41;
constexpr unsigned kGuide = 42;  // a 20 x 30 icon
constexpr unsigned kLabelFont = 50;
constexpr unsigned kDistanceFont = 51;
}  // namespace ids

namespace colours {
constexpr std::uint32_t kFill = 0xFF0000FF;    // red
constexpr std::uint32_t kBorder = 0xFFFF0000;  // blue
constexpr std::uint32_t kLine = 0xFF00FF00;    // green
constexpr std::uint32_t kCasing = 0xFF404040;
constexpr std::uint32_t kArrow = 0x8000FFFF;
constexpr std::uint32_t kWall = 0xFF8080C0;
constexpr std::uint32_t kRoof = 0xFF60A0E0;
constexpr std::uint32_t kOutline = 0xFF202020;
}  // namespace colours

inline dg::StyleFile GridTheme() {
  using namespace ids;
  dg::StyleFile map;
  auto cell = [&](unsigned id) { map.cells_on_levels(1, 20, id, {id + 1000}); };
  auto area = [&](unsigned id, int border, const char* texture = "") {
    dg::StylePolygon p;
    p.id = static_cast<std::int32_t>(id + 1000);
    p.fill_colour = colours::kFill;
    p.border_colour = colours::kBorder;
    p.border_width = border;
    p.texture = texture;
    map.polygons.push_back(p);
    cell(id);
  };
  area(kArea, 2);
  area(kAreaNoBorder, 0);
  area(kAreaBorder1, 1);
  area(kAreaBorder3, 3);
  area(kAreaTextured, 4, "arrow16x32");
  area(kAreaLostTexture, 4, "missing");
  auto line = [&](unsigned id, int width) -> dg::StyleLine& {
    dg::StyleLine l;
    l.id = static_cast<std::int32_t>(id + 1000);
    l.line_colour = colours::kLine;
    l.casing_colour = colours::kCasing;
    l.line_width = width;
    l.first_cap = 0;
    l.second_cap = 1;
    map.lines.push_back(l);
    cell(id);
    return map.lines.back();
  };
  line(kThin, 1);
  line(kPlain, 2).plain = 1;
  dg::StyleLine& cased = line(kCased, 4);
  cased.cased = 1;
  cased.cased_width = 6;
  line(kArrowed, 4).plain = 1;
  line(kMissingBody, 4).body_texture = "missing";
  line(kTextured, 4).body_texture = "road";
  line(kZeroWidth, 0);
  dg::StyleLine& wide = line(kWideExtra, 2);
  wide.plain = 1;
  wide.extra_width = 6;
  line(kArrowNoBody, 4).body_texture = "missing";
  line(kGreenBody, 4).body_texture = "arrow16x32";
  // The arrowed lines' cells also name their arrow records.
  for (unsigned id : {kArrowed, kArrowNoBody}) {
    dg::StyleArrow arrow;
    arrow.id = static_cast<std::int32_t>(id + 2000);
    arrow.colour = colours::kArrow;
    arrow.image = "arrow16x32";
    map.arrows.push_back(arrow);
    for (auto& level : map.levels) {
      for (auto& c : level) {
        if (c.key == id) c.draw_ids.push_back(id + 2000);
      }
    }
  }
  // The end-icon line's cell also names its point record.
  line(kEndIcon, 1).end_icon = 1;
  dg::StylePoint endIcon;
  endIcon.id = static_cast<std::int32_t>(kEndIcon + 2000);
  endIcon.image = "guide20x30";
  map.points.push_back(endIcon);
  for (auto& level : map.levels) {
    for (auto& c : level) {
      if (c.key == kEndIcon) c.draw_ids.push_back(kEndIcon + 2000);
    }
  }
  auto house = [&](unsigned id, std::uint32_t minHeight, std::uint32_t scale,
                   std::uint32_t outline) {
    dg::StyleBuilding b;
    b.id = static_cast<std::int32_t>(id + 1000);
    b.min_height = minHeight;
    b.height_scale = scale;
    b.outline_width = outline;
    b.outline_colour = colours::kOutline;
    b.roof_colour = colours::kRoof;
    b.wall_colour = colours::kWall;
    map.buildings.push_back(b);
    cell(id);
  };
  house(kHouse, 10, 100, 1);
  house(kHouseScale0, 0, 0, 1);
  house(kHouseScale2, 0, 200, 3);
  auto icon = [&](unsigned id, const char* image) {
    dg::StylePoint p;
    p.id = static_cast<std::int32_t>(id + 1000);
    p.image = image;
    map.points.push_back(p);
    cell(id);
  };
  icon(kBackground, "roadhat");
  icon(kBackground2, "roadhalohat");
  icon(kIcon, "roadhat");
  icon(kIcon2, "nothing");  // not in the pack: never registered
  icon(kGuide, "guide20x30");
  auto font = [&](unsigned id, int size) {
    dg::StyleText t;
    t.id = static_cast<std::int32_t>(id + 1000);
    t.text_colour = 0xFF000000;
    t.size = size;
    map.texts.push_back(t);
    cell(id);
  };
  font(kLabelFont, 12);
  font(kDistanceFont, 14);
  return map;
}

// The pack: the preset's images, a 16 x 32 arrow, a 20 x 30 guide icon and
// the day sky.
inline dg::Bytes GridPack() {
  std::vector<dg::ResourceEntry> entries;
  entries.push_back({"roadhat.png", dg::encode_png(dg::solid_image(16, 16, 0, 255, 255))});
  entries.push_back({"roadhalohat.png", dg::encode_png(dg::solid_image(16, 16, 64, 64, 64))});
  entries.push_back({"road.png", dg::encode_png(dg::solid_image(16, 16, 255, 255, 255))});
  entries.push_back({"arrow16x32.png", dg::encode_png(dg::solid_image(16, 32, 0, 255, 0))});
  entries.push_back({"guide20x30.png", dg::encode_png(dg::solid_image(20, 30, 255, 0, 255))});
  entries.push_back({"daysky.png", dg::encode_png(dg::solid_image(8, 64, 120, 180, 240))});
  return dg::resource_pack(entries, {1, 1, false, true});
}

// A level-18 tile filled with a grid of `cells` x `cells` blocks: each an
// area, a building of height 30 and a short road, with long roads of five
// styles along every block row and column.
struct DenseTile {
  explicit DenseTile(int cells) {
    key = *dg::vector_key_at(18, 12'000'000, 4'000'000);
    const double l = static_cast<double>(key.bound.left);
    const double b = static_cast<double>(key.bound.bottom);
    const double side = static_cast<double>(key.bound.right - key.bound.left);
    const double cell = side / cells;
    const unsigned roads[] = {ids::kCased, ids::kArrowed, ids::kPlain, ids::kThin, ids::kTextured};
    for (int i = 0; i < cells; ++i) {
      for (int j = 0; j < cells; ++j) {
        const double x = l + i * cell, y = b + j * cell;
        features.area(ids::kArea, {{x + cell * 0.1, y + cell * 0.1},
                                   {x + cell * 0.45, y + cell * 0.1},
                                   {x + cell * 0.45, y + cell * 0.45},
                                   {x + cell * 0.1, y + cell * 0.45}});
        dg::Feature house;
        house.kind = dg::FeatureKind::kArea;
        house.layer_type = dg::kLayerExtrudedAreas;
        house.style_id = ids::kHouse;
        house.height = 30;
        house.points = {{x + cell * 0.55, y + cell * 0.55},
                        {x + cell * 0.9, y + cell * 0.55},
                        {x + cell * 0.9, y + cell * 0.8},
                        {x + cell * 0.7, y + cell * 0.9},
                        {x + cell * 0.55, y + cell * 0.9}};
        features.add(house);
        features.line(roads[(i + j) % 5], {{x + cell * 0.05, y + cell * 0.5},
                                           {x + cell * 0.3, y + cell * 0.52},
                                           {x + cell * 0.5, y + cell * 0.7}});
      }
      const double at = l + (i + 0.5) * cell;
      features.line(roads[i % 5], {{at, b}, {at + cell * 0.1, b + side * 0.5}, {at, b + side}});
      const double row = b + (i + 0.5) * cell;
      features.line(roads[(i + 1) % 5], {{l, row}, {l + side, row}});
    }
    bytes = dg::binary_tile(features, key);
  }
  // The tile as the engine decodes it; false when it does not read.
  bool Decode(_korva_vi::CQVDBEntiy& entity) const {
    entity.SetID(model_test::KeyOf(key));
    return entity.Read(model_test::Chars(bytes), model_test::Size(bytes), 1000) ==
           model_test::Size(bytes);
  }
  dg::TileKey key;
  dg::FeatureSet features;
  dg::Bytes bytes;
};

}  // namespace _korva_framework::grid_test
