#include "tools/datagen/sdk_bundle.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "tools/datagen/bytes.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/resource_packs.h"
#include "tools/datagen/service_replies.h"
#include "tools/datagen/style_files.h"

namespace korva::datagen {

namespace {

// ---- images -----------------------------------------------------------------

struct Colour {
  std::uint8_t r, g, b, a;
};

constexpr Colour kClear{0, 0, 0, 0};
constexpr Colour kWhite{255, 255, 255, 255};
constexpr Colour kBlue{30, 110, 230, 255};
constexpr Colour kRed{220, 40, 40, 255};
constexpr Colour kGrey{90, 90, 90, 255};
constexpr Colour kShade{40, 40, 40, 110};
constexpr Colour kUnfocused{kSdkUnfocusedLineGrey, kSdkUnfocusedLineGrey, kSdkUnfocusedLineGrey,
                            255};

// A picture whose pixel colours come from `at`, given the pixel centre in
// points from the picture's centre (x right, y down).
Rgba paint(std::uint32_t width, std::uint32_t height, double scale,
           const std::function<Colour(double x, double y)>& at) {
  Rgba image;
  image.width = static_cast<std::uint32_t>(std::lround(width * scale));
  image.height = static_cast<std::uint32_t>(std::lround(height * scale));
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    for (std::uint32_t column = 0; column < image.width; ++column) {
      const double x = (column + 0.5) / scale - width / 2.0;
      const double y = (row + 0.5) / scale - height / 2.0;
      const Colour c = at(x, y);
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(row) * image.width + column) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  return image;
}

// Rings from the centre outward: the first whose outer radius holds the point.
Colour rings(double x, double y, std::initializer_list<std::pair<double, Colour>> bands) {
  const double r = std::hypot(x, y);
  for (const auto& [outer, colour] : bands) {
    if (r <= outer) return colour;
  }
  return kClear;
}

// Inside the triangle a, b, c (any winding).
bool inTriangle(double x, double y, double ax, double ay, double bx, double by, double cx,
                double cy) {
  const auto side = [&](double px, double py, double qx, double qy) {
    return (qx - px) * (y - py) - (qy - py) * (x - px);
  };
  const double d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy), d3 = side(cx, cy, ax, ay);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

// Location marker of the plain mode: a blue dot in a white ring.
Rgba centerPoint(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double x, double y) {
    return rings(x, y, {{5.5, kBlue}, {8, kWhite}, {9, kShade}});
  });
}

// Location marker of the following modes: the dot with a pointer above.
Rgba locationFixed(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double x, double y) {
    if (inTriangle(x, y, 0, -11, -4, -6, 4, -6)) return kBlue;
    return rings(x, y, {{5, kBlue}, {7.5, kWhite}, {8.5, kShade}});
  });
}

// The two alternating markers of the heading mode: the dot, lit or dimmed.
Rgba cellphone(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double x, double y) {
    return rings(x, y, {{6, kBlue}, {8.5, kWhite}, {10, kShade}});
  });
}

Rgba cellphoneDim(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double x, double y) {
    return rings(x, y, {{6, Colour{120, 170, 240, 255}}, {8.5, kWhite}, {10, kShade}});
  });
}

// The direction wheel around the heading marker: a thin ring with a notch
// pointing up.
Rgba directionWheel(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double x, double y) {
    if (inTriangle(x, y, 0, -20, -3.5, -14, 3.5, -14)) return kBlue;
    const double r = std::hypot(x, y);
    return r >= 12.5 && r <= 14 ? Colour{30, 110, 230, 160} : kClear;
  });
}

// Compass needle: red half north, grey half south.
Rgba compassNeedle(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double x, double y) {
    if (inTriangle(x, y, 0, -15, -4, 0, 4, 0)) return kRed;
    if (inTriangle(x, y, 0, 15, -4, 0, 4, 0)) return kGrey;
    return kClear;
  });
}

Rgba compassBackground(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double x, double y) {
    return rings(x, y, {{16.5, Colour{250, 250, 250, 230}}, {18, Colour{160, 160, 160, 255}}});
  });
}

