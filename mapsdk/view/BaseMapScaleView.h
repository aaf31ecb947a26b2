// The scale bar over the map: a whole distance step ("500米", "5公里") over a
// bar as long on screen as that distance at the map's centre. It follows the
// map's level only: its overlay, in the internal view's overlay list, asks it
// to update after every drawn frame while shown, and it redraws only when the
// level changed.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mapsdk/view/BaseOverlay.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view.h"

class MapScaleOverlay;

class BaseMapScaleView : public korva::ui::View, public BaseOverlayDelegate {
 public:
  // Where the public map view first puts the bar: this far from the left
  // and this far above the bottom of its frame, with this size.
  static constexpr double kLeft = 5;
  static constexpr double kAboveBottom = 60;
  static constexpr double kWidth = 50;
  static constexpr double kHeight = 20;
  // A bar longer than this (points) uses the next, shorter step.
  static constexpr double kMaxBarLength = 160;
  // The length of a bar that is not a number.
  static constexpr double kFallbackBarLength = 30;
  // The text's font size, and the smallest it shrinks to.
  static constexpr double kFontSize = 9;
  static constexpr double kMinimumFontSize = 7;

  // Registers its overlay with the map view, shows it and computes the bar
  // at once.
  static std::shared_ptr<BaseMapScaleView> initWithFrame(const korva::ui::Rect& frame,
                                                         const std::shared_ptr<MapView>& mapView);
  // Takes its overlay out of the map view's list.
  ~BaseMapScaleView() override;

  // While not shown the bar stops following the map.
  void setMapScaleShow(bool shown);
  // The view's frame and the bar's area both take the rectangle.
  void setFrame(const korva::ui::Rect& frame) override;
  void draw(korva::ui::GraphicsContext& context, const korva::ui::Rect& rect) override;

  // The step of the integer part of the level (1 to 22); 0 and "" otherwise.
  static int getScaleDistance(int index);
  static std::string getScaleText(int index);
  // Metres per point at the map's centre; YES.
  virtual bool GetScaleData(double* metresPerPoint);
  // Recomputes the bar when the level changed.
  void updateScale();

  std::shared_ptr<MapView> matchInternalMap() const { return matchInternalMap_.lock(); }
  const std::shared_ptr<MapScaleOverlay>& overlay() const { return overlay_; }
  const std::string& scaleText() const { return scaleText_; }
  // The bar's area; its width is the bar's length.
  const korva::ui::Rect& scaleFrame() const { return scaleFrame_; }
  double lastLevel() const { return lastLevel_; }

  bool respondsTo(std::string_view selector) const override;
  void perform(std::string_view selector, const std::any& object) override;

 protected:
  explicit BaseMapScaleView(const korva::ui::Rect& frame);
  // The rest of initWithFrame, once a shared reference holds the view.
  void initWithMapView(const std::shared_ptr<MapView>& mapView);

 private:
  void drawInContext(korva::ui::GraphicsContext& context);

  std::weak_ptr<MapView> matchInternalMap_;
  std::shared_ptr<MapScaleOverlay> overlay_;
  double lastLevel_ = 0;
  std::string scaleText_;
  korva::ui::Rect scaleFrame_;
};

class MapScaleOverlay final : public BaseOverlay {
 public:
  explicit MapScaleOverlay(const std::shared_ptr<MapView>& mapView) : BaseOverlay(mapView) {}
  // Asks the delegate to update, when it can.
  void draw() override;
};
