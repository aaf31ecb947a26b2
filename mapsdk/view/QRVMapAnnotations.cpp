/*
 * Keeps a list of annotations and a dictionary from annotation hash to view, and lays those views
 * over the map as subviews. Adding an annotation and the pass after a drawn frame share one path:
 * convert the coordinate to a point, find or obtain the view, then write its frame unless a drag
 * is moving it. Selection is a flag on the views themselves, so the selected one is found by
 * scanning the dictionary in storage order. Delegate methods run in the middle of these steps and
 * may call back in, which is why loops work on copies or recheck their bounds.
 */
#include "mapsdk/view/QRVMapAnnotations.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/QRVAnnotationNotifications.h"
#include "mapsdk/view/QRVPinAnnotationView.h"

using korva::ui::Point;
using korva::ui::Rect;
using korva::ui::Size;
using korva::ui::Transform3D;

namespace {

// NaN or an infinity in either half makes the point unusable for a frame.
bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

korva::NotificationCenter& sdkCenter() {
  return QRVNotificationCenter::sharedInstance().defaultCenter();
}

}  // namespace

QRVMapAnnotations::QRVMapAnnotations(QRVMapAnnotationsHost& host) : host_(host) {}

// The handlers hold a weak pointer, so a late notification would do nothing, but its observation
// would stay in the center without this call.
QRVMapAnnotations::~QRVMapAnnotations() { unregisterNotifications(); }

// ---- The view dictionary ------------------------------------------------------

QRVMapAnnotations::ViewPtr QRVMapAnnotations::viewForHash(std::uint64_t hash) const {
  auto it = views_.find(hash);
  return it == views_.end() ? nullptr : it->second.view;
}

void QRVMapAnnotations::storeView(std::uint64_t hash, const ViewPtr& view) {
  // The key is the hash, not the object: two annotations with equal hashes share one entry, and
  // storing for the second replaces the view of the first.
  auto it = views_.find(hash);
  if (it != views_.end()) {
    it->second.view = view;  // a replaced value keeps its place
  } else {
    // The counter never goes back, so a hash erased and stored again moves to the end: A gets 0, B
    // gets 1, A erased and stored again gets 2, and the order is B, A.
    views_.emplace(hash, Entry{view, nextOrder_++});
  }
}

std::vector<QRVMapAnnotations::ViewPtr> QRVMapAnnotations::viewsInOrder() const {
  // The map iterates in no useful order, so entries are sorted by their number. The result holds
  // shared pointers of its own, which lets callers deselect views or change the dictionary while
  // they walk it.
  std::vector<const Entry*> entries;
  entries.reserve(views_.size());
  for (const auto& [hash, entry] : views_) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->order < b->order; });
  std::vector<ViewPtr> views;
  views.reserve(entries.size());
  for (const Entry* entry : entries) views.push_back(entry->view);
  return views;
}

// The notification handlers observe every sender, so this test drops views that belong to another
// map view. Without a parent the answer is false.
bool QRVMapAnnotations::ownsAnnotationView(const QRVAnnotationView& view) const {
  auto parent = host_.annotationParentView();
  return parent && view.superview() == parent.get();
}

// In these three states the drag owns the frame; a placement pass writing it would pull the view
// back to its old coordinate.
bool QRVMapAnnotations::isPositioningItself(const QRVAnnotationView& view) {
  const auto state = view.dragState();
  return state == QRVAnnotationViewDragState::Starting ||
         state == QRVAnnotationViewDragState::Dragging ||
         state == QRVAnnotationViewDragState::Canceling;
}

// ---- Obtaining views ----------------------------------------------------------

QRVMapAnnotations::ViewPtr QRVMapAnnotations::makeDefaultView() {
  auto view = std::make_shared<QRVAnnotationView>(nullptr, kQRVDefaultAnnotationViewID);
  // If the picture is not found the view is still returned, just without an image.
  if (auto path = getMyBundlePathAllDpi(std::string("pin_red"))) {
    view->setImage(korva::ui::Image::fromFile(*path));
  }
  // Lifts the view by half its height so that its bottom edge sits on the coordinate: at height 40
  // the offset is -20, and placement puts the top at y - 20 - 20 = y - 40. It is computed after
  // setImage, so a size change made by the image counts.
  view->setCenterOffset({0, -0.5 * view->frame().size.height});
  return view;
}

