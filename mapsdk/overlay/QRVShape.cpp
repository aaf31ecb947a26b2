/*
 * Holds the text and the map points that the overlay models share. Input arrays are copied or
 * converted into a new vector first and only then moved into place, so refused input leaves the
 * old points untouched. A replacement clears the cached bounding rectangle, which boundingMapRect
 * fills again on demand and whose centre coordinate() reports. The text has its own lock; the
 * points and the cache have none.
 */
#include "mapsdk/overlay/QRVShape.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/overlay/QRVOverlay.h"

namespace {

// Whether `count` elements of `size` bytes fit in memory at all; a count that
// would overflow the byte size is refused like a count of 0.
bool CountFits(std::uint64_t count, std::size_t size) {
  // Dividing avoids the overflow that count * size could have. The max_size() bound matters too: a
  // longer vector throws std::length_error, which the callers' std::bad_alloc handlers would not
  // catch.
  return count != 0 && count <= std::numeric_limits<std::size_t>::max() / size &&
         count <= std::vector<QRVMapPoint>().max_size();
}

}  // namespace

// Returns a copy made under the lock, so a later setTitle on another thread cannot change what the
// caller holds.
std::optional<std::string> QRVShape::title() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return title_;
}

void QRVShape::setTitle(std::optional<std::string> title) {
  std::lock_guard<std::mutex> lock(textMutex_);
  title_ = std::move(title);
}

std::optional<std::string> QRVShape::subtitle() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return subtitle_;
}

void QRVShape::setSubtitle(std::optional<std::string> subtitle) {
  std::lock_guard<std::mutex> lock(textMutex_);
  subtitle_ = std::move(subtitle);
}

std::optional<std::vector<QRVMapPoint>> QRVMapPointsForCoordinates(
    const korva::Coordinate* coordinates, std::uint64_t count) {
  if (coordinates == nullptr || !CountFits(count, sizeof(korva::Coordinate))) return std::nullopt;
  try {
    std::vector<QRVMapPoint> points(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < points.size(); ++i)
      points[i] = QRVMapPointForCoordinateInternal(coordinates[i]);
    return points;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::vector<QRVMapPoint>> QRVCopyMapPoints(const QRVMapPoint* points,
                                                         std::uint64_t count) {
  if (points == nullptr || !CountFits(count, sizeof(QRVMapPoint))) return std::nullopt;
  try {
    return std::vector<QRVMapPoint>(points, points + count);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool QRVMultiPoint::replacePoints(const QRVMapPoint* points, std::uint64_t count) {
  std::optional<std::vector<QRVMapPoint>> copy = QRVCopyMapPoints(points, count);
  if (!copy) return false;
  setPoints(std::move(*copy));
  return true;
}

bool QRVMultiPoint::replacePoints(const korva::Coordinate* coordinates, std::uint64_t count) {
  std::optional<std::vector<QRVMapPoint>> points = QRVMapPointsForCoordinates(coordinates, count);
  if (!points) return false;
  setPoints(std::move(*points));
  return true;
}

void QRVMultiPoint::setPoints(std::vector<QRVMapPoint> points) {
  points_ = std::move(points);
  resetBoundingCache();
}

void QRVMultiPoint::getCoordinates(korva::Coordinate* coordinates, QRVRange range) const {
  // The location test also keeps the subtraction below from wrapping.
  if (coordinates == nullptr || range.length == 0 || range.location >= points_.size()) return;
  // The end without overflow: never past the last point.
  const std::uint64_t available = points_.size() - range.location;
  // With 5 points, location 3 and length 10, available is 2 and end is 5: the buffer receives two
  // coordinates.
  const std::uint64_t end = range.location + std::min(range.length, available);
  for (std::uint64_t i = range.location; i < end; ++i)
    *coordinates++ = QRVCoordinateForMapPointInternal(points_[static_cast<std::size_t>(i)]);
}

QRVMapRect QRVMultiPoint::boundingMapRect() const {
  if (points_.empty()) return QRVMapRectNull();
  // An infinite origin marks the cache as not yet computed; resetBoundingCache puts that state
  // back.
  if (std::isinf(boundingCache_.origin.x) || std::isinf(boundingCache_.origin.y)) {
    // Starts at the first point with no size, so the union grows from the points alone.
    QRVMapRect rect{points_.front(), {0, 0}};
    for (const QRVMapPoint& p : points_) rect = QRVMapRectUnionWithPoint(rect, p);
    boundingCache_ = rect;
  }
  return boundingCache_;
}

korva::Coordinate QRVMultiPoint::coordinate() const {
  const QRVMapRect rect = boundingMapRect();
  if (std::isinf(rect.origin.x) || std::isinf(rect.origin.y)) return {};
  return QRVCoordinateForMapPointInternal(
      {rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2});
}

void QRVMultiPoint::postOverlayUpdateMessage() {
  korva::NotificationObjects objects;
  // The model is found through its owning shared_ptr, then cast across to QRVOverlay, which
  // QRVMultiPoint itself does not derive from. Without an owner, as inside a constructor, the
  // notification goes out with no overlay in it.
  if (auto overlay = std::dynamic_pointer_cast<QRVOverlay>(weak_from_this().lock()))
    objects.set<QRVOverlay>(kQRVOverlayUpdateOverlayKey, std::move(overlay));
  QRVNotificationCenter::sharedInstance().defaultCenter().post(QRVNotificationUptateOverlays,
                                                               nullptr, {}, std::move(objects));
}
