/*
 * Validates a gradient's colours and start points and expands them into the colour map used for
 * heat-map tiles. generateColorMap replaces invalid arrays with the defaults, gets the bands from
 * generateColorIntervals, then walks the entries in order, blending each through interpolateColor.
 * Both factories apply the same validation and return null when it fails.
 */
#include "mapsdk/overlay/QRVHeatMap.h"

#include "platform/base/log.h"

namespace {

void logLine(const char* line) { korva::log::info("heatmap", line); }

// Scales a position on 0..1 to an entry index, dropping the fraction: 0.4 gives 400. A position of
// 1 gives 1000, one past the last entry, so a band there would never be reached.
int entryOf(double startPoint) { return static_cast<int>(startPoint * 1000); }

}  // namespace

QRVGradient::QRVGradient() { setDefaults(); }

void QRVGradient::setDefaults() {
  colors_ = Colors{{0, 0, 200.0 / 255, 1}, {0, 225.0 / 255, 0, 1}, {1, 0, 0, 1}};
  startPoints_ = StartPoints{korva::Value("0.08f"), korva::Value("0.4f"), korva::Value("1f")};
}

std::shared_ptr<QRVGradient> QRVGradient::initWithColors(std::optional<Colors> colors,
                                                         std::optional<StartPoints> startPoints) {
  auto gradient = std::make_shared<QRVGradient>();
  gradient->setMColors(std::move(colors));
  gradient->setMStartPoints(std::move(startPoints));
  // Validation reads the stored arrays because the parameters have already been moved from.
  if (!validate(gradient->mColors(), gradient->mStartPoints())) return nullptr;
  return gradient;
}

std::shared_ptr<QRVGradient> QRVGradient::initWithColors(std::optional<Colors> colors,
                                                         std::optional<StartPoints> startPoints,
                                                         int /*colorMapSize*/) {
  if (!validate(colors, startPoints)) return nullptr;
  // The arrays are checked, not kept: this form alone gives a gradient
  // without colours, which falls back to the default when it is used.
  auto gradient = std::make_shared<QRVGradient>();
  gradient->setMColors(std::nullopt);
  gradient->setMStartPoints(std::nullopt);
  return gradient;
}

bool QRVGradient::validate(const std::optional<Colors>& colors,
                           const std::optional<StartPoints>& startPoints) {
  if (!colors || !startPoints) {
    logLine("colors and startPoints should not be null");
    return false;
  }
  // Equal lengths are established first, so the emptiness test on the colours below covers the
  // start points too.
  if (colors->size() != startPoints->size()) {
    logLine("colors and startPoints should be same length");
    return false;
  }
  if (colors->empty()) {
    logLine("No colors have been defined");
    return false;
  }
  // The first start point is not range-tested.
  for (std::size_t i = 1; i < startPoints->size(); ++i) {
    const double value = (*startPoints)[i].toDouble();
    if (value > 1 || value < 0) {
      logLine("startPoints should be in [0,1]");
      return false;
    }
    // The order must be strict: 0.4 followed by 0.4 is refused, as the band between them would
    // have no length.
    if (value <= (*startPoints)[i - 1].toDouble()) {
      logLine("startPoints should be in increasing order");
      return false;
    }
  }
  return true;
}

bool QRVGradient::checkInputValid() const { return validate(colors_, startPoints_); }

std::map<int, QRColorInterval> QRVGradient::generateColorIntervals() const {
  std::map<int, QRColorInterval> bands;
  // This method can be called without validation, so missing or empty arrays give no bands at all.
  if (!colors_ || !startPoints_ || startPoints_->empty() || colors_->empty()) return bands;
  const Colors& colors = *colors_;
  std::vector<double> points;
  for (const korva::Value& p : *startPoints_) points.push_back(p.toDouble());
  // Arrays of unequal length are read only as far as the shorter one, which keeps the indexing
  // below in range.
  const std::size_t count = std::min(colors.size(), points.size());

  // A later band under the same key replaces the earlier one.
  bands[0] = QRColorInterval{korva::ui::Color{0, 0, 0, 0}, colors[0], entryOf(points[0])};
  // With the default gradient, the band at 0 fades from clear to blue over 80 entries; this loop
  // adds blue to green at 80 over 320 entries, and green to red at 400 over 600.
  for (std::size_t i = 1; i < count; ++i) {
    bands[entryOf(points[i - 1])] =
        QRColorInterval{colors[i - 1], colors[i], entryOf(points[i] - points[i - 1])};
  }
  const double last = points[count - 1];
  // If the last start point is below 1, a flat band carries the last colour to the end of the
  // scale: 0.75 adds a band at 750 lasting 250 entries. A last point of 1 needs none.
  if (static_cast<int>(last) != 1) {
    bands[entryOf(last)] = QRColorInterval{colors[count - 1], colors[count - 1], entryOf(1 - last)};
  }
  return bands;
}

// Opacity scales alpha alone, leaving red, green and blue as blended. The ratio is not clamped, so
// callers must keep it within 0..1 to stay between the two colours.
void QRVGradient::interpolateColor(const korva::ui::Color& color1, const korva::ui::Color& color2,
                                   float ratio, double opacity, QRColorEntry& result) {
  const double t = ratio;
  result.r = static_cast<float>(color1.r + (color2.r - color1.r) * t);
  result.g = static_cast<float>(color1.g + (color2.g - color1.g) * t);
  result.b = static_cast<float>(color1.b + (color2.b - color1.b) * t);
  result.a = static_cast<float>((color1.a + (color2.a - color1.a) * t) * opacity);
}

void QRVGradient::generateColorMap(double opacity, QRColorMap& result) {
  // The reset changes the stored arrays, so the getters return the defaults afterwards.
  if (!checkInputValid()) setDefaults();
  const std::map<int, QRColorInterval> bands = generateColorIntervals();
  const QRColorInterval none;
  const QRColorInterval* current = &none;
  if (const auto first = bands.find(0); first != bands.end()) current = &first->second;
  int start = 0;
  const korva::ui::Color clear{0, 0, 0, 0};
  for (int e = 0; e < kQRColorMapSize; ++e) {
    // Keys are first entries, so a match means a new band begins here and the ratio restarts at 0.
    // With the defaults, entry 40 is 40/80, halfway from clear to blue, and entry 999 is 599/600
    // of the way from green to red.
    if (const auto band = bands.find(e); band != bands.end()) {
      current = &band->second;
      start = e;
    }
    // A band of no length is its first colour, not 0 / 0.
    const double ratio =
        current->duration != 0 ? static_cast<double>(e - start) / current->duration : 0.0;
    interpolateColor(current->color1.value_or(clear), current->color2.value_or(clear),
                     static_cast<float>(ratio), opacity, result[static_cast<std::size_t>(e)]);
  }
}