QRVMapAnnotations::ViewPtr QRVMapAnnotations::obtainView(const AnnotationPtr& annotation,
                                                         std::size_t index,
                                                         std::vector<ViewPtr>* added) {
  ViewPtr view;
  if (host_.delegateImplements(QRVAnnotationDelegateMethod::viewForAnnotation)) {
    view = host_.delegateViewForAnnotation(annotation);
  }
  // A delegate that does not implement the method and one that answers null both end with the
  // default pin.
  if (!view) view = makeDefaultView();
  view->setAnnotation(annotation);
  storeView(annotation->hash(), view);
  // The view is only collected here; the caller reports the batch once its own work is done.
  if (host_.delegateImplements(QRVAnnotationDelegateMethod::didAddAnnotationViews)) {
    added->push_back(view);
  }
  // The annotation's list index becomes the subview index, so views stack in list order with later
  // ones on top.
  if (auto parent = host_.annotationParentView()) parent->insertSubview(view, index);
  return view;
}

// ---- Public operations --------------------------------------------------------

void QRVMapAnnotations::addAnnotation(const AnnotationPtr& annotation) {
  addAnnotationInternal(annotation);
  host_.updateMap();
}

void QRVMapAnnotations::addAnnotations(const std::vector<AnnotationPtr>& annotations) {
  // The draw flag is set once and one redraw is requested for the whole batch, not one per
  // annotation.
  host_.setDrawFlag(true);
  for (const auto& annotation : annotations) addAnnotationInternal(annotation);
  host_.updateMap();
}

void QRVMapAnnotations::removeAnnotation(const AnnotationPtr& annotation) {
  if (!annotation) return;
  std::erase_if(annotations_, [&](const AnnotationPtr& a) { return a.get() == annotation.get(); });
  // This step may reach the delegate through a deselection; by then the list no longer holds the
  // annotation.
  removeAnnotationView(annotation);
}

void QRVMapAnnotations::removeAnnotations(const std::vector<AnnotationPtr>& annotations) {
  for (const auto& annotation : annotations) removeAnnotation(annotation);
}

QRVMapAnnotations::ViewPtr QRVMapAnnotations::viewForAnnotation(
    const AnnotationPtr& annotation) const {
  return annotation ? viewForHash(annotation->hash()) : nullptr;
}

// A missing identifier or an empty slot gives null, and the caller has to make a view itself.
// Slots are filled by removeAnnotationView.
QRVMapAnnotations::ViewPtr QRVMapAnnotations::dequeueReusableAnnotationViewWithIdentifier(
    const std::optional<std::string>& identifier) {
  if (!identifier) return nullptr;
  auto it = reuseViews_.find(*identifier);
  if (it == reuseViews_.end()) return nullptr;
  ViewPtr view = std::move(it->second);
  reuseViews_.erase(it);
  view->prepareForReuse();
  return view;
}

void QRVMapAnnotations::selectAnnotation(const AnnotationPtr& annotation, bool /*animated*/) {
  auto view = viewForAnnotation(annotation);
  // Without the isSelected test, selecting a view again would first clear it and send the delegate
  // a deselection and a selection for no change.
  if (view && !view->isSelected()) selectAnnotationView(view, true, true);
}

void QRVMapAnnotations::deselectAnnotation(const AnnotationPtr& annotation, bool /*animated*/) {
  auto view = viewForAnnotation(annotation);
  if (view && view->isSelected()) deselectAnnotationView(view);
}

void QRVMapAnnotations::showAnnotations(const std::vector<AnnotationPtr>& given, bool animated) {
  std::vector<AnnotationPtr> annotations;
  for (const auto& a : given) {
    if (a) annotations.push_back(a);
  }
  if (annotations.empty()) return;
  // One point spans no rectangle, so the map is moved and not fitted.
  if (annotations.size() == 1) {
    host_.setCenterCoordinate(annotations.front()->coordinate(), animated);
    return;
  }
  QRVMapRect rect = host_.visibleMapRect();
  if (std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y)) {
    // The union starts from an empty rectangle at the first annotation, so the area visible now
    // does not enlarge the result. Points (10, 20) and (40, 5) give origin (10, 5) and size 30 x
    // 15.
    rect = {QRVMapPointForCoordinateInternal(annotations.front()->coordinate()), {0, 0}};
    for (const auto& a : annotations) {
      rect = QRVMapRectUnionWithPoint(rect, QRVMapPointForCoordinateInternal(a->coordinate()));
    }
  }
  // Annotations sharing an x or a y leave a side of zero, which is no extent to fit; one map unit
  // stands in, so 0 x 500 becomes 1 x 500.
  if (rect.size.width == 0) rect.size.width = 1.0;
  if (rect.size.height == 0) rect.size.height = 1.0;
  host_.setVisibleMapRect(rect, animated);
}

