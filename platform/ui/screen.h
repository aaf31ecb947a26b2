// The main screen: its bounds in points and its scales, kept in Device so the
// SDKs that read the screen for their requests see the same values.
// Any thread.
#pragma once

#include "platform/ui/geometry.h"

namespace korva::ui {

class Screen {
 public:
  static Screen& main();

  Rect bounds() const;
  // Points to pixels of the drawing surfaces (1, 2 or 3).
  double scale() const;
  // Points to physical pixels (1, 2, 2.608, 3); the scale unless set apart.
  double nativeScale() const;
  // Bounds × scale, in pixels, truncated.
  Size pixelSize() const;
  // Bounds × native scale, in physical pixels.
  Rect nativeBounds() const;

  // Settings for the stand-in (the driver and tests choose the device).
  void setBounds(Size size);
  void setScale(double scale);
  void setNativeScale(double scale);

 private:
  Screen() = default;
};

}  // namespace korva::ui
