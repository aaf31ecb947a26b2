// The accuracy circle under the user-location marker: a filled, outlined
// circle whose frame the public map view sets from the location's horizontal
// accuracy and the zoom level, and which it tilts with the map. Main thread
// only.
#pragma once

#include <optional>

#include "platform/ui/view.h"

class SingleCircleView final : public korva::ui::View {
 public:
  // Unset colours draw as these.
  static constexpr korva::ui::Color kDefaultStrokeColor{0.463, 0.635, 0.86, 1.0};
  static constexpr korva::ui::Color kDefaultFillColor{0.73, 0.9, 1.0, 0.47};
  static constexpr double kLineWidth = 1.6;

  // A clear background.
  explicit SingleCircleView(korva::ui::Rect frame = {});

  const std::optional<korva::ui::Color>& strokeColor() const { return strokeColor_; }
  void setStrokeColor(std::optional<korva::ui::Color> colour) { strokeColor_ = colour; }
  const std::optional<korva::ui::Color>& fillColor() const { return fillColor_; }
  void setFillColor(std::optional<korva::ui::Color> colour) { fillColor_ = colour; }

  // The circle in `rect` inset by 2 points, or, in a rectangle at most 4
  // points wide, the square of its width from the corner: filled, then
  // outlined.
  void draw(korva::ui::GraphicsContext& context, const korva::ui::Rect& rect) override;
  // Tilts the circle with the map (rotation and overlook in degrees).
  void update3DView(float rotation, float overlook);

 private:
  std::optional<korva::ui::Color> strokeColor_;
  std::optional<korva::ui::Color> fillColor_;
};
