// The public map view's annotation operations: forwards to its annotation
// side, and the host through which that side reaches the map view (its
// internal view, conversions, map state, delegate and redraw).
#include <cmath>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/LocationView.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRVMapView.h"

using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::Size;

namespace {

// Translates the annotation side's method names into the map view's, so that one lookup,
// delegateFor, serves both. A new enumerator needs its own case here, or it falls through to the
// return after the switch.
QRVMapViewDelegateMethod delegateMethodFor(QRVAnnotationDelegateMethod method) {
  switch (method) {
    case QRVAnnotationDelegateMethod::viewForAnnotation:
      return QRVMapViewDelegateMethod::mapViewViewForAnnotation;
    case QRVAnnotationDelegateMethod::didAddAnnotationViews:
      return QRVMapViewDelegateMethod::mapViewDidAddAnnotationViews;
    case QRVAnnotationDelegateMethod::didSelectAnnotationView:
      return QRVMapViewDelegateMethod::mapViewDidSelectAnnotationView;
    case QRVAnnotationDelegateMethod::didDeselectAnnotationView:
      return QRVMapViewDelegateMethod::mapViewDidDeselectAnnotationView;
    case QRVAnnotationDelegateMethod::didChangeDragState:
      return QRVMapViewDelegateMethod::mapViewAnnotationViewDidChangeDragStateFromOldState;
    case QRVAnnotationDelegateMethod::annotationViewForBubble:
      return QRVMapViewDelegateMethod::mapViewAnnotationViewForBubble;
  }
  // Reached only by a value that matches no case; such a value is answered as if the view for an
  // annotation had been asked about.
  return QRVMapViewDelegateMethod::mapViewViewForAnnotation;
}

}  // namespace

// Being nested in QRVMapView, the host can use the view's private members. It keeps a plain
// reference, so it must not be called once the map view is gone.
class QRVMapView::AnnotationHost final : public QRVMapAnnotationsHost {
 public:
  explicit AnnotationHost(QRVMapView& view) : view_(view) {}

  std::shared_ptr<korva::ui::View> annotationParentView() override {
    return view_.annotationParentView();
  }
  std::shared_ptr<korva::ui::View> internalMapView() override { return view_.m_mapView; }
  Point pointForCoordinate(korva::Coordinate coordinate) override {
    if (!view_.m_mapView) return {MapView::kNoPoint, MapView::kNoPoint};
    // The conversion takes two steps, coordinate to Mercator and Mercator to screen, because the
    // internal view works in Mercator units.
    const _korva_vi::_VDPoint mc = QRTransCoordinateToMC(coordinate);
    return view_.m_mapView->geoPointToScrpt(QRPointMake(mc.x, mc.y));
  }
  korva::Coordinate coordinateForPoint(Point point) override {
    // With no internal view the answer is the coordinate of Mercator (0, 0). It is an ordinary
    // value, so the caller gets no sign that nothing was converted.
    if (!view_.m_mapView) return QRTransMCToCoordinate({0, 0});
    // The point comes in the outer map view's space and has to be moved into the internal view's
    // own space before it can be turned into a map position.
    const Point inner = view_.m_mapView->convertPointFromView(point, &view_);
    const QRPoint mc = view_.m_mapView->scrPtToGeoPoint(inner);
    return QRTransMCToCoordinate({mc.x, mc.y});
  }
  Size mapViewSize() override { return view_.frame().size; }
  QRMapStatus internalMapStatus() override { return view_.getIntenalMapStatus(); }
  void setDrawFlag(bool flag) override {
    if (view_.m_mapView) view_.m_mapView->setDrawFlag(flag);
  }
  void setCenterCoordinate(korva::Coordinate coordinate, bool animated) override {
    view_.setCenterCoordinate(coordinate, animated);
  }
  QRVMapRect visibleMapRect() override { return view_.visibleMapRect(); }
  void setVisibleMapRect(const QRVMapRect& rect, bool animated) override {
    view_.setVisibleMapRect(rect, animated);
  }
  void updateMap() override { view_.updateMap(); }

