/*
 * Keeps a line's map points and, for a textured line, the same line cut into parts of equal
 * texture index. The textured calls end in initWithPoints, which computes the parts in locals and
 * then commits them together with the points and the index array. The setters add the update
 * notification after a success; factories and constructors do not. Lines of no width or no height
 * get their own test against a query rectangle.
 */
#include "mapsdk/overlay/QRVPolyline.h"

#include <algorithm>
#include <cmath>

namespace {

// A number object, as the texture index array must hold (booleans are
// numbers to the platform's number objects too).
bool IsNumber(const korva::Value& value) { return value.isNumber() || value.ifBool() != nullptr; }

}  // namespace

QRVPolyline::QRVPolyline(const QRVMapPoint* points, std::uint64_t count) {
  replacePoints(points, count);
}

QRVPolyline::QRVPolyline(const korva::Coordinate* coordinates, std::uint64_t count) {
  replacePoints(coordinates, count);
}

std::shared_ptr<QRVPolyline> QRVPolyline::polylineWithPoints(const QRVMapPoint* points,
                                                             std::uint64_t count) {
  return std::make_shared<QRVPolyline>(points, count);
}

std::shared_ptr<QRVPolyline> QRVPolyline::polylineWithCoordinates(
    const korva::Coordinate* coordinates, std::uint64_t count) {
  return std::make_shared<QRVPolyline>(coordinates, count);
}

std::shared_ptr<QRVPolyline> QRVPolyline::polylineWithPoints(
    const QRVMapPoint* points, std::uint64_t count, const korva::ValueArray& textureIndex) {
  // Made empty first because a constructor could not report refused input; the caller gets null
  // instead of a line without parts.
  auto line = std::make_shared<QRVPolyline>();
  if (!line->initWithPoints(points, count, textureIndex)) return nullptr;
  return line;
}

std::shared_ptr<QRVPolyline> QRVPolyline::polylineWithCoordinates(
    const korva::Coordinate* coordinates, std::uint64_t count,
    const korva::ValueArray& textureIndex) {
  std::optional<std::vector<QRVMapPoint>> points = QRVMapPointsForCoordinates(coordinates, count);
  if (!points) return nullptr;
  return polylineWithPoints(points->data(), points->size(), textureIndex);
}

bool QRVPolyline::resetPoints(const QRVMapPoint* points, std::uint64_t count) {
  if (points == nullptr || count < 1) return false;
  // An empty stored array counts as no index: initWithPoints refuses one, so passing it on would
  // make every reset fail.
  if (textureIndex_ && !textureIndex_->empty()) {
    // Copied first: the rebuild replaces the stored array.
    const korva::ValueArray textureIndex = *textureIndex_;
    return setPolylineWithPoints(points, count, textureIndex);
  }
  if (!replacePoints(points, count)) return false;
  postOverlayUpdateMessage();
  return true;
}

bool QRVPolyline::setPolylineWithCoordinates(const korva::Coordinate* coordinates,
                                             std::uint64_t count) {
  std::optional<std::vector<QRVMapPoint>> points = QRVMapPointsForCoordinates(coordinates, count);
  if (!points) return false;
  return resetPoints(points->data(), points->size());
}

