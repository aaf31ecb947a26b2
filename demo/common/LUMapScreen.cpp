/*
 * Holds the map steps that screens have in common: creating the view, attaching and detaching it
 * as the screen comes and goes, and drawing markers and circles. showMarkerWithCircle changes the
 * map's contents in main-queue blocks; the map then needs views for them, which a delegate can
 * build with imageAnnotationView and circleView.
 */
#include "demo/common/LUMapScreen.h"

#include <typeinfo>

#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "platform/base/dispatch.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"

namespace lu {

std::shared_ptr<QRVMapView> makeScreenMapView(const korva::ui::Rect& bounds) {
  const double bar = korva::ui::kNavigationBarHeight;
  // The map starts below the navigation bar and loses that much height; the max keeps bounds
  // shorter than the bar from giving a negative height.
  auto map = QRVMapView::create(
      korva::ui::Rect{{0, bar}, {bounds.size.width, std::max(0.0, bounds.size.height - bar)}});
  if (map) map->setZoomLevel(kMapScreenZoomLevel);
  return map;
}

void mapScreenWillAppear(QRVMapView& map, const std::shared_ptr<QRVMapViewDelegate>& delegate) {
  map.viewWillAppear();
  map.setDelegate(delegate);
}

void mapScreenWillDisappear(QRVMapView& map) {
  map.viewWillDisappear();
  map.setDelegate(nullptr);
}

std::shared_ptr<QRVAnnotationView> imageAnnotationView(
    QRVMapView& map, const std::shared_ptr<QRVAnnotation>& annotation,
    const std::string& reuseIdentifier, const std::string& imageName) {
  auto view = map.dequeueReusableAnnotationViewWithIdentifier(reuseIdentifier);
  if (!view) view = std::make_shared<QRVAnnotationView>(annotation, reuseIdentifier);
  // Needed for a reused view, which may still carry the annotation it was last shown for.
  view->setAnnotation(annotation);
  view->setImage(korva::ui::Image::named(imageName));
  return view;
}

std::shared_ptr<QRVOverlayView> circleView(const std::shared_ptr<QRVOverlay>& overlay,
                                           korva::ui::Color fill, korva::ui::Color outline) {
  if (!overlay) return nullptr;
  // Exactly a circle: subclasses have views of their own.
  const QRVOverlay& shape = *overlay;
  if (typeid(shape) != typeid(QRVCircle)) return nullptr;
  auto view = QRVCircleView::create(overlay);
  if (!view) return nullptr;
  view->setFillColor(fill);
  view->setStrokeColor(outline);
  return view;
}

void showMarkerWithCircle(const std::weak_ptr<QRVMapView>& map,
                          std::shared_ptr<QRVPointAnnotation> marker,
                          std::shared_ptr<QRVCircle> circle, korva::Coordinate coordinate,
                          double radius, std::optional<std::string> title) {
  auto& main = *korva::DispatchQueue::main();
  // Each block holds the map weakly and locks it afresh, so a map released between two blocks just
  // ends the remaining steps.
  main.async([map, marker, coordinate, title = std::move(title)] {
    auto view = map.lock();
    if (!view) return;
    marker->setCoordinate(coordinate);
    marker->setTitle(title);
    // Clears every annotation, including this marker from an earlier update, so repeated points
    // leave exactly one on the map.
    view->removeAnnotations(view->annotations());
    view->addAnnotation(marker);
  });
  main.async([map, circle, coordinate, radius] {
    auto view = map.lock();
    if (!view) return;
    circle->setCoordinate(coordinate);
    circle->setRadius(radius);
    view->removeOverlays(view->overlays());
    view->addOverlay(circle);
  });
  main.async([map, coordinate] {
    if (auto view = map.lock()) view->setCenterCoordinate(coordinate, true);
  });
}

}  // namespace lu
