// The heat map an application describes: QRVHeatMap (radius, gradient,
// opacity and the weighted points), QRVHeatMapNode (one point) and
// QRVGradient (the colours and where on the intensity scale 0..1 each is
// reached in full). The gradient turns itself into the colour map of 1000
// entries every heat-map tile is coloured through.
//
// Inside the heat-map service a node's `pt` carries engine Mercator units:
// the y in the latitude field, the x in the longitude field.
//
// Plain data and arithmetic; whatever thread calls it (the main thread in
// practice).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/value.h"
#include "platform/location/location.h"
#include "platform/ui/layer.h"

class QRVHeatMapNode {
 public:
  double intensity = 1;
  korva::Coordinate pt;  // (0, 0) at first
};

// One colour-map entry: red, green, blue, alpha, each 0..1.
struct QRColorEntry {
  float r = 0, g = 0, b = 0, a = 0;
};
inline constexpr int kQRColorMapSize = 1000;
using QRColorMap = std::array<QRColorEntry, kQRColorMapSize>;

// One band of a colour map: from color1 to color2 over `duration` entries.
class QRColorInterval {
 public:
  std::optional<korva::ui::Color> color1;
  std::optional<korva::ui::Color> color2;
  int duration = 0;
};

class QRVGradient {
 public:
  using Colors = std::vector<korva::ui::Color>;
  // Anything with a number value: numbers, or texts read as numbers.
  using StartPoints = std::vector<korva::Value>;

  // The default gradient: blue (0, 0, 200/255) from 0.08, green (0, 225/255,
  // 0) from 0.4, red from 1, all opaque; the start points kept as the texts
  // "0.08f", "0.4f" and "1f".
  QRVGradient();
  // Stores both arrays; null when they are invalid (after logging why).
  static std::shared_ptr<QRVGradient> initWithColors(std::optional<Colors> colors,
                                                     std::optional<StartPoints> startPoints);
  // Validates without storing (the size is not used): a gradient without
  // arrays, or null when they are invalid.
  static std::shared_ptr<QRVGradient> initWithColors(std::optional<Colors> colors,
                                                     std::optional<StartPoints> startPoints,
                                                     int colorMapSize);

  // The stored arrays' validity; logs the first rule broken.
  bool checkInputValid() const;
  // The bands by their first entry (start points × 1000, truncated).
  std::map<int, QRColorInterval> generateColorIntervals() const;
  // Fills the 1000 entries for `opacity`. An invalid gradient first resets
  // itself to the default.
  void generateColorMap(double opacity, QRColorMap& result);
  static void interpolateColor(const korva::ui::Color& color1, const korva::ui::Color& color2,
                               float ratio, double opacity, QRColorEntry& result);

  const std::optional<Colors>& mColors() const { return colors_; }
  void setMColors(std::optional<Colors> colors) { colors_ = std::move(colors); }
  const std::optional<StartPoints>& mStartPoints() const { return startPoints_; }
  void setMStartPoints(std::optional<StartPoints> points) { startPoints_ = std::move(points); }

 private:
  void setDefaults();
  static bool validate(const std::optional<Colors>& colors,
                       const std::optional<StartPoints>& startPoints);

  std::optional<Colors> colors_;
  std::optional<StartPoints> startPoints_;
};

class QRVHeatMap {
 public:
  int mRadius = 12;  // blur radius in tile pixels
  std::shared_ptr<QRVGradient> mGradient = std::make_shared<QRVGradient>();
  double mOpacity = 0.6;
  std::optional<std::vector<QRVHeatMapNode>> mData;
};