// `paint` with every pixel the mean of 4 x 4 samples, so that slanted and
// round edges come out smooth.
Rgba paintSmooth(std::uint32_t width, std::uint32_t height, double scale,
                 const std::function<Colour(double x, double y)>& at) {
  constexpr std::uint32_t kSamples = 4;
  const Rgba fine = paint(width, height, scale * kSamples, at);
  Rgba image;
  image.width = fine.width / kSamples;
  image.height = fine.height / kSamples;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    for (std::uint32_t column = 0; column < image.width; ++column) {
      double sum[4] = {0, 0, 0, 0};  // colours weighted by their alpha
      for (std::uint32_t dy = 0; dy < kSamples; ++dy) {
        for (std::uint32_t dx = 0; dx < kSamples; ++dx) {
          const std::uint8_t* p =
              &fine.pixels[((static_cast<std::size_t>(row) * kSamples + dy) * fine.width +
                            column * kSamples + dx) *
                           4];
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3];
          sum[3] += p[3];
        }
      }
      std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(row) * image.width + column) * 4];
      for (int c = 0; c < 3; ++c)
        out[c] = sum[3] > 0 ? static_cast<std::uint8_t>(std::lround(sum[c] / sum[3])) : 0;
      out[3] = static_cast<std::uint8_t>(std::lround(sum[3] / (kSamples * kSamples)));
    }
  }
  return image;
}

// Distance from (x, y) to the segment a-b.
double toSegment(double x, double y, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double length2 = vx * vx + vy * vy;
  const double t =
      length2 > 0 ? std::clamp(((x - ax) * vx + (y - ay) * vy) / length2, 0.0, 1.0) : 0;
  return std::hypot(x - ax - t * vx, y - ay - t * vy);
}

// A map marker: a round head over a point at the bottom, with a hole.
bool inMarker(double x, double y, double cx, double cy, double r, double tipY) {
  const double d = std::hypot(x - cx, y - cy);
  if (d <= r * 0.4) return false;
  if (d <= r) return true;
  const double beta = std::acos(r / (tipY - cy));  // where the sides leave the head
  const double sx = r * std::sin(beta), sy = cy + r * std::cos(beta);
  return inTriangle(x, y, cx - sx, sy, cx + sx, sy, cx, tipY);
}

// The strokes of the logo's letters, each letter in a 6 x 10 box.
struct Stroke {
  double ax, ay, bx, by;
};

std::vector<Stroke> letterStrokes(char letter) {
  std::vector<Stroke> strokes;
  const auto arc = [&](double cx, double cy, double rx, double ry, double from, double to) {
    constexpr int kSteps = 12;
    for (int i = 0; i < kSteps; ++i) {
      const double a = from + (to - from) * i / kSteps, b = from + (to - from) * (i + 1) / kSteps;
      strokes.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a), cx + rx * std::cos(b),
                         cy + ry * std::sin(b)});
    }
  };
  constexpr double kHalfTurn = 3.14159265358979;
  switch (letter) {
    case 'K': strokes = {{0, 0, 0, 10}, {6, 0, 0, 6.5}, {2.2, 4.3, 6, 10}}; break;
    case 'O': arc(3, 5, 3, 5, 0, 2 * kHalfTurn); break;
    case 'R':
      strokes = {{0, 0, 0, 10}, {0, 0, 3.2, 0}, {0, 5.5, 3.2, 5.5}, {2.8, 5.5, 6, 10}};
      arc(3.2, 2.75, 2.75, 2.75, -kHalfTurn / 2, kHalfTurn / 2);
      break;
    case 'V': strokes = {{0, 0, 3, 10}, {3, 10, 6, 0}}; break;
    case 'A': strokes = {{0, 10, 3, 0}, {3, 0, 6, 10}, {1.2, 6.5, 4.8, 6.5}}; break;
    default: break;
  }
  return strokes;
}

