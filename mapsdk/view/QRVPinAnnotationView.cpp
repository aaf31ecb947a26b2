/*
 * Serves shared pin images from a per-process cache and keeps each view's colour and image in
 * step. The constructor and setPinColor both draw on pinImage, so views of one colour share one
 * image object.
 */
#include "mapsdk/view/QRVPinAnnotationView.h"

#include <array>
#include <mutex>
#include <utility>

#include "mapsdk/view/BundleUtil.h"

std::shared_ptr<korva::ui::Image> QRVPinAnnotationView::pinImage(QRVPinAnnotationColor color) {
  static constexpr std::array<const char*, 3> kNames{"pin_red", "pin_green", "pin_purple"};
  static std::mutex mutex;
  static std::array<std::shared_ptr<korva::ui::Image>, 3> images;  // guarded by mutex
  if (color >= kNames.size()) return nullptr;
  // Held across the file load too, so two threads asking for the same colour cannot both load it.
  std::lock_guard lock(mutex);
  auto& image = images[color];
  if (!image) {
    if (auto path = getMyBundlePathAllDpi(std::string(kNames[color]))) {
      image = korva::ui::Image::fromFile(*path);
    }
  }
  return image;
}

QRVPinAnnotationView::QRVPinAnnotationView(std::shared_ptr<QRVAnnotation> annotation,
                                           std::optional<std::string> reuseIdentifier)
    : QRVAnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
  // Set directly: setPinColor(Red) would return early, since pinColor_ already starts as red.
  setImage(pinImage(QRVPinAnnotationColorRed));
  pinColor_ = QRVPinAnnotationColorRed;
  // A frame 40 high gives an offset of -20.
  setCenterOffset({0, -frame().size.height / 2});
  animatesDrop_ = false;
}

void QRVPinAnnotationView::setPinColor(QRVPinAnnotationColor color) {
  if (color == pinColor_ || color > QRVPinAnnotationColorPurple) return;
  pinColor_ = color;
  setImage(pinImage(color));
  setNeedsDisplay();
}
