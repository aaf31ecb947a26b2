/*
 * Turns plain style records into the bytes of one scene message and fills in ready-made styles. A
 * preset builds a StyleFile in two halves: cells, which map a style id to record ids on a range of
 * levels, and the records those ids name. style_file then copies each record into its message and
 * encodes the whole. Nothing checks that a cell's record ids have matching records, so the two
 * halves must be changed together.
 */
#include "tools/datagen/style_files.h"

#include <filesystem>

#include "tools/datagen/pb/messages.h"

namespace korva::datagen {

StyleFile& StyleFile::cells_on_levels(unsigned first, unsigned last, std::uint32_t key,
                                      std::vector<std::uint32_t> draw_ids) {
  // The list never shrinks, so cells already added for higher levels survive. With last = 22 an
  // empty list becomes 22 empty levels, including those below first.
  if (levels.size() < last) levels.resize(last);
  // Levels count from 1 and the list from 0, so a first of 0 is raised to 1; otherwise level - 1
  // would wrap round. When first is greater than last, no cell is added.
  for (unsigned level = first < 1 ? 1 : first; level <= last; ++level) {
    levels[level - 1].push_back({key, draw_ids});
  }
  return *this;
}

namespace {

pb::PointStyle point_message(const StylePoint& p) {
  pb::PointStyle m;
  m.set(1, p.id).set(2, p.field2).set(3, p.flags).text4(p.image).set(5, p.format);
  // Left out when unset, because a reader treats a missing nine-grid differently from one full of
  // zeros; the same goes for the scale below.
  if (p.nine_grid) {
    const StyleNineGrid& g = *p.nine_grid;
    m.nine_grid(pb::NineGG().set(1, g.left).set(2, g.right).set(3, g.top).set(4, g.bottom));
  }
  m.set(7, p.padding);
  if (p.scale) m.set(8, *p.scale);
  return m;
}

pb::PointTextStyle text_message(const StyleText& t) {
  pb::PointTextStyle m;
  m.set(1, t.id)
      .set(2, t.text_colour)
      .set(3, t.halo_colour)
      .set(4, t.back_colour)
      .set(5, t.size)
      .set(6, t.halo_width)
      .set(7, t.font_flags)
      .set(8, t.field8)
      .set(9, t.padding);
  return m;
}

pb::ArrowStyle arrow_message(const StyleArrow& a) {
  pb::ArrowStyle m;
  m.set(1, a.id).set(2, a.colour).set(3, a.format).text4(a.image);
  return m;
}

pb::LineStyle line_message(const StyleLine& l) {
  pb::LineStyle m;
  // Tag 6 is the second cap and 7 the first, 13 the second texture and 14 the body's. The members
  // of each pair have the same type, so the compiler would accept a swap.
  m.set(1, l.id)
      .set(2, l.casing_colour)
      .set(3, l.line_colour)
      .set(4, l.cased_width)
      .set(5, l.line_width)
      .set(6, l.second_cap)
      .set(7, l.first_cap)
      .set(8, l.cased)
      .set(9, l.field9)
      .set(10, l.field10)
      .set(11, l.field11)
      .set(12, l.plain)
      .text13(l.second_texture)
      .text14(l.body_texture)
      .set(15, l.second_format)
      .set(16, l.body_format)
      .set(17, l.field17)
      .set(18, l.end_icon)
      .set(19, l.whole_repeats)
      .set(20, l.extra_width);
  return m;
}

pb::PolygonStyle polygon_message(const StylePolygon& p) {
  pb::PolygonStyle m;
  m.set(1, p.id)
      .set(2, p.fill_colour)
      .set(3, p.border_colour)
      .set(4, p.border_width)
      .text5(p.texture)
      .set(6, p.format);
  return m;
}

pb::Polygon3dStyle building_message(const StyleBuilding& b) {
  pb::Polygon3dStyle m;
  m.set(1, b.id)
      .set(2, b.min_height)
      .set(3, b.height_scale)
      .set(4, b.field4)
      .set(5, b.outline_width)
      .set(6, b.outline_colour)
      .set(7, b.roof_colour)
      .set(8, b.wall_colour);
  return m;
}

}  // namespace

Bytes style_file(const StyleFile& file) {
  pb::SceneMessage scene;
  if (file.has_head) {
    pb::HeadMessage head;
    head.version(file.version);
    if (file.field2) head.set(2, *file.field2);
    head.background(file.background);
    scene.head(head);
  }
  // A level message gets no number, only cells, so its place in the sequence is what tells its
  // level. An empty level is therefore written too; skipping it would move later levels down by
  // one.
  for (const auto& cells : file.levels) {
    pb::LevelMessage level;
    for (const StyleCell& cell : cells) {
      level.cell(pb::CellMessage().set(1, cell.key).draw_ids(cell.draw_ids));
    }
    scene.level(level);
  }
  if (file.has_body) {
    pb::BodyMessage body;
    for (const auto& p : file.points) body.point_style(point_message(p));
    for (const auto& t : file.texts) body.point_text_style(text_message(t));
    for (const auto& a : file.arrows) body.arrow_style(arrow_message(a));
    for (const auto& l : file.lines) body.line_style(line_message(l));
    for (const auto& p : file.polygons) body.polygon_style(polygon_message(p));
    for (const auto& b : file.buildings) body.polygon3d_style(building_message(b));
    scene.body(body);
  }
  return scene.encode();
}

StyleFile map_style_preset() {
  using P = MapStylePreset;
  StyleFile file;
  file.background = P::kBackground;
  // A cell may name several records: the point's key leads to both an icon and a text record.
  file.cells_on_levels(1, 22, P::kArea, {P::kAreaRecord})
      .cells_on_levels(1, 22, P::kLine, {P::kLineRecord})
      .cells_on_levels(1, 22, P::kCasedLine, {P::kCasedLineRecord})
      .cells_on_levels(1, 22, P::kArrow, {P::kArrowRecord})
      .cells_on_levels(1, 22, P::kPoint, {P::kPointRecord, P::kTextRecord});
  StylePolygon area;
  area.id = P::kAreaRecord;
  area.fill_colour = P::kAreaFill;
  area.border_colour = P::kAreaBorder;
  area.border_width = 2;
  file.polygons.push_back(area);
  StyleLine plain;
  plain.id = P::kLineRecord;
  plain.line_colour = P::kLineColour;
  plain.line_width = 4;
  plain.plain = 1;
  file.lines.push_back(plain);
  StyleLine cased;
  cased.id = P::kCasedLineRecord;
  cased.casing_colour = P::kCasing;
  cased.line_colour = P::kCasedLineColour;
  // The cased width includes the line: 10 against 6 leaves 4 for the casing, 2 on each side of a
  // centred line.
  cased.cased_width = 10;
  cased.line_width = 6;
  cased.cased = 1;
  cased.first_cap = 1;
  cased.second_cap = 1;
  cased.body_texture = "road";
  cased.second_texture = "roadhalo";
  file.lines.push_back(cased);
  StyleArrow arrow;
  arrow.id = P::kArrowRecord;
  arrow.colour = 0xFF00FF00;
  arrow.image = "arrow_green";
  file.arrows.push_back(arrow);
  StylePoint point;
  point.id = P::kPointRecord;
  // The name has no suffix because format keeps its default 0, which stands for ".png".
  point.image = "roadhat";
  point.padding = 2;
  file.points.push_back(point);
  StyleText text;
  text.id = P::kTextRecord;
  text.text_colour = P::kTextColour;
  text.halo_colour = P::kHaloColour;
  text.size = 14;
  text.halo_width = 2;
  text.padding = 4;
  file.texts.push_back(text);
  return file;
}

StyleFile town_style_preset() {
  using T = TownStylePreset;
  // Starts from the whole map preset, so its keys 10, 20, 21, 30 and 40 stay in use and the ids
  // added here must differ from them. Each level goes from 5 cells to 13.
  StyleFile file = map_style_preset();
  // Places show a place marker of their own, not the road texture.
  for (StylePoint& point : file.points)
    if (point.id == static_cast<std::int32_t>(MapStylePreset::kPointRecord)) point.image = "place";
  file.cells_on_levels(1, 22, T::kWater, {T::kWaterRecord})
      .cells_on_levels(1, 22, T::kPark, {T::kParkRecord})
      .cells_on_levels(1, 22, T::kBuilding, {T::kBuildingRecord})
      .cells_on_levels(1, 22, T::kMainRoad, {T::kMainRoadRecord})
      .cells_on_levels(1, 22, T::kSecondaryRoad, {T::kSecondaryRoadRecord})
      .cells_on_levels(1, 22, T::kLane, {T::kLaneRecord})
      .cells_on_levels(1, 22, T::kRiver, {T::kRiverRecord})
      .cells_on_levels(1, 22, T::kRoadName, {T::kRoadNameRecord});
  const auto polygon = [&](std::uint32_t id, std::uint32_t fill, std::uint32_t border) {
    StylePolygon p;
    p.id = static_cast<std::int32_t>(id);
    p.fill_colour = fill;
    p.border_colour = border;
    // Equal colours mean no border: water passes its fill twice and gets width 0, while the
    // building's border differs from its fill and gets 1.
    p.border_width = border == fill ? 0 : 1;
    file.polygons.push_back(p);
  };
  polygon(T::kWaterRecord, T::kWaterFill, T::kWaterFill);
  polygon(T::kParkRecord, T::kParkFill, T::kParkFill);
  polygon(T::kBuildingRecord, T::kBuildingFill, T::kBuildingBorder);
  const auto line = [&](std::uint32_t id, std::uint32_t colour, std::int32_t width) {
    StyleLine l;
    l.id = static_cast<std::int32_t>(id);
    l.line_colour = colour;
    l.line_width = width;
    l.plain = 1;
    file.lines.push_back(l);
  };
  line(T::kMainRoadRecord, T::kMainRoadColour, 12);
  line(T::kSecondaryRoadRecord, T::kRoadColour, 9);
  line(T::kLaneRecord, T::kRoadColour, 5);
  line(T::kRiverRecord, T::kRiverColour, 16);
  StyleText name;
  name.id = static_cast<std::int32_t>(T::kRoadNameRecord);
  name.text_colour = 0xFF303030;
  name.halo_colour = 0xFFFFFFFF;
  name.size = 13;
  name.halo_width = 2;
  name.padding = 4;
  file.texts.push_back(name);
  return file;
}

StyleFile label_style_preset() {
  using P = LabelStylePreset;
  StyleFile file;
  // Records are shared: kPoiTextRecord serves three keys and kBubbleRecord two, so a change to one
  // record shows under each key that names it. Keys hold within one file: 71 is a shield here and
  // a road name in the town preset.
  file.cells_on_levels(1, 22, P::kPoi, {P::kPoiIconRecord, P::kPoiTextRecord})
      .cells_on_levels(1, 22, P::kTextOnly, {P::kPoiTextRecord})
      .cells_on_levels(1, 22, P::kIconOnly, {P::kPoiIconRecord})
      .cells_on_levels(1, 22, P::kAdapt, {P::kBubbleRecord, P::kPoiTextRecord})
      .cells_on_levels(1, 22, P::kRoad, {P::kRoadTextRecord})
      .cells_on_levels(1, 22, P::kShield, {P::kShieldRecord, P::kShieldTextRecord})
      .cells_on_levels(1, 22, P::kAdaptShield, {P::kBubbleRecord, P::kShieldTextRecord})
      .cells_on_levels(1, 22, P::kZeroFont, {P::kZeroTextRecord});
  auto icon = [&](std::uint32_t id, const char* image, std::optional<StyleNineGrid> grid) {
    StylePoint point;
    point.id = static_cast<std::int32_t>(id);
    point.image = image;
    point.padding = P::kIconPadding;
    if (grid) {
      // Flag and grid are set together, since the flag has no effect without a grid. Of the three
      // icons only the bubble passes one.
      point.flags = 1;
      point.nine_grid = grid;
    }
    file.points.push_back(point);
  };
  icon(P::kPoiIconRecord, "poi", std::nullopt);
  icon(P::kBubbleRecord, "bubble", P::kBubbleGrid);
  icon(P::kShieldRecord, "shield", std::nullopt);
  auto text = [&](std::uint32_t id, std::int32_t size) {
    StyleText t;
    t.id = static_cast<std::int32_t>(id);
    t.text_colour = P::kTextColour;
    t.halo_colour = P::kHaloColour;
    t.size = size;
    t.halo_width = 1;
    file.texts.push_back(t);
  };
  text(P::kPoiTextRecord, 20);
  text(P::kRoadTextRecord, 16);
  text(P::kShieldTextRecord, 12);
  // A size of 0 is written like any other, so a reader meets an explicit zero rather than a
  // missing field.
  text(P::kZeroTextRecord, 0);
  return file;
}

bool write_theme(const std::string& style_path, int mode,
                 const std::vector<std::pair<std::string, Bytes>>& files, std::string* error) {
  // Joined as plain text: "res/" and mode 2 give "res/mode_2/", but "res" would give "resmode_2/".
  const std::string dir = style_path + "mode_" + std::to_string(mode) + "/";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The error code is tested, not the return value, because create_directories also returns false
  // when the folder already exists.
  if (ec) {
    if (error) *error = dir + ": " + ec.message();
    return false;
  }
  for (const auto& [name, bytes] : files) {
    // Stops at the first failure; files written before it stay on disk.
    if (!write_file(dir + name, bytes, error)) return false;
  }
  return true;
}

}  // namespace korva::datagen
