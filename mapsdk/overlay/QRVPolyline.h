// Polylines: a line through map points, drawn by a polyline view. A textured
// polyline also carries one texture (or colour) index per segment and keeps
// the line cut into parts of equal index, which the view draws one by one.
//
// Every change of the points posts QRVNotificationUptateOverlays (QRVOverlay.h);
// constructors and initialisers post nothing. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVShape.h"
#include "platform/base/value.h"

class QRVPolyline : public QRVMultiPoint, public QRVOverlay {
 public:
  // An empty line.
  QRVPolyline() = default;
  // A copy of `count` points; empty for a null pointer or a count of 0.
  QRVPolyline(const QRVMapPoint* points, std::uint64_t count);
  // The map points of `count` coordinates; empty for a null pointer or 0.
  QRVPolyline(const korva::Coordinate* coordinates, std::uint64_t count);

  static std::shared_ptr<QRVPolyline> polylineWithPoints(const QRVMapPoint* points,
                                                         std::uint64_t count);
  static std::shared_ptr<QRVPolyline> polylineWithCoordinates(const korva::Coordinate* coordinates,
                                                              std::uint64_t count);
  // Null when the parts cannot be built (see initWithPoints).
  static std::shared_ptr<QRVPolyline> polylineWithPoints(const QRVMapPoint* points,
                                                         std::uint64_t count,
                                                         const korva::ValueArray& textureIndex);
  static std::shared_ptr<QRVPolyline> polylineWithCoordinates(
      const korva::Coordinate* coordinates, std::uint64_t count,
      const korva::ValueArray& textureIndex);

  // Replaces the points. With a texture index set, the parts are rebuilt for
  // the new points (through setPolylineWithPoints with the stored index);
  // without one, earlier parts stay as they were. False, with nothing
  // changed, for a null pointer or no points; posts on success.
  virtual bool resetPoints(const QRVMapPoint* points, std::uint64_t count);
  bool setPolylineWithPoints(const QRVMapPoint* points, std::uint64_t count) {
    return resetPoints(points, count);
  }
  bool setPolylineWithCoordinates(const korva::Coordinate* coordinates, std::uint64_t count);

  // Takes the points and cuts them into parts of equal texture index, on a
  // fresh or an existing line: segment i (point i to i + 1) has index i of
  // `textureIndex`, whose last index repeats for segments past its end. The
  // parts share their boundary points. False, with nothing changed, for an
  // empty index array, an element that is not a number, a null pointer or no
  // points. Posts nothing.
  bool initWithPoints(const QRVMapPoint* points, std::uint64_t count,
                      const korva::ValueArray& textureIndex);
  // initWithPoints, then posts on success.
  bool setPolylineWithPoints(const QRVMapPoint* points, std::uint64_t count,
                             const korva::ValueArray& textureIndex);
  bool setPolylineWithCoordinates(const korva::Coordinate* coordinates, std::uint64_t count,
                                  const korva::ValueArray& textureIndex);

  // The index array as given, or nothing. setTextureIndex only stores it;
  // settextureIndex rebuilds the parts for the current points (as
  // setPolylineWithPoints) and does nothing without an array.
  const std::optional<korva::ValueArray>& textureIndex() const { return textureIndex_; }
  void setTextureIndex(std::optional<korva::ValueArray> textureIndex) {
    textureIndex_ = std::move(textureIndex);
  }
  void settextureIndex(const std::optional<korva::ValueArray>& textureIndex);

  // The parts (coordinates in the SDK's type) and the index each is drawn
  // with, in step; empty until the texture index is first applied.
  const std::vector<std::vector<korva::Coordinate>>& partPoints() const { return partPoints_; }
  const korva::ValueArray& textureIndexs() const { return textureIndexs_; }

  korva::Coordinate coordinate() const override { return QRVMultiPoint::coordinate(); }
  QRVMapRect boundingMapRect() const override { return QRVMultiPoint::boundingMapRect(); }
  // A line with no width or no height is tested by its extent, whole map
  // units at its ends; any other by rectangle intersection.
  bool respondsToIntersectsMapRect() const override { return true; }
  bool intersectsMapRect(const QRVMapRect& rect) const override;
  std::uint64_t hash() const override { return QRVShape::hash(); }

 private:
  std::optional<korva::ValueArray> textureIndex_;
  std::vector<std::vector<korva::Coordinate>> partPoints_;
  korva::ValueArray textureIndexs_;
};
