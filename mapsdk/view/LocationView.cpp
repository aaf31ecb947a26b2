/*
 * Sets up the user-location marker so that it can be selected, tilted and given a callout; the
 * image is set only when its bundle path is found.
 */
#include "mapsdk/view/LocationView.h"

#include <utility>

#include "mapsdk/view/BundleUtil.h"

LocationView::LocationView(std::shared_ptr<QRVAnnotation> annotation,
                           std::optional<std::string> reuseIdentifier)
    : QRVAnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
  setEnabled(true);
  setEnabled3D(true);
  if (auto path = getMyBundlePath(std::string(kLocationViewImagePath))) {
    setImage(korva::ui::Image::fromFile(*path));
  }
  setCanShowCallout(true);
}

void LocationView::touchesEnded(const korva::ui::TouchList&, const korva::ui::Event&) {}
