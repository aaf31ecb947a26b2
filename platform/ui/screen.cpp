/*
 * Passes each read and setting on to the current Device and keeps no copy, so the pixel sizes are
 * worked out again on every call.
 */
#include "platform/ui/screen.h"

#include <cmath>

#include "platform/device/device.h"

namespace korva::ui {

Screen& Screen::main() {
  static Screen screen;
  return screen;
}

Rect Screen::bounds() const {
  const ScreenBounds b = Device::current().screenBounds();
  return {b.x, b.y, b.width, b.height};
}

double Screen::scale() const { return Device::current().screenScale(); }

double Screen::nativeScale() const { return Device::current().screenNativeScale(); }

Size Screen::pixelSize() const {
  const Rect b = bounds();
  const double s = scale();
  // A partial pixel is dropped: 333.5 points at scale 3 make 1000.5, so 1000.
  return {std::floor(b.width() * s), std::floor(b.height() * s)};
}

Rect Screen::nativeBounds() const {
  const Rect b = bounds();
  const double s = nativeScale();
  // Not rounded, unlike pixelSize: 414 points at 2.608 stay 1079.712.
  return {0, 0, b.width() * s, b.height() * s};
}

void Screen::setBounds(Size size) {
  Device::current().setScreenBounds({0, 0, size.width, size.height});
}

void Screen::setScale(double scale) { Device::current().setScreenScale(scale); }

void Screen::setNativeScale(double scale) { Device::current().setScreenNativeScale(scale); }

}  // namespace korva::ui
