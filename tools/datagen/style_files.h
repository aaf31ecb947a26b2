// Vector style files (".sty", one SceneMessage) written from plain records, and
// theme directories laid out as the style engine reads them:
//
//   <stylerespath>mode_N/<F>.sty     style file of a scene
//   <stylerespath>mode_N/<P>.rs      its resource pack (and <P>diff.rs)
//
// Every field of every style message has a member named after its role where
// it has one and after its tag where it has none. Fields whose absence means
// something to a reader (the point's nine-grid and icon scale; the head and
// body themselves) are optional; every other field is always written, so a
// record with distinct values shows where each field lands. Pure functions
// (write_theme touches only the files it names); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

// NineGG: the stretch region of an adaptable icon.
struct StyleNineGrid {
  std::uint32_t left = 0;    // field 1
  std::uint32_t right = 0;   // field 2
  std::uint32_t top = 0;     // field 3
  std::uint32_t bottom = 0;  // field 4
};

// PointStyle.
struct StylePoint {
  std::int32_t id = 0;
  std::int32_t field2 = 0;
  std::uint32_t flags = 0;  // field 3: bit 0 adapt (read only with a nine-grid)
  std::string image;        // field 4
  std::int32_t format = 0;  // field 5: 0 ".png", 1 ".gif", else no suffix
  std::optional<StyleNineGrid> nine_grid;
  std::uint32_t padding = 0;           // field 7
  std::optional<std::uint32_t> scale;  // field 8, percent
};

// PointTextStyle.
struct StyleText {
  std::int32_t id = 0;
  std::uint32_t text_colour = 0;  // field 2
  std::uint32_t halo_colour = 0;  // field 3
  std::uint32_t back_colour = 0;  // field 4
  std::int32_t size = 0;          // field 5
  std::int32_t halo_width = 0;    // field 6
  std::int32_t font_flags = 0;    // field 7
  std::int32_t field8 = 0;
  std::uint32_t padding = 0;  // field 9
};

// ArrowStyle.
struct StyleArrow {
  std::int32_t id = 0;
  std::uint32_t colour = 0;  // field 2
  std::int32_t format = 0;   // field 3
  std::string image;         // field 4
};

// LineStyle.
struct StyleLine {
  std::int32_t id = 0;
  std::uint32_t casing_colour = 0;  // field 2
  std::uint32_t line_colour = 0;    // field 3
  std::int32_t cased_width = 0;     // field 4
  std::int32_t line_width = 0;      // field 5
  std::int32_t second_cap = 0;      // field 6
  std::int32_t first_cap = 0;       // field 7
  std::int32_t cased = 0;           // field 8
  std::int32_t field9 = 0;
  std::int32_t field10 = 0;
  std::int32_t field11 = 0;
  std::int32_t plain = 0;          // field 12
  std::string second_texture;      // field 13
  std::string body_texture;        // field 14
  std::int32_t second_format = 0;  // field 15
  std::int32_t body_format = 0;    // field 16
  std::int32_t field17 = 0;
  std::int32_t end_icon = 0;       // field 18
  std::int32_t whole_repeats = 0;  // field 19
  std::int32_t extra_width = 0;    // field 20
};

// PolygonStyle.
struct StylePolygon {
  std::int32_t id = 0;
  std::uint32_t fill_colour = 0;    // field 2
  std::uint32_t border_colour = 0;  // field 3
  std::int32_t border_width = 0;    // field 4
  std::string texture;              // field 5
  std::int32_t format = 0;          // field 6
};

// Polygon3dStyle.
struct StyleBuilding {
  std::int32_t id = 0;
  std::uint32_t min_height = 0;    // field 2
  std::uint32_t height_scale = 0;  // field 3, percent
  std::int32_t field4 = 0;
  std::uint32_t outline_width = 0;   // field 5
  std::uint32_t outline_colour = 0;  // field 6
  std::uint32_t roof_colour = 0;     // field 7
  std::uint32_t wall_colour = 0;     // field 8
};

// CellMessage: the draw ids (record ids) of one style id at one level.
struct StyleCell {
  std::uint32_t key = 0;
  std::vector<std::uint32_t> draw_ids;
};

struct StyleFile {
  bool has_head = true;
  std::uint32_t version = 1;
  std::optional<std::uint32_t> field2;
  std::uint32_t background = 0;  // colour word, red in the low byte
  // levels[i] holds the cells of display level i + 1.
  std::vector<std::vector<StyleCell>> levels;
  bool has_body = true;
  std::vector<StylePoint> points;
  std::vector<StyleText> texts;
  std::vector<StyleArrow> arrows;
  std::vector<StyleLine> lines;
  std::vector<StylePolygon> polygons;
  std::vector<StyleBuilding> buildings;

  // Adds the cell {key, draw_ids} to every level from `first` to `last`
  // (display levels, 1-based), growing the level list to `last`.
  StyleFile& cells_on_levels(unsigned first, unsigned last, std::uint32_t key,
                             std::vector<std::uint32_t> draw_ids);
};

// The SceneMessage bytes of a style file.
Bytes style_file(const StyleFile& file);