  // Passing false makes updateLocationPosition restack the circle and the markers as well as place
  // them. Without a fix that method returns before it creates anything.
  void updateUserLocationBeforeAnnotations() override {
    if (view_._showsUserLocation && view_._userLocation) view_.updateLocationPosition(false);
  }
  // The result says whether the view was the user's marker: false means that it is some other
  // annotation view and has not been moved.
  bool placeUserLocationView(QRVAnnotationView& view, Point point) override {
    if (dynamic_cast<LocationView*>(&view) == nullptr) return false;
    view.setCenter(point);
    return true;
  }
  // Half the image's height above the marker's centre.
  std::optional<Point> userLocationCalloutAnchor(QRVAnnotationView& view) override {
    if (dynamic_cast<LocationView*>(&view) == nullptr) return std::nullopt;
    // With the centre at (100, 200) and an image 40 high, the anchor is (100, 180). Without an
    // image the height counts as 0 and the anchor is the centre itself.
    const double height = view.image() ? view.image()->size().height : 0;
    return Point{view.center().x, view.center().y - height / 2};
  }

  // Asks by method, not just for a delegate, so the annotation side can learn beforehand whether a
  // particular callback would be delivered.
  bool delegateImplements(QRVAnnotationDelegateMethod method) override {
    return view_.delegateFor(delegateMethodFor(method)) != nullptr;
  }
  std::shared_ptr<QRVAnnotationView> delegateViewForAnnotation(
      const std::shared_ptr<QRVAnnotation>& annotation) override {
    auto delegate = view_.delegateFor(QRVMapViewDelegateMethod::mapViewViewForAnnotation);
    // Null can mean that no delegate answers for this method or that the delegate itself returned
    // no view; the caller cannot tell the two apart.
    return delegate ? delegate->mapViewViewForAnnotation(view_, annotation) : nullptr;
  }
  void delegateDidAddAnnotationViews(
      const std::vector<std::shared_ptr<QRVAnnotationView>>& views) override {
    if (auto d = view_.delegateFor(QRVMapViewDelegateMethod::mapViewDidAddAnnotationViews)) {
      d->mapViewDidAddAnnotationViews(view_, views);
    }
  }
  void delegateDidSelectAnnotationView(const std::shared_ptr<QRVAnnotationView>& view) override {
    if (auto d = view_.delegateFor(QRVMapViewDelegateMethod::mapViewDidSelectAnnotationView)) {
      d->mapViewDidSelectAnnotationView(view_, view);
    }
  }
  void delegateDidDeselectAnnotationView(const std::shared_ptr<QRVAnnotationView>& view) override {
    if (auto d = view_.delegateFor(QRVMapViewDelegateMethod::mapViewDidDeselectAnnotationView)) {
      d->mapViewDidDeselectAnnotationView(view_, view);
    }
  }
  // Both states have the same type, so the compiler would not notice a swap: the new state comes
  // first and the old one second, here and in the delegate call.
  void delegateDidChangeDragState(const std::shared_ptr<QRVAnnotationView>& view,
                                  QRVAnnotationViewDragState newState,
                                  QRVAnnotationViewDragState oldState) override {
    if (auto d = view_.delegateFor(
            QRVMapViewDelegateMethod::mapViewAnnotationViewDidChangeDragStateFromOldState)) {
      d->mapViewAnnotationViewDidChangeDragStateFromOldState(view_, view, newState, oldState);
    }
  }
  void delegateAnnotationViewForBubble(const std::shared_ptr<QRVAnnotationView>& view) override {
    if (auto d = view_.delegateFor(QRVMapViewDelegateMethod::mapViewAnnotationViewForBubble)) {
      d->mapViewAnnotationViewForBubble(view_, view);
    }
  }

 private:
  QRVMapView& view_;
};

// May be called again on a live map view. The previous side is unregistered first, so that it does
// not go on receiving notifications next to its successor.
void QRVMapView::initAnnotations() {
  if (_annotationSide) _annotationSide->unregisterNotifications();
  annotationHost_ = std::make_shared<AnnotationHost>(*this);
  // The side is handed the host object, not the shared pointer, so it gains no ownership:
  // annotationHost_ keeps the host alive and has to be set before this line.
  _annotationSide = std::make_shared<QRVMapAnnotations>(*annotationHost_);
  _annotationSide->registerNotifications();
}