std::vector<QRVMapAnnotations::AnnotationPtr> QRVMapAnnotations::annotationsInCoordinateBounds(
    const QRVCoordinateBounds& bounds) const {
  std::vector<AnnotationPtr> inside;
  for (const auto& a : annotations_) {
    const korva::Coordinate c = a->coordinate();
    // A box whose west edge is 170 and east edge is -170 matches nothing, since no longitude is
    // both at least 170 and at most -170. A NaN coordinate fails the comparisons and is left out.
    if (bounds.southWest.latitude <= c.latitude && c.latitude <= bounds.northEast.latitude &&
        bounds.southWest.longitude <= c.longitude && c.longitude <= bounds.northEast.longitude) {
      inside.push_back(a);
    }
  }
  return inside;
}

// ---- Adding and placing -------------------------------------------------------

void QRVMapAnnotations::addAnnotationInternal(const AnnotationPtr& annotation) {
  if (!annotation) return;
  // Repeats are listed too; the hash lookup below then finds the view already made, so a second
  // listing adds no second view.
  annotations_.push_back(annotation);
  Point center;
  // The answer is ignored: the call is made for the point, which is written whether or not it lies
  // on screen.
  isAnnotationViewInScreen(annotation, &center);
  ViewPtr view = viewForHash(annotation->hash());
  if (!view) {
    // The first listing decides the stacking place: if the list is A, B, A and A has no view, the
    // index is 0, not 2.
    const auto first = std::find_if(annotations_.begin(), annotations_.end(),
                                    [&](const AnnotationPtr& a) { return a == annotation; });
    std::vector<ViewPtr> added;
    view = obtainView(annotation, static_cast<std::size_t>(first - annotations_.begin()), &added);
    if (!added.empty() &&
        host_.delegateImplements(QRVAnnotationDelegateMethod::didAddAnnotationViews)) {
      host_.delegateDidAddAnnotationViews(added);
    }
  }
  if (!isPositioningItself(*view)) setAnnotationViewFrame(view, center);
  // Comes after placement because the drop reads the frame just written as its landing place.
  dropPin(view);
}

void QRVMapAnnotations::dropPin(const ViewPtr& view) {
  auto* pin = dynamic_cast<QRVPinAnnotationView*>(view.get());
  if (pin == nullptr || !pin->animatesDrop()) return;
  const Rect frame = view->frame();
  if (!std::isfinite(frame.origin.y)) return;
  const double y = std::trunc(frame.origin.y);
  // A pin landing at or above the top edge has nowhere to fall from, and one landing below the map
  // would not be seen, so both stay where they were placed.
  if (!(y > 0 && y < host_.mapViewSize().height)) return;
  // The jump to the top edge must happen at once; if it were animated, the pin would be seen
  // rising before it falls.
  korva::ui::View::performWithoutAnimation([&] {
    view->setFrame({frame.origin.x, 0, frame.size.width, frame.size.height});
  });
  // The time grows with the fall, at 200 points a second, within half a second and one second: y =
  // 80 gives 0.4, raised to 0.5; y = 150 gives 0.75; y = 300 gives 1.5, cut to 1.
  const float seconds = std::clamp(static_cast<float>(y) / 200.0f, 0.5f, 1.0f);
  korva::ui::View::animate(seconds, [&] {
    view->setFrame({frame.origin.x, y, frame.size.width, frame.size.height});
  });
}

bool QRVMapAnnotations::isAnnotationViewInScreen(const AnnotationPtr& annotation, Point* center) {
  // A null annotation leaves *center untouched, so callers keep the value they initialised it
  // with.
  if (!annotation) return false;
  const Point point = host_.pointForCoordinate(annotation->coordinate());
  if (center != nullptr) *center = point;
  auto internal = host_.internalMapView();
  // The finite test stands before pointInside, so the view is never asked about a NaN or infinite
  // point.
  return internal && finite(point) && internal->pointInside(point, nullptr);
}