// The map's logo: a blue place marker and the name in blue capitals on a
// light rounded plate, readable over any map.
Rgba logo(std::uint32_t w, std::uint32_t h, double s) {
  std::vector<Stroke> text;
  const char* name = "KORVA";
  for (int i = 0; name[i] != 0; ++i) {
    const double left = 19 + i * 9.2, top = 5.5, sx = 7 / 6.0, sy = 11 / 10.0;
    for (const Stroke& k : letterStrokes(name[i]))
      text.push_back({left + k.ax * sx, top + k.ay * sy, left + k.bx * sx, top + k.by * sy});
  }
  return paintSmooth(w, h, s, [w, h, text](double x, double y) {
    const double px = x + w / 2.0, py = y + h / 2.0;  // from the top left
    const double hx = w / 2.0 - 3, hy = h / 2.0 - 3;
    const double dx = std::max(std::fabs(x) - hx, 0.0), dy = std::max(std::fabs(y) - hy, 0.0);
    if (std::hypot(dx, dy) > 3) return kClear;
    if (inMarker(px, py, 9.5, 8.5, 5, 18.5)) return kBlue;
    for (const Stroke& k : text)
      if (toSegment(px, py, k.ax, k.ay, k.bx, k.by) <= 1.05) return kBlue;
    return Colour{255, 255, 255, 215};
  });
}

// A place on the map: a red-orange dot in a white ring with a dark rim.
Rgba placeIcon(std::uint32_t w, std::uint32_t h, double s) {
  return paintSmooth(w, h, s, [](double x, double y) {
    return rings(
        x, y,
        {{3, kWhite}, {7, Colour{232, 96, 60, 255}}, {9, kWhite}, {10, Colour{90, 60, 50, 200}}});
  });
}

// The overlay views' default line textures. Across the line (s, columns) a
// white profile; along it (t, rows) the dash's on and off runs.
Rgba lineProfile(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double, double) { return kWhite; });
}

// On for the first half of the rows, off for the second: a dash as long as
// its gap.
Rgba lineDash(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double, double y) { return y < 0 ? kWhite : kClear; });
}

// An unfocused line: flat grey.
Rgba lineNoFocus(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [](double, double) { return kUnfocused; });
}

// Annotation pins: a round head in the pin's colour with a light spot and a
// dark rim, on a needle whose tip is the bottom centre of the picture (the
// annotation's point).
Colour pin(double x, double y, double height, Colour head) {
  const double headY = -height / 2 + 9;
  const double r = std::hypot(x, y - headY);
  if (std::hypot(x + 2.5, y - headY + 2.5) <= 2) return Colour{255, 255, 255, 230};
  if (r <= 7) return head;
  if (r <= 8) return Colour{60, 20, 20, 255};
  if (inTriangle(x, y, -1.5, headY + 7, 1.5, headY + 7, 0, height / 2)) return kGrey;
  return kClear;
}

template <std::uint8_t R, std::uint8_t G, std::uint8_t B>
Rgba pinOf(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [h](double x, double y) { return pin(x, y, h, Colour{R, G, B, 255}); });
}

// One half of a callout bubble: a rounded panel 41 points high over a
// pointer whose tip is the seam between the two halves. The left half keeps
// its rounded end in its 10-point left cap and the pointer's left half at
// its right edge; the right half mirrors it (9-point left cap).
Colour bubbleHalf(double x, double y, std::uint32_t w, std::uint32_t h, bool left, Colour fill) {
  constexpr Colour kRim{150, 150, 150, 255};
  constexpr double kPanel = 41, kRadius = 8;
  const double X = left ? x + w / 2.0 : w / 2.0 - x;  // from the rounded end
  const double Y = y + h / 2.0;
  if (Y < kPanel) {
    const double dx = std::max(kRadius - X, 0.0);
    const double dy = std::max({kRadius - Y, Y - (kPanel - kRadius), 0.0});
    const double d = std::hypot(dx, dy);
    if (d > kRadius) return kClear;
    const bool rim = d > kRadius - 1 || Y < 1 || (Y > kPanel - 1 && X < w - 9.0);
    return rim ? kRim : fill;
  }
  // The pointer: base on the panel's bottom edge, 9 points wide, tip at the
  // seam on the picture's bottom row.
  const double seam = w, base = w - 9.0;
  if (inTriangle(X, Y, base - 1, kPanel - 1, seam, kPanel - 1, seam, h + 1)) {
    return inTriangle(X, Y, base, kPanel - 1, seam, kPanel - 1, seam, h - 1) ? fill : kRim;
  }
  return kClear;
}

