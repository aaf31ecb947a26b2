// Circles: a ring of map points around a centre, drawn by a circle view.
//
// Made from a centre and a radius in metres, the ring has n vertices running
// from one step past east through north (map y grows southward) and ending
// at east, not closed. Made from a map rectangle, the radius is half the
// rectangle's larger side in map points and the ring has n + 1 vertices
// running the other way, from east through south, its last repeating its
// first (to single-precision angles). n grows with the radius (getStepsWithRadius).
// Setting the centre or the radius rebuilds the ring from a centre and a
// radius in metres, whichever way the circle was made.
//
// The setters post QRVNotificationUptateOverlays (QRVOverlay.h); constructors
// post nothing. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVShape.h"

class QRVCircle : public QRVMultiPoint, public QRVOverlay {
 public:
  QRVCircle() = default;
  QRVCircle(korva::Coordinate center, double radius);
  explicit QRVCircle(const QRVMapRect& rect);

  static std::shared_ptr<QRVCircle> circleWithCenterCoordinate(korva::Coordinate center,
                                                               double radius);
  static std::shared_ptr<QRVCircle> circleWithMapRect(const QRVMapRect& rect);

  // Rebuild and post; always true.
  bool setCircleWithCenterCoordinate(korva::Coordinate center, double radius);
  bool setCircleWithMapRect(const QRVMapRect& rect);

  korva::Coordinate coordinate() const override { return center_; }
  // Rebuilds (and posts) only when the latitude or the longitude changes.
  void setCoordinate(korva::Coordinate center) override;
  double radius() const { return radius_; }
  // Rebuilds (and posts) only when the radius changes.
  void setRadius(double radius);

  QRVMapRect boundingMapRect() const override { return boundingRect_; }
  std::uint64_t hash() const override { return QRVShape::hash(); }

  // Vertices of a ring of this radius: 30 below 31, 45 below 51, 60 below
  // 101, 90 below 301, 180 below 501, else 360.
  static std::int32_t getStepsWithRadius(double radius);

 private:
  void buildFromCenter(korva::Coordinate center, double radius);
  void buildFromMapRect(const QRVMapRect& rect);

  korva::Coordinate center_;
  double radius_ = 0;
  QRVMapRect boundingRect_ = QRVMapRectNull();
};