bool QRVPolyline::initWithPoints(const QRVMapPoint* points, std::uint64_t count,
                                 const korva::ValueArray& textureIndex) {
  if (textureIndex.empty() || !std::all_of(textureIndex.begin(), textureIndex.end(), IsNumber))
    return false;
  // Segments past the end of the array take its last index.
  const auto indexAt = [&](std::size_t j) -> const korva::Value& {
    // Not empty by the check above, so size() - 1 cannot wrap. With indexes 5, 7 and four points,
    // the three segments take 5, 7, 7.
    return textureIndex[std::min(j, textureIndex.size() - 1)];
  };
  // Copied before anything changes, so this line's own points() may be passed.
  std::optional<std::vector<QRVMapPoint>> copied = QRVCopyMapPoints(points, count);
  if (!copied) return false;
  std::vector<QRVMapPoint> copy = std::move(*copied);

  std::vector<std::vector<korva::Coordinate>> parts;
  // One index per part: the first is entered here, and each cut below adds the index of the part
  // it opens.
  korva::ValueArray partIndexes{indexAt(0)};
  std::vector<korva::Coordinate> current;
  std::int64_t currentIndex = indexAt(0).toInteger();
  // Points A B C D with indexes 1, 1, 2 give the parts A B C and C D with indexes 1 and 2: the
  // change is seen at C, where segment 2 starts.
  for (std::size_t j = 0; j < copy.size(); ++j) {
    current.push_back(QRVCoordinateForMapPointInternal(copy[j]));
    // The last point starts no segment, so it closes the open part before an index is looked up
    // for it. A single point gives one part of one point.
    if (j + 1 == copy.size()) {
      parts.push_back(current);
      break;
    }
    const std::int64_t index = indexAt(j).toInteger();
    if (index != currentIndex) {
      partIndexes.push_back(indexAt(j));
      currentIndex = index;
      // The point where the index changes ends this part and starts the next.
      parts.push_back(current);
      current.assign(1, current.back());
    }
  }

  // No input is refused from here on, so the members change together; setPoints also drops the
  // cached bounding rectangle.
  setPoints(std::move(copy));
  partPoints_ = std::move(parts);
  textureIndexs_ = std::move(partIndexes);
  textureIndex_ = textureIndex;
  return true;
}

bool QRVPolyline::setPolylineWithPoints(const QRVMapPoint* points, std::uint64_t count,
                                        const korva::ValueArray& textureIndex) {
  if (!initWithPoints(points, count, textureIndex)) return false;
  postOverlayUpdateMessage();
  return true;
}

bool QRVPolyline::setPolylineWithCoordinates(const korva::Coordinate* coordinates,
                                             std::uint64_t count,
                                             const korva::ValueArray& textureIndex) {
  if (coordinates == nullptr || count == 0 || textureIndex.empty()) return false;
  std::optional<std::vector<QRVMapPoint>> points = QRVMapPointsForCoordinates(coordinates, count);
  if (!points) return false;
  return setPolylineWithPoints(points->data(), points->size(), textureIndex);
}

// An empty line, an empty array or an element that is not a number is refused by initWithPoints,
// and the result is dropped: nothing changes and nothing is posted.
void QRVPolyline::settextureIndex(const std::optional<korva::ValueArray>& textureIndex) {
  if (!textureIndex) return;
  // The current points are copied inside before they are replaced.
  setPolylineWithPoints(points().data(), points().size(), *textureIndex);
}

bool QRVPolyline::intersectsMapRect(const QRVMapRect& rect) const {
  const QRVMapRect b = boundingMapRect();
  const double rx = rect.origin.x;
  const double ry = rect.origin.y;
  const double rw = rect.size.width;
  const double rh = rect.size.height;
  if (b.size.width == 0) {
    // Vertical (or a single point): its x within the query, its y range
    // overlapping after truncation to whole units.
    return rx <= b.origin.x && b.origin.x <= rx + rw &&
           ry <= std::trunc(b.origin.y + b.size.height) && std::trunc(b.origin.y) <= ry + rh;
  }
  // Horizontal: the same test with the axes swapped. For a line from x 5.8 to 9.9, a query over x
  // 0 to 5 hits, as 5.8 truncates to 5, while one starting at x 9.5 misses, as 9.9 truncates to 9.
  if (b.size.height == 0) {
    return ry <= b.origin.y && b.origin.y <= ry + rh &&
           rx <= std::trunc(b.origin.x + b.size.width) && std::trunc(b.origin.x) <= rx + rw;
  }
  return QRVMapRectIntersectsRectInternal(b, rect);
}