void QRVMapAnnotations::setAnnotationViewFrame(const ViewPtr& view, Point p) {
  if (!view) return;
  // A point the map could not convert hides the view where it was.
  if (!finite(p)) {
    view->setHidden(true);
    return;
  }
  const Size map = host_.mapViewSize();
  // Views stay shown up to one map size beyond the edges, so they do not vanish while partly on
  // screen. On a map 400 wide, x may lie between -400 and 800, both ends excluded.
  const bool shown =
      -map.width < p.x && p.x < 2 * map.width && -map.height < p.y && p.y < 2 * map.height;
  view->setHidden(!shown);
  // When the host answers true it has placed the view itself and the frame code below must not
  // move it again. The hidden flag above still applies to it.
  if (host_.placeUserLocationView(*view, p)) return;

  const Point offset = view->centerOffset();
  Point origin;
  double rotation = 0, overlook = 0;
  if (!view->enabled3D()) {
    const Size size = view->frame().size;
    // The view is centred on the point and then shifted by its offset: point (100, 200), size 20 x
    // 40 and offset (0, -20) give origin (90, 160).
    origin = {p.x - size.width / 2 + offset.x, p.y - size.height / 2 + offset.y};
  } else {
    const QRMapStatus status = host_.internalMapStatus();
    rotation = status.rotation;
    overlook = status.overlook;
    // The size is recorded at the first 3D placement and reused afterwards, so later passes centre
    // the view by the same size whatever its frame has become.
    if (!view->annotationViewFrameSize()) {
      const Size size = view->frame().size;
      view->setAnnotationViewFrameSize({std::trunc(size.width), std::trunc(size.height)});
    }
    const Size size = *view->annotationViewFrameSize();
    constexpr double kDegrees = M_PI / 180;
    const double cr = std::cos(rotation * kDegrees), sr = std::sin(rotation * kDegrees);
    const double co = std::cos(overlook * kDegrees);
    // The offset turns with the map and shrinks with the cosine of the tilt. With rotation 90 and
    // no tilt, offset (10, -20) becomes (-20, -10); a tilt of 60 would halve both numbers.
    origin = {p.x - size.width / 2 + offset.x * cr * co + offset.y * sr * co,
              p.y - size.height / 2 - offset.x * sr * co + offset.y * cr * co};
  }
  // A rotation or tilt that is not a number gives no place either.
  if (!finite(origin)) {
    view->setHidden(true);
    return;
  }
  // The transform left by an earlier 3D pass is cleared before the frame is read and written;
  // update3DView receives the current angles last.
  view->setLayerTransform(Transform3D::identity());
  const Size size = view->frame().size;
  view->setFrame({std::trunc(origin.x), std::trunc(origin.y), size.width, size.height});
  if (view->enabled3D()) {
    view->update3DView(static_cast<float>(rotation), static_cast<float>(overlook));
  }
}

void QRVMapAnnotations::checkAnnotationViews() {
  // Stands before the empty check because the user location must be updated even when no
  // annotation is listed.
  host_.updateUserLocationBeforeAnnotations();
  if (annotations_.empty()) return;
  const bool reportsAdded =
      host_.delegateImplements(QRVAnnotationDelegateMethod::didAddAnnotationViews);
  std::vector<ViewPtr> added;
  ViewPtr selected;
  auto parent = host_.annotationParentView();
  const std::size_t count = annotations_.size();
  // The count is fixed at the start, so annotations the delegate adds meanwhile wait for the next
  // pass; the second test ends the loop if the list shrinks.
  for (std::size_t i = 0; i < count && i < annotations_.size(); ++i) {
    // A copy, not a reference: a delegate call below may change the list and move or free its
    // elements.
    const AnnotationPtr annotation = annotations_[i];
    ViewPtr view = viewForHash(annotation->hash());
    Point center;
    isAnnotationViewInScreen(annotation, &center);
    if (!view) view = obtainView(annotation, i, &added);
    if (!isPositioningItself(*view)) setAnnotationViewFrame(view, center);
    if (view->isSelected()) {
      // Placement may have hidden the view as too far off the map; a selected view is shown
      // regardless. If several are selected, the last in list order is the one refreshed after the
      // loop.
      view->setHidden(false);
      selected = view;
      if (selectedViewFront_ && parent) parent->bringSubviewToFront(view.get());
    }
    if (auto callout = view->paopaoView()) {
      // Runs after the view itself was raised, so the callout ends up above it.
      if (parent) parent->bringSubviewToFront(callout.get());
      paopaoViewShow_ = true;
    }
  }
  // Refreshes the callout's text and position for the new frame. Both flags are false because a
  // true one would deselect the view or tell the delegate of a selection on each pass.
  if (selected) selectAnnotationView(selected, false, false);
  if (reportsAdded && !added.empty()) {
    host_.delegateDidAddAnnotationViews(added);
    added.clear();
  }
}

