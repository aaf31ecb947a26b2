// The simple annotation model: a shape (title, subtitle, hash) with a
// coordinate. Moving it after its first coordinate posts
// QRVNotificationUptateAnnotationCoordinate with the annotation as the
// object (as a const QRVAnnotation*), so the map view moves its view.
// Main thread.
#pragma once

#include "mapsdk/overlay/QRVShape.h"

class QRVPointAnnotation : public QRVShape {
 public:
  QRVPointAnnotation() = default;

  korva::Coordinate coordinate() const override { return coordinate_; }
  // Nothing for the stored coordinate; the first one is only stored.
  void setCoordinate(korva::Coordinate coordinate) override;

 private:
  korva::Coordinate coordinate_{};
  bool coordinateSet_ = false;
};
