// What the map screens share about their one map view: where it sits, how
// it follows the screen's appearance, the image markers and circles they
// draw, and the marker-with-circle update that follows a point.
//
// A screen owns its QRVMapView, forwards its own will-appear and
// will-disappear to it through mapScreenWillAppear / mapScreenWillDisappear
// (it is the map's delegate only while visible) and answers the map's
// viewForAnnotation / viewForOverlay with imageAnnotationView / circleView.
// Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVOverlayView.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVAnnotationView.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view.h"

namespace lu {

inline constexpr float kMapScreenZoomLevel = 19;
// The accuracy circle's fill (translucent green) and the fence circle's
// (translucent blue); both draw their outline fully transparent.
inline constexpr korva::ui::Color kAccuracyCircleFill{0, 1, 0, 0.3};
inline constexpr korva::ui::Color kFenceCircleFill{0, 0, 1, 0.3};
inline constexpr korva::ui::Color kHiddenCircleOutline{0, 0, 1, 0};

// A map under the navigation bar of a screen whose view has `bounds`: x 0,
// y the bar's height, the full width, the height less the bar's; zoom
// level 19. Null when the map SDK refuses to make a view.
std::shared_ptr<QRVMapView> makeScreenMapView(const korva::ui::Rect& bounds);

// The screen's will-appear: the map resumes and `delegate` hears it.
void mapScreenWillAppear(QRVMapView& map, const std::shared_ptr<QRVMapViewDelegate>& delegate);
// The screen's will-disappear: the map pauses and has no delegate.
void mapScreenWillDisappear(QRVMapView& map);

// The view of `annotation`: one put aside under `reuseIdentifier`, or a new
// one made with it; its image is set to `imageName` on every call.
std::shared_ptr<QRVAnnotationView> imageAnnotationView(
    QRVMapView& map, const std::shared_ptr<QRVAnnotation>& annotation,
    const std::string& reuseIdentifier, const std::string& imageName);

// A new circle view with these colours for an overlay whose class is
// exactly QRVCircle; null for any other overlay.
std::shared_ptr<QRVOverlayView> circleView(const std::shared_ptr<QRVOverlay>& overlay,
                                           korva::ui::Color fill, korva::ui::Color outline);

// Follows a point: three blocks queued on the main queue, in this order:
// the marker moves to `coordinate`, takes `title` and becomes the map's
// only annotation; the circle takes the centre and `radius` (metres) and
// becomes its only overlay; the map centres on the point, animated. A map
// that is gone by then is left alone.
void showMarkerWithCircle(const std::weak_ptr<QRVMapView>& map,
                          std::shared_ptr<QRVPointAnnotation> marker,
                          std::shared_ptr<QRVCircle> circle, korva::Coordinate coordinate,
                          double radius, std::optional<std::string> title);

}  // namespace lu