// ---- Selection ----------------------------------------------------------------

void QRVMapAnnotations::selectAnnotationView(const ViewPtr& view, bool needClear, bool needNotify) {
  if (!view) return;
  // Must come before setSelected, or the scan could find this very view and deselect it again.
  if (needClear) clearPaopao();
  view->setSelected(true);
  const auto notify = [&] {
    if (needNotify &&
        host_.delegateImplements(QRVAnnotationDelegateMethod::didSelectAnnotationView)) {
      host_.delegateDidSelectAnnotationView(view);
    }
  };
  if (!view->canShowCallout()) {
    notify();
    return;
  }
  const Rect frame = view->frame();
  const Point offset = view->calloutOffset();
  // The default anchor is the middle of the frame's top edge plus the callout offset: frame (90,
  // 160, 20, 40) with offset (0, -5) gives (100, 155).
  const Point anchor = host_.userLocationCalloutAnchor(*view).value_or(
      Point{frame.origin.x + frame.size.width / 2 + offset.x, frame.origin.y + offset.y});
  auto parent = host_.annotationParentView();
  // Needs the object to be owned by a shared_ptr; otherwise shared_from_this throws.
  auto self = shared_from_this();
  const auto show = [&](const std::shared_ptr<QRVActionPaopaoView>& callout, Point at) {
    callout->setDelegate(self);
    callout->showAtPoint(at);
    if (parent) parent->addSubview(callout);
    paopaoViewShow_ = true;
  };
  const AnnotationPtr annotation = view->annotation();
  auto callout = view->paopaoView();
  // A custom callout brings its own content, so no title is required and no text is written.
  if (callout && callout->getIsCustom()) {
    view->setPaopaoView(callout);
    show(callout, {view->center().x + offset.x, frame.origin.y + offset.y});
  } else if (callout) {
    const auto title = annotation ? annotation->title() : std::nullopt;
    // Without a title the call ends here: the view stays selected, but the delegate gets no
    // selection message.
    if (!title) return;
    const auto subtitle = annotation->respondsTo(QRVAnnotationMethod::subtitle)
                              ? annotation->subtitle()
                              : std::nullopt;
    if (auto button = callout->getPaopaoButton()) {
      const std::string& shownTitle = button->label()->text();
      const std::string& shownDetail = button->detailLabel()->text();
      // This runs for the selected view on each placement pass, so text is written only when it
      // changed. A missing subtitle equals an empty shown detail: none against "" writes nothing,
      // none against "Open" writes.
      if (shownTitle != *title) {
        callout->setText(title, subtitle);
      } else if ((subtitle || !shownDetail.empty()) && (!subtitle || shownDetail != *subtitle)) {
        callout->setText(title, subtitle);
      }
    }
    show(callout, anchor);
  } else {
    if (!annotation || !annotation->respondsTo(QRVAnnotationMethod::title)) return;
    const auto title = annotation->title();
    if (!title) return;
    const auto subtitle = annotation->respondsTo(QRVAnnotationMethod::subtitle)
                              ? annotation->subtitle()
                              : std::nullopt;
    callout = std::make_shared<QRVActionPaopaoView>(view->leftCalloutAccessoryView(),
                                                    view->rightCalloutAccessoryView());
    callout->setText(title, subtitle);
    // Stored on the view so that the next pass finds it and takes the branch above instead of
    // building another.
    view->setPaopaoView(callout);
    show(callout, anchor);
  }
  notify();
}