// Unregistering comes first so that no notification reaches the side while its annotations are
// being removed. A second call returns at once, and afterwards the forwards below give their empty
// answers.
void QRVMapView::uninitAnnotations() {
  if (!_annotationSide) return;
  _annotationSide->unregisterNotifications();
  _annotationSide->removeAll();
  _annotationSide.reset();
}

// Annotation views, the location markers and the accuracy circle are all children of the internal
// view's touch view, which is why stacking them is a matter of sibling order. Null without an
// internal view.
std::shared_ptr<korva::ui::View> QRVMapView::annotationParentView() const {
  return m_mapView ? m_mapView->tapDectectView() : nullptr;
}

// Draws nothing itself: it posts a notification with this map view as the object, which lets an
// observer tell which map is meant.
void QRVMapView::updateMap() {
  QRVNotificationCenter::sharedInstance().defaultCenter().post(
      korva::Notification(QRVNotificationMainMapPaint, this));
}

// ---- Forwards -------------------------------------------------------------------

std::vector<std::shared_ptr<QRVAnnotation>> QRVMapView::annotations() const {
  // Before initAnnotations and after uninitAnnotations there is no side, and the list is empty
  // rather than an error. The other queries below likewise answer null, empty or false.
  return _annotationSide ? _annotationSide->annotations()
                         : std::vector<std::shared_ptr<QRVAnnotation>>{};
}

void QRVMapView::addAnnotation(const std::shared_ptr<QRVAnnotation>& annotation) {
  // Without a side the annotation is dropped, not queued, so initAnnotations has to run before
  // anything is added.
  if (_annotationSide) _annotationSide->addAnnotation(annotation);
}

void QRVMapView::addAnnotations(const std::vector<std::shared_ptr<QRVAnnotation>>& annotations) {
  if (_annotationSide) _annotationSide->addAnnotations(annotations);
}

void QRVMapView::removeAnnotation(const std::shared_ptr<QRVAnnotation>& annotation) {
  if (_annotationSide) _annotationSide->removeAnnotation(annotation);
}

void QRVMapView::removeAnnotations(const std::vector<std::shared_ptr<QRVAnnotation>>& annotations) {
  if (_annotationSide) _annotationSide->removeAnnotations(annotations);
}

std::shared_ptr<QRVAnnotationView> QRVMapView::viewForAnnotation(
    const std::shared_ptr<QRVAnnotation>& annotation) const {
  return _annotationSide ? _annotationSide->viewForAnnotation(annotation) : nullptr;
}

std::shared_ptr<QRVAnnotationView> QRVMapView::dequeueReusableAnnotationViewWithIdentifier(
    const std::optional<std::string>& identifier) {
  return _annotationSide ? _annotationSide->dequeueReusableAnnotationViewWithIdentifier(identifier)
                         : nullptr;
}

void QRVMapView::selectAnnotation(const std::shared_ptr<QRVAnnotation>& annotation, bool animated) {
  if (_annotationSide) _annotationSide->selectAnnotation(annotation, animated);
}

void QRVMapView::deselectAnnotation(const std::shared_ptr<QRVAnnotation>& annotation,
                                    bool animated) {
  if (_annotationSide) _annotationSide->deselectAnnotation(annotation, animated);
}

void QRVMapView::showAnnotations(const std::vector<std::shared_ptr<QRVAnnotation>>& annotations,
                                 bool animated) {
  if (_annotationSide) _annotationSide->showAnnotations(annotations, animated);
}

std::vector<std::shared_ptr<QRVAnnotation>> QRVMapView::annotationsInCoordinateBounds(
    const QRVCoordinateBounds& bounds) const {
  return _annotationSide ? _annotationSide->annotationsInCoordinateBounds(bounds)
                         : std::vector<std::shared_ptr<QRVAnnotation>>{};
}

bool QRVMapView::isSelectedAnnotationViewFront() const {
  return _annotationSide && _annotationSide->isSelectedAnnotationViewFront();
}

void QRVMapView::setIsSelectedAnnotationViewFront(bool front) {
  // The setting is held by the side alone. A value set while there is no side is lost, and the
  // getter above then reports false.
  if (_annotationSide) _annotationSide->setIsSelectedAnnotationViewFront(front);
}

bool QRVMapView::isPaoPaoViewShow() const {
  return _annotationSide && _annotationSide->isPaoPaoViewShow();
}
