// Ground overlays: an image laid on the map, either at a point (with an
// anchor and the level at which it has its natural size) or over a
// rectangle of coordinates. The map view turns it into an engine ground
// image and writes the engine's placement back into left, bottom, width and
// height.
//
// Replacing its image by a different one posts QRVGroundOverlayUpdate
// (QRVOverlay.h); nothing else posts. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVShape.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

class QRVGroundOverlay : public QRVMultiPoint, public QRVOverlay {
 public:
  // Opacity 1, no image, no points.
  QRVGroundOverlay() = default;
  // The map points of `count` coordinates; empty for a null pointer or 0.
  QRVGroundOverlay(const korva::Coordinate* coordinates, std::uint64_t count);

  // Placed at `position`; no vertices, so its bounding rectangle is null.
  static std::shared_ptr<QRVGroundOverlay> groundOverlayWithPosition(
      korva::Coordinate position, float zoomLevel, korva::ui::Point anchor,
      std::shared_ptr<korva::ui::Image> icon);
  // Placed over `bounds`; its four vertices are the corners north-west,
  // south-west, south-east and north-east.
  static std::shared_ptr<QRVGroundOverlay> groundOverlayWithBounds(
      const QRVCoordinateBounds& bounds, std::shared_ptr<korva::ui::Image> icon);

  korva::Coordinate pt() const { return pt_; }
  void setPt(korva::Coordinate pt) { pt_ = pt; }
  const QRVCoordinateBounds& bound() const { return bound_; }
  void setBound(const QRVCoordinateBounds& bound) { bound_ = bound; }
  // In image units, as the engine's ground layer reads it.
  korva::ui::Point anchor() const { return anchor_; }
  void setAnchor(korva::ui::Point anchor) { anchor_ = anchor; }

  const std::shared_ptr<korva::ui::Image>& icon() const { return icon_; }
  // The first image is stored silently; another image (a different object)
  // in place of a stored one posts QRVGroundOverlayUpdate; the same image
  // again does nothing.
  void setIcon(std::shared_ptr<korva::ui::Image> icon);

  float alpha() const { return alpha_; }
  // Clamped to 0..1.
  void setAlpha(float alpha);

  float zoomLevel() const { return zoomLevel_; }
  void setZoomLevel(float zoomLevel) { zoomLevel_ = zoomLevel; }
  // True when placed by point, false when placed by bounds.
  bool isCenterPt() const { return isCenterPt_; }
  void setIsCenterPt(bool isCenterPt) { isCenterPt_ = isCenterPt; }

  // The engine ground layer's placement, written and read by the map view.
  std::int32_t left() const { return left_; }
  void setLeft(std::int32_t left) { left_ = left; }
  std::int32_t bottom() const { return bottom_; }
  void setBottom(std::int32_t bottom) { bottom_ = bottom; }
  std::int32_t width() const { return width_; }
  void setWidth(std::int32_t width) { width_ = width; }
  std::int32_t height() const { return height_; }
  void setHeight(std::int32_t height) { height_ = height; }

  QRVMapRect boundingMapRect() const override { return QRVMultiPoint::boundingMapRect(); }
  // Always true: the map view keeps every ground overlay.
  bool respondsToIntersectsMapRect() const override { return true; }
  bool intersectsMapRect(const QRVMapRect&) const override { return true; }
  std::uint64_t hash() const override { return QRVShape::hash(); }

 private:
  korva::Coordinate pt_;
  QRVCoordinateBounds bound_;
  korva::ui::Point anchor_;
  std::shared_ptr<korva::ui::Image> icon_;
  float alpha_ = 1.0f;
  float zoomLevel_ = 0;
  bool isCenterPt_ = false;
  std::int32_t left_ = 0;
  std::int32_t bottom_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};
