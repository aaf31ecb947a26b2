/*
 * Builds ground overlays placed by a point or by bounds, and announces when a stored image gives
 * way to another. Both factories start from an overlay without an image, so their call to setIcon
 * stores the icon and posts nothing.
 */
#include "mapsdk/overlay/QRVGroundOverlay.h"

#include <algorithm>
#include <cmath>

#include "engine/system/QRVNotificationCenter.h"

QRVGroundOverlay::QRVGroundOverlay(const korva::Coordinate* coordinates, std::uint64_t count) {
  replacePoints(coordinates, count);
}

std::shared_ptr<QRVGroundOverlay> QRVGroundOverlay::groundOverlayWithPosition(
    korva::Coordinate position, float zoomLevel, korva::ui::Point anchor,
    std::shared_ptr<korva::ui::Image> icon) {
  auto ground = std::make_shared<QRVGroundOverlay>();
  ground->zoomLevel_ = zoomLevel;
  ground->pt_ = position;
  ground->anchor_ = anchor;
  ground->setIcon(std::move(icon));
  ground->isCenterPt_ = true;
  return ground;
}

std::shared_ptr<QRVGroundOverlay> QRVGroundOverlay::groundOverlayWithBounds(
    const QRVCoordinateBounds& bounds, std::shared_ptr<korva::ui::Image> icon) {
  auto ground = std::make_shared<QRVGroundOverlay>();
  ground->bound_ = bounds;
  ground->isCenterPt_ = false;
  ground->setIcon(std::move(icon));
  const double north = bounds.northEast.latitude;
  const double east = bounds.northEast.longitude;
  const double south = bounds.southWest.latitude;
  const double west = bounds.southWest.longitude;
  // The corners go round the rectangle, so neighbours in the array share an edge; another order
  // could make the outline cross itself.
  const korva::Coordinate corners[] = {{north, west}, {south, west}, {south, east}, {north, east}};
  ground->replacePoints(corners, 4);
  return ground;
}

void QRVGroundOverlay::setIcon(std::shared_ptr<korva::ui::Image> icon) {
  // While no image is stored, whatever arrives is kept without a post, a null pointer included.
  if (!icon_) {
    icon_ = std::move(icon);
    return;
  }
  // Pointers are compared, not pixels, so an equal picture in a new object still posts. Passing
  // null over a stored image clears it and posts, after which the next image counts as a first one
  // again.
  if (icon_ == icon) return;
  icon_ = std::move(icon);
  korva::NotificationObjects objects;
  if (auto self = std::dynamic_pointer_cast<QRVGroundOverlay>(weak_from_this().lock()))
    objects.set<QRVGroundOverlay>(kQRVGroundOverlayUpdateKey, std::move(self));
  QRVNotificationCenter::sharedInstance().defaultCenter().post(QRVGroundOverlayUpdate, nullptr, {},
                                                               std::move(objects));
}

void QRVGroundOverlay::setAlpha(float alpha) {
  // NaN is no opacity at all; it would pass through a clamp.
  alpha_ = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
}
