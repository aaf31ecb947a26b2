// Stretchable images, image views and buttons made from the SDK's bundle
// images (callouts and their buttons). Main thread for the views.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"

class StretchImageUtil {
 public:
  StretchImageUtil() = delete;

  // The bundle image with the point's x as left cap and y as top cap; null
  // for a missing name or image.
  static std::shared_ptr<korva::ui::Image> getStretchImage(const std::optional<std::string>& name,
                                                           korva::ui::Point stretchPoint);
  // Images stretched at the rectangle's origin; the view fits the image, then
  // takes the rectangle's width and height where these are above 0.
  static std::shared_ptr<korva::ui::ImageView> getStretchImageViewWithImageName(
      const std::optional<std::string>& name, const std::optional<std::string>& highlightedName,
      korva::ui::Rect stretchByRect);
  // A custom button with the three images as normal, highlighted and
  // disabled backgrounds, sized by the rectangle where above 0, else by the
  // normal image (the highlighted one when there is no normal one).
  static std::shared_ptr<korva::ui::Button> getStretchButtonWithImageName(
      const std::optional<std::string>& name, const std::optional<std::string>& highlightedName,
      const std::optional<std::string>& disabledName, korva::ui::Rect stretchByRect);
};
