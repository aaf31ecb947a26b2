// What an overlay view needs of the map view that shows it: the conversions
// between coordinates, map rectangles and points of a platform view, the
// internal view's map status and the internal view itself. The public map
// view implements it; overlay views hold it weakly.
//
// A null `view` argument means the window. Main thread only.
#pragma once

#include <memory>

#include "mapsdk/view/MapController.h"
#include "mapsdk/view/QRVGeometry.h"
#include "platform/location/location.h"
#include "platform/ui/geometry.h"

class MapView;
namespace korva::ui {
class View;
}

class QRVBaseView {
 public:
  virtual ~QRVBaseView() = default;

  // convertCoordinate:toPointToView:
  virtual korva::ui::Point convertCoordinate(korva::Coordinate coordinate,
                                             const korva::ui::View* view) = 0;
  // convertPoint:toCoordinateFromView:
  virtual korva::Coordinate convertPoint(korva::ui::Point point, const korva::ui::View* view) = 0;
  // convertRect:toRegionFromView:
  virtual QRVCoordinateRegion convertRect(const korva::ui::Rect& rect,
                                          const korva::ui::View* view) = 0;
  // convertMapRect:toRectToView:
  virtual korva::ui::Rect convertMapRect(const QRVMapRect& rect, const korva::ui::View* view) = 0;
  // The internal view's status; all zero without an internal view.
  virtual QRMapStatus getIntenalMapStatus() = 0;
  // The internal view; null without one.
  virtual std::shared_ptr<MapView> getMapView() = 0;
};