void QRVMapAnnotations::deselectAnnotationView(const ViewPtr& view) {
  if (!view) return;
  view->setSelected(false);
  if (auto callout = view->paopaoView()) {
    // The callout leaves the screen but stays attached to the view, so a later selection can show
    // it again.
    callout->removeFromSuperview();
    paopaoViewShow_ = false;
  }
  if (host_.delegateImplements(QRVAnnotationDelegateMethod::didDeselectAnnotationView)) {
    host_.delegateDidDeselectAnnotationView(view);
  }
}

QRVMapAnnotations::ViewPtr QRVMapAnnotations::clearPaopao() {
  // Walks a copy because deselecting calls the delegate, which may change the dictionary. It stops
  // at the first selected view.
  for (const auto& view : viewsInOrder()) {
    if (view->isSelected()) {
      deselectAnnotationView(view);
      return view;
    }
  }
  return nullptr;
}

void QRVMapAnnotations::onMoreButtonClicked() {
  ViewPtr selected;
  for (const auto& view : viewsInOrder()) {
    if (view->isSelected()) selected = view;
  }
  if (selected && host_.delegateImplements(QRVAnnotationDelegateMethod::annotationViewForBubble)) {
    host_.delegateAnnotationViewForBubble(selected);
  }
}

// ---- Drags, removal, teardown -------------------------------------------------

void QRVMapAnnotations::updateAnnotationCoordinate(const ViewPtr& view) {
  if (!view) return;
  const AnnotationPtr annotation = view->annotation();
  if (annotation && annotation->respondsTo(QRVAnnotationMethod::setCoordinate)) {
    const Rect frame = view->frame();
    const Point offset = view->centerOffset();
    // Undoes the flat placement: origin (90, 160), size 20 x 40 and offset (0, -20) give back the
    // point (100, 200).
    const Point point{frame.origin.x - offset.x + frame.size.width / 2,
                      frame.origin.y - offset.y + frame.size.height / 2};
    annotation->setCoordinate(host_.coordinateForPoint(point));
  }
  // Sent after the coordinate is written, so the delegate reads the new one. It is also sent when
  // the annotation cannot take a coordinate.
  if (host_.delegateImplements(QRVAnnotationDelegateMethod::didChangeDragState)) {
    host_.delegateDidChangeDragState(view, view->dragState(), view->oldDragState());
  }
}

void QRVMapAnnotations::removeAnnotationView(const AnnotationPtr& annotation) {
  if (!annotation) return;
  const std::uint64_t hash = annotation->hash();
  if (ViewPtr view = viewForHash(hash)) {
    // Deselection comes before the annotation is detached, so the delegate can still ask the view
    // which annotation it showed.
    if (view->isSelected()) deselectAnnotationView(view);
    view->setAnnotation(nullptr);
    // The slot holds one view per identifier; a second removal with the same identifier replaces
    // the first view.
    if (const auto& identifier = view->reuseIdentifier()) reuseViews_[*identifier] = view;
    view->removeFromSuperview();
  }
  views_.erase(hash);
}

void QRVMapAnnotations::addAnnotationView(const ViewPtr& view, const AnnotationPtr& annotation) {
  if (!view || !annotation) return;
  storeView(annotation->hash(), view);
  // The parent here is the internal map view and not annotationParentView(), so the view passes
  // ownsAnnotationView only where the two are the same.
  if (auto internal = host_.internalMapView()) internal->addSubview(view);
}

void QRVMapAnnotations::enterView(const AnnotationPtr& annotation, const ViewPtr& view) {
  if (annotation && view) storeView(annotation->hash(), view);
}

void QRVMapAnnotations::forgetView(const AnnotationPtr& annotation) {
  if (annotation) views_.erase(annotation->hash());
}

void QRVMapAnnotations::removeAll() {
  // annotations() returns a copy, so the loop does not run over the list it is emptying.
  removeAnnotations(annotations());
  // What is left are views stored without a listed annotation, as enterView does.
  for (const auto& [hash, entry] : views_) entry.view->removeFromSuperview();
  for (const auto& [identifier, view] : reuseViews_) view->removeFromSuperview();
  views_.clear();
  reuseViews_.clear();
}

