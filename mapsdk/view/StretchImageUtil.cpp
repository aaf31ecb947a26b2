/*
 * Builds stretchable images from bundle files and wraps them in image views or buttons. The one
 * rectangle passed in has two roles: its origin gives the stretch caps for every image, and its
 * size overrides the natural size, each dimension on its own. An origin of (10, 12) with size 0 by
 * 40 on a 60 by 30 image gives caps 10 and 12 and a frame of 60 by 40.
 */
#include "mapsdk/view/StretchImageUtil.h"

#include "mapsdk/view/BundleUtil.h"

using korva::ui::Image;
using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::Size;

std::shared_ptr<Image> StretchImageUtil::getStretchImage(const std::optional<std::string>& name,
                                                         Point stretchPoint) {
  auto path = getMyBundlePathAllDpi(name);
  if (!path) return nullptr;
  auto image = Image::fromFile(*path);
  if (!image) return nullptr;
  // Caps are whole numbers: 12.7 becomes 12.
  return image->stretchable(static_cast<int>(stretchPoint.x), static_cast<int>(stretchPoint.y));
}

std::shared_ptr<korva::ui::ImageView> StretchImageUtil::getStretchImageViewWithImageName(
    const std::optional<std::string>& name, const std::optional<std::string>& highlightedName,
    Rect stretchByRect) {
  auto view = std::make_shared<korva::ui::ImageView>(getStretchImage(name, stretchByRect.origin));
  view->setHighlightedImage(getStretchImage(highlightedName, stretchByRect.origin));
  // Must come before the frame is read, as a dimension not overridden below keeps the fitted
  // value.
  view->sizeToFit();
  Rect frame = view->frame();
  if (stretchByRect.size.width > 0) frame.size.width = stretchByRect.size.width;
  if (stretchByRect.size.height > 0) frame.size.height = stretchByRect.size.height;
  view->setFrame(frame);
  return view;
}

std::shared_ptr<korva::ui::Button> StretchImageUtil::getStretchButtonWithImageName(
    const std::optional<std::string>& name, const std::optional<std::string>& highlightedName,
    const std::optional<std::string>& disabledName, Rect stretchByRect) {
  auto normal = getStretchImage(name, stretchByRect.origin);
  auto highlighted = getStretchImage(highlightedName, stretchByRect.origin);
  auto disabled = getStretchImage(disabledName, stretchByRect.origin);
  auto button = std::make_shared<korva::ui::Button>(korva::ui::ButtonType::Custom);
  button->setBackgroundImage(normal, korva::ui::kControlStateNormal);
  button->setBackgroundImage(highlighted, korva::ui::kControlStateHighlighted);
  button->setBackgroundImage(disabled, korva::ui::kControlStateDisabled);
  // The disabled image never decides the size; without the other two, a dimension not given by the
  // rectangle is 0.
  const auto& sizing = normal ? normal : highlighted;
  Size size = sizing ? sizing->size() : Size{};
  if (stretchByRect.size.width > 0) size.width = stretchByRect.size.width;
  if (stretchByRect.size.height > 0) size.height = stretchByRect.size.height;
  button->setFrame({{0, 0}, size});
  return button;
}