constexpr Colour kBubble{255, 255, 255, 245};
constexpr Colour kBubblePressed{215, 215, 215, 245};

template <bool Left, bool Pressed>
Rgba bubbleOf(std::uint32_t w, std::uint32_t h, double s) {
  return paint(w, h, s, [w, h](double x, double y) {
    return bubbleHalf(x, y, w, h, Left, Pressed ? kBubblePressed : kBubble);
  });
}

// ---- files ------------------------------------------------------------------

// The town's place icon, in pixels: the engine draws style icons pixel for
// pixel.
constexpr std::uint32_t kPlaceIconSide = 22;

StyleLine plainLine(std::int32_t id, std::uint32_t colour) {
  StyleLine line;
  line.id = id;
  line.line_colour = colour;
  line.line_width = 2;
  line.plain = 1;
  return line;
}

StylePolygon area(std::int32_t id, std::uint32_t fill) {
  StylePolygon polygon;
  polygon.id = id;
  polygon.fill_colour = fill;
  return polygon;
}

// A scene's style: one line and one area style on levels 1 to 22.
Bytes sceneStyle(std::uint32_t lineKey, std::int32_t lineRecord, std::uint32_t colour,
                 std::uint32_t areaKey, std::int32_t areaRecord, std::uint32_t fill) {
  StyleFile file;
  file.background = 0xFFF5F0E8;
  file.cells_on_levels(1, 22, lineKey, {static_cast<std::uint32_t>(lineRecord)})
      .cells_on_levels(1, 22, areaKey, {static_cast<std::uint32_t>(areaRecord)});
  file.lines = {plainLine(lineRecord, colour)};
  file.polygons = {area(areaRecord, fill)};
  return style_file(file);
}

Bytes scenePack(const char* image, std::uint32_t colour) {
  return resource_pack({{image, split_colour_png(8, 8, 4, colour, colour)}});
}

// Which style ids of map.sty belong to each kind of feature the custom
// style names.
std::string customIndex() {
  const auto ids = [](std::initializer_list<std::uint32_t> list) {
    std::string text = "[";
    for (std::uint32_t id : list) text += (text.size() > 1 ? "," : "") + std::to_string(id);
    return text + "]";
  };
  using P = MapStylePreset;
  return "{\"land\":" + ids({P::kArea}) + ",\"green\":[],\"water\":[],\"building\":[]," +
         "\"manmade\":[],\"boundary\":[],\"highway\":" + ids({P::kCasedLine}) +
         ",\"arterial\":" + ids({P::kLine}) + ",\"local\":[],\"railway\":[],\"subway\":[]," +
         "\"roadlabel\":[],\"districtlabel\":[],\"highwaylabel\":[],\"arteriallabel\":[]," +
         "\"locallabel\":[],\"grid\":[],\"poilabel\":" + ids({P::kPoint}) + "}";
}