void QRVMapAnnotations::takeViewsOffMap() {
  for (const auto& view : viewsInOrder()) {
    view->removeFromSuperview();
    // The selected flag is left set; only the callout and the view leave the screen.
    if (view->isSelected() && view->paopaoView()) {
      view->paopaoView()->removeFromSuperview();
      paopaoViewShow_ = false;
    }
  }
}

// ---- Notifications ------------------------------------------------------------

void QRVMapAnnotations::onNotificationUpdateAnnotationCoordinate(const korva::Notification& n) {
  // A notification naming an object is meant for the map view that lists that annotation, compared
  // by address; one without an object goes on to all of them.
  if (n.object != nullptr &&
      std::none_of(annotations_.begin(), annotations_.end(), [&](const AnnotationPtr& a) {
        return static_cast<const QRVAnnotation*>(a.get()) == n.object;
      })) {
    return;
  }
  // No payload at all asks for a full placement pass; a payload with a view means that view was
  // moved and its coordinate must follow.
  if (n.objects.empty() && n.userInfo.isNull()) {
    checkAnnotationViews();
    return;
  }
  auto view = n.objects.get<QRVAnnotationView>(kQRVAnnotationViewKey);
  if (view && ownsAnnotationView(*view)) updateAnnotationCoordinate(view);
}

void QRVMapAnnotations::onNotificationUpdateAnnotationCenterOffset(const korva::Notification& n) {
  auto view = n.objects.get<QRVAnnotationView>(kQRVAnnotationViewKey);
  if (!view || !ownsAnnotationView(*view)) return;
  Point center;
  isAnnotationViewInScreen(view->annotation(), &center);
  // Without an annotation the point was never written, so placing would send the view to the
  // default (0, 0).
  if (view->annotation()) setAnnotationViewFrame(view, center);
  // The frame has moved, so the callout is shown again at its new anchor, with no deselection and
  // no delegate message.
  if (view->paopaoView() && view->isSelected()) selectAnnotationView(view, false, false);
}

void QRVMapAnnotations::onNotificationSelectAnnotationView(const korva::Notification& n) {
  auto view = n.objects.get<QRVAnnotationView>(kQRVAnnotationViewKey);
  if (!view || !ownsAnnotationView(*view)) return;
  // The view is raised first, so the callout added by the selection below lies above it. Unlike
  // selectAnnotation, a view already selected is not skipped.
  if (selectedViewFront_) {
    if (auto parent = host_.annotationParentView()) parent->bringSubviewToFront(view.get());
  }
  selectAnnotationView(view, true, true);
}

void QRVMapAnnotations::onNotificationClearPaopao() { clearPaopao(); }

void QRVMapAnnotations::registerNotifications() {
  if (!observations_.empty()) return;
  // A strong capture would let the center keep this object alive for good. The pointer is empty
  // until a shared_ptr owns the object, so registration cannot be done in the constructor.
  std::weak_ptr<QRVMapAnnotations> weak = weak_from_this();
  using Handler = void (*)(QRVMapAnnotations&, const korva::Notification&);
  const auto observe = [&](const char* name, Handler handler) {
    observations_.push_back(
        sdkCenter().addObserver(this, name, nullptr, [weak, handler](const korva::Notification& n) {
          // The locked pointer keeps the object alive until the handler returns, even if a
          // delegate drops the map view meanwhile.
          if (auto self = weak.lock()) handler(*self, n);
        }));
  };
  observe(QRVNotificationClearPaopao, [](QRVMapAnnotations& self, const korva::Notification&) {
    self.onNotificationClearPaopao();
  });
  observe(QRVNotificationUptateAnnotationCoordinate,
          [](QRVMapAnnotations& self, const korva::Notification& n) {
            self.onNotificationUpdateAnnotationCoordinate(n);
          });
  observe(QRVNotificationUptateAnnotationCenterOffset,
          [](QRVMapAnnotations& self, const korva::Notification& n) {
            self.onNotificationUpdateAnnotationCenterOffset(n);
          });
  observe(QRVNotificationSelectAnnotationView,
          [](QRVMapAnnotations& self, const korva::Notification& n) {
            self.onNotificationSelectAnnotationView(n);
          });
}

void QRVMapAnnotations::unregisterNotifications() {
  for (auto token : observations_) sdkCenter().removeObserver(token);
  // Emptying the list also lets registerNotifications register again.
  observations_.clear();
}
