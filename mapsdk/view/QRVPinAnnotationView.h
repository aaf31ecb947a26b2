// The pin: an annotation view showing one of three shared pin images, its
// bottom centre on the annotation's point, optionally dropping in from the
// top of the map when the map view adds it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mapsdk/view/QRVAnnotationView.h"

using QRVPinAnnotationColor = std::uint64_t;
inline constexpr QRVPinAnnotationColor QRVPinAnnotationColorRed = 0;
inline constexpr QRVPinAnnotationColor QRVPinAnnotationColorGreen = 1;
inline constexpr QRVPinAnnotationColor QRVPinAnnotationColorPurple = 2;

class QRVPinAnnotationView : public QRVAnnotationView {
 public:
  // The red pin, offset up by half its height.
  QRVPinAnnotationView(std::shared_ptr<QRVAnnotation> annotation,
                       std::optional<std::string> reuseIdentifier);

  QRVPinAnnotationColor pinColor() const { return pinColor_; }
  // A colour above 2, or the current one, changes nothing; the centre
  // offset stays.
  void setPinColor(QRVPinAnnotationColor color);
  // Read by the map view when it adds the view.
  bool animatesDrop() const { return animatesDrop_; }
  void setAnimatesDrop(bool drops) { animatesDrop_ = drops; }

  // The image of a colour (0 to 2), loaded from the bundle on its first use
  // and kept for the process; null for another colour or a missing image
  // (asked for again next time). Any thread.
  static std::shared_ptr<korva::ui::Image> pinImage(QRVPinAnnotationColor color);

 private:
  QRVPinAnnotationColor pinColor_ = QRVPinAnnotationColorRed;
  bool animatesDrop_ = false;
};