std::optional<std::vector<std::pair<std::string, Bytes>>> bundleFiles() {
  const auto directory = directory_file({}, 3000, 1);
  VersionValues values;
  values.d = 1;
  values.c = 1;
  values.idrresver = 1;
  values.idrcfgver = 1;
  const auto versions = version_file(values, {{"mode_1/map.sty", 1},
                                              {"mode_1/map.rs", 1},
                                              {"mode_1/traffic.sty", 1},
                                              {"mode_1/traffic.rs", 1}});
  if (!directory || !versions) return std::nullopt;
  StyleFile indoor;
  indoor.background = 0xFFF8F8F8;
  indoor.cells_on_levels(1, 22, 800, {8001}).cells_on_levels(1, 22, 801, {8011});
  indoor.lines = {plainLine(8001, 0xFF808080)};
  indoor.polygons = {area(8011, 0xFFE8E0D8)};
  return std::vector<std::pair<std::string, Bytes>>{
      {"cfg/a/mode_1/map.rs",
       map_style_pack_with(
           {{"place.png", encode_png(placeIcon(kPlaceIconSide, kPlaceIconSide, 1))}})},
      {"cfg/a/mode_1/map.sty", style_file(town_style_preset())},
      {"cfg/a/mode_1/traffic.rs", scenePack("traffic_green.png", 0xFF00C000)},
      {"cfg/a/mode_1/traffic.sty", sceneStyle(300, 3001, 0xFF00C000, 301, 3011, 0xFF00A000)},
      {"cfg/a/mode_1/bus.sty", sceneStyle(310, 3101, 0xFF0060FF, 311, 3111, 0xFFD0E0FF)},
      {"cfg/a/mode_1/car.sty", sceneStyle(320, 3201, 0xFF3050FF, 321, 3211, 0xFFE0E0E0)},
      {"cfg/a/mode_1/cycle.sty", sceneStyle(330, 3301, 0xFF20A020, 331, 3311, 0xFFE0F0E0)},
      {"cfg/a/mode_1/reduct.rs", scenePack("reduct_grey.png", 0xFFC0C0C0)},
      {"cfg/a/mode_1/reduct.sty", sceneStyle(340, 3401, 0xFFA0A0A0, 341, 3411, 0xFFF0F0F0)},
      {"cfg/a/DVSDirectory.cfg", search_directory_file({}, 1)},
      {"cfg/a/DVDirectory.cfg", *directory},
      {"cfg/a/DVHotcity.cfg", *directory},
      {"cfg/a/DVVersion.cfg", *versions},
      // No reader of the street configuration exists: the empty array file
      // every list configuration starts as.
      {"cfg/a/DVStreet.cfg", array_file({})},
      {"cfg/a/DVHotMap.cfg", heat_map_city_file({}, 1)},
      {"cfg/idrres/baseindoormap.sty", style_file(indoor)},
      {"cfg/idrres/DVIndoor.cfg", indoor_file({}, 1)},
      {"cfg/idrres/ResPackIndoorMap.rs", scenePack("indoor_floor.png", 0xFFE8E0D8)},
  };
}

}  // namespace

std::vector<SdkBundleImage> sdk_bundle_images() {
  return {
      {"korvamap_logo", 66, 22, logo},
      {"icon_center_point", 20, 20, centerPoint},
      {"tevix_icon_location_fixed", 24, 24, locationFixed},
      {"icon_cellphone", 22, 22, cellphone},
      {"icon_cellphone2", 22, 22, cellphoneDim},
      {"direction_wheel", 42, 42, directionWheel},
      {"icon_compass", 36, 36, compassNeedle},
      {"icon_compass_background", 36, 36, compassBackground},
      {"line_texture", 8, 8, lineProfile},
      {"lineDashTexture", 16, 16, lineDash},
      {"icon_line_nofocus", 8, 8, lineNoFocus},
      {"pin_red", 20, 32, pinOf<220, 40, 40>},
      {"pin_green", 20, 32, pinOf<40, 170, 60>},
      {"pin_purple", 20, 32, pinOf<140, 60, 190>},
      {"icon_paopao_middle_left", 20, 48, bubbleOf<true, false>},
      {"icon_paopao_middle_left_highlighted", 20, 48, bubbleOf<true, true>},
      {"icon_paopao_middle_right", 20, 48, bubbleOf<false, false>},
      {"icon_paopao_middle_right_highlighted", 20, 48, bubbleOf<false, true>},
  };
}

std::vector<std::string> sdk_bundle_files() {
  std::vector<std::string> names;
  if (auto files = bundleFiles()) {
    for (const auto& [name, bytes] : *files) names.push_back(name);
  }
  return names;
}

bool write_sdk_bundle(const std::string& dir, std::string* error) {
  const auto files = bundleFiles();
  if (!files) {
    if (error) *error = "a configuration file could not be made";
    return false;
  }
  for (const auto& [name, bytes] : *files) {
    if (!write_file(dir + "/files/" + name, bytes, error)) return false;
  }
  if (!write_file(dir + "/files/" + kSdkBundleCustomIndex, to_bytes(customIndex()), error)) {
    return false;
  }
  for (const SdkBundleImage& image : sdk_bundle_images()) {
    const std::pair<int, const char*> scales[] = {{1, ""}, {2, "@2x"}, {3, "@3x"}};
    for (const auto& [scale, suffix] : scales) {
      const std::string path = dir + "/images/" + image.name + suffix + ".png";
      if (!write_file(path, encode_png(image.draw(image.width, image.height, scale)), error)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace korva::datagen