// Style ids (cell keys) and record ids of the "map.sty" preset, with the
// pack images it names (from map_style_pack()).
struct MapStylePreset {
  static constexpr std::uint32_t kBackground = 0xFFF0E0D0;
  static constexpr std::uint32_t kArea = 10;  // polygon with a border
  static constexpr std::uint32_t kAreaRecord = 110;
  static constexpr std::uint32_t kAreaFill = 0xFF80C0A0;
  static constexpr std::uint32_t kAreaBorder = 0xFF206040;
  static constexpr std::uint32_t kLine = 20;  // plain line
  static constexpr std::uint32_t kLineRecord = 120;
  static constexpr std::uint32_t kLineColour = 0xFF3050FF;
  static constexpr std::uint32_t kCasedLine = 21;  // cased line, road textures
  static constexpr std::uint32_t kCasedLineRecord = 121;
  static constexpr std::uint32_t kCasedLineColour = 0xFF00FFFF;
  static constexpr std::uint32_t kCasing = 0xFF808080;
  static constexpr std::uint32_t kArrow = 30;  // "arrow_green.png"
  static constexpr std::uint32_t kArrowRecord = 130;
  static constexpr std::uint32_t kPoint = 40;  // icon "roadhat.png" and its text
  static constexpr std::uint32_t kPointRecord = 140;
  static constexpr std::uint32_t kTextRecord = 150;
  static constexpr std::uint32_t kTextColour = 0xFF202020;
  static constexpr std::uint32_t kHaloColour = 0xFFFFFFFF;
};

// The smallest styled render's "map.sty": the background, levels 1 to 22,
// each holding every style of MapStylePreset.
StyleFile map_style_preset();

// The SDK bundle's "map.sty": the preset above and a town's styles, so a
// dataset drawn with it can look like a small city (water, parks, houses,
// three classes of road with their names, places). Colours are words with
// red in the low byte. Every style id is on levels 1 to 22.
struct TownStylePreset {
  static constexpr std::uint32_t kWater = 11;
  static constexpr std::uint32_t kPark = 12;
  static constexpr std::uint32_t kBuilding = 13;
  static constexpr std::uint32_t kMainRoad = 22;
  static constexpr std::uint32_t kSecondaryRoad = 23;
  static constexpr std::uint32_t kLane = 24;
  static constexpr std::uint32_t kRiver = 25;
  static constexpr std::uint32_t kRoadName = 71;
  static constexpr std::uint32_t kPlace = MapStylePreset::kPoint;  // icon "place.png"
  static constexpr std::uint32_t kWaterRecord = 211;
  static constexpr std::uint32_t kParkRecord = 212;
  static constexpr std::uint32_t kBuildingRecord = 213;
  static constexpr std::uint32_t kMainRoadRecord = 222;
  static constexpr std::uint32_t kSecondaryRoadRecord = 223;
  static constexpr std::uint32_t kLaneRecord = 224;
  static constexpr std::uint32_t kRiverRecord = 225;
  static constexpr std::uint32_t kRoadNameRecord = 271;
  static constexpr std::uint32_t kWaterFill = 0xFFE0B070;     // blue, deeper than the background
  static constexpr std::uint32_t kParkFill = 0xFF9CD8B0;      // green
  static constexpr std::uint32_t kBuildingFill = 0xFFC8CCD0;  // grey
  static constexpr std::uint32_t kBuildingBorder = 0xFFA0A4A8;
  static constexpr std::uint32_t kMainRoadColour = 0xFF50C8FF;  // orange-yellow
  static constexpr std::uint32_t kRoadColour = 0xFFFFFFFF;      // white
  static constexpr std::uint32_t kRiverColour = 0xFFE0B070;
};
StyleFile town_style_preset();

// Style ids (cell keys) and record ids of the label preset: point labels
// with and without icon or text, an adapt icon stretched around its text,
// road names and road shields. Every style id is on levels 1 to 22. The
// images are those of label_style_pack() (resource_packs.h).
struct LabelStylePreset {
  static constexpr std::uint32_t kPoi = 60;          // icon "poi.png" and text size 20
  static constexpr std::uint32_t kTextOnly = 61;     // text size 20
  static constexpr std::uint32_t kIconOnly = 62;     // icon "poi.png"
  static constexpr std::uint32_t kAdapt = 63;        // adapt icon "bubble.png", text size 20
  static constexpr std::uint32_t kRoad = 70;         // road name, text size 16
  static constexpr std::uint32_t kShield = 71;       // icon "shield.png", text size 12
  static constexpr std::uint32_t kAdaptShield = 72;  // adapt icon "bubble.png", text size 12
  static constexpr std::uint32_t kZeroFont = 73;     // text size 0
  static constexpr std::uint32_t kPoiIconRecord = 160;
  static constexpr std::uint32_t kBubbleRecord = 161;
  static constexpr std::uint32_t kShieldRecord = 162;
  static constexpr std::uint32_t kPoiTextRecord = 170;
  static constexpr std::uint32_t kRoadTextRecord = 171;
  static constexpr std::uint32_t kShieldTextRecord = 172;
  static constexpr std::uint32_t kZeroTextRecord = 173;
  static constexpr std::uint32_t kIconPadding = 4;
  static constexpr std::uint32_t kTextColour = 0xFF101010;
  static constexpr std::uint32_t kHaloColour = 0xFFFFFFFF;
  // The stretch region of "bubble.png" (40 x 30 pixels).
  static constexpr StyleNineGrid kBubbleGrid{10, 30, 8, 22};
};

// The label preset's "map.sty".
StyleFile label_style_preset();

// Writes each (file name, bytes) pair into "<style_path>mode_<mode>/",
// creating the folder. `style_path` ends with a slash, as the engine's
// style resource path does. False (with `error`) when a file cannot be written.
bool write_theme(const std::string& style_path, int mode,
                 const std::vector<std::pair<std::string, Bytes>>& files, std::string* error);

}  // namespace korva::datagen
