// The annotation side of the public map view: the annotations it was given,
// one annotation view per distinct annotation hash, the one-slot reuse
// queue per identifier, the pass that lays every view over the map after
// each drawn frame, selection with its callouts, drags turned back into
// coordinates, and fitting the map to annotations.
//
// QRVMapView owns one and forwards its annotation operations to it; the
// map view's side of things (conversions, map state, its delegate, the
// redraw notification) comes through QRVMapAnnotationsHost, which the map
// view implements. Annotation views and callouts are subviews of the host's
// annotationParentView() (the internal view's touch view).
//
// Made by std::make_shared: it is its callouts' (weak) delegate. Main
// thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapsdk/view/MapController.h"
#include "mapsdk/view/QRVActionPaopaoView.h"
#include "mapsdk/view/QRVAnnotation.h"
#include "mapsdk/view/QRVAnnotationView.h"
#include "mapsdk/view/QRVGeometry.h"
#include "platform/base/notification_center.h"
#include "platform/ui/view.h"

// Reuse identifier of the default red pin given to annotations the
// delegate supplies no view for.
inline constexpr const char* kQRVDefaultAnnotationViewID = "QRVDefaultAnnotationViewID";
// Posted by a map view's updateMap with the map view as the object: that map
// view runs its frame callback.
inline constexpr const char* QRVNotificationMainMapPaint = "QRVNotificationMainMapPaint";
// Name of the animation block that drops a pin in.
inline constexpr const char* kQRVPinDropAnimation = "PinDrop";

// The delegate methods of the annotation side (QRVMapViewDelegate's).
enum class QRVAnnotationDelegateMethod {
  viewForAnnotation,
  didAddAnnotationViews,
  didSelectAnnotationView,
  didDeselectAnnotationView,
  didChangeDragState,
  annotationViewForBubble,
};

class QRVMapAnnotationsHost {
 public:
  virtual ~QRVMapAnnotationsHost() = default;

  // Parent of the annotation views and callouts; null: none (nothing is
  // shown).
  virtual std::shared_ptr<korva::ui::View> annotationParentView() = 0;
  // The internal map view: the space screen points are in; null: none.
  virtual std::shared_ptr<korva::ui::View> internalMapView() = 0;
  // The coordinate's point in the internal map view.
  virtual korva::ui::Point pointForCoordinate(korva::Coordinate coordinate) = 0;
  // The coordinate under a point of the public map view.
  virtual korva::Coordinate coordinateForPoint(korva::ui::Point point) = 0;
  // The public map view's own frame size.
  virtual korva::ui::Size mapViewSize() = 0;
  // The internal view's status (rotation and overlook in degrees); all zero
  // without an internal view.
  virtual QRMapStatus internalMapStatus() = 0;
  virtual void setDrawFlag(bool flag) = 0;
  virtual void setCenterCoordinate(korva::Coordinate coordinate, bool animated) = 0;
  virtual QRVMapRect visibleMapRect() = 0;
  virtual void setVisibleMapRect(const QRVMapRect& rect, bool animated) = 0;
  // Posts "QRVNotificationMainMapPaint" for the map view.
  virtual void updateMap() = 0;

  // -- The map view's delegate; each sent only when delegateImplements.
  virtual bool delegateImplements(QRVAnnotationDelegateMethod method) = 0;
  virtual std::shared_ptr<QRVAnnotationView> delegateViewForAnnotation(
      const std::shared_ptr<QRVAnnotation>& annotation) = 0;
  virtual void delegateDidAddAnnotationViews(
      const std::vector<std::shared_ptr<QRVAnnotationView>>& views) = 0;
  virtual void delegateDidSelectAnnotationView(const std::shared_ptr<QRVAnnotationView>& view) = 0;
  virtual void delegateDidDeselectAnnotationView(
      const std::shared_ptr<QRVAnnotationView>& view) = 0;
  virtual void delegateDidChangeDragState(const std::shared_ptr<QRVAnnotationView>& view,
                                          QRVAnnotationViewDragState newState,
                                          QRVAnnotationViewDragState oldState) = 0;
  virtual void delegateAnnotationViewForBubble(const std::shared_ptr<QRVAnnotationView>& view) = 0;

  // -- The user location's places in the annotation side; nothing until the
  // map view shows the user's location.
  // First step of every placement pass.
  virtual void updateUserLocationBeforeAnnotations() {}
  // Places the user-location view at the point (it is centred there);
  // false for any other view.
  virtual bool placeUserLocationView(QRVAnnotationView& /*view*/, korva::ui::Point /*point*/) {
    return false;
  }
  // The callout anchor above the user-location view; nothing for any other
  // view.
  virtual std::optional<korva::ui::Point> userLocationCalloutAnchor(QRVAnnotationView& /*view*/) {
    return std::nullopt;
  }
};

class QRVMapAnnotations : public QRVActionPaopaoViewDelegate,
                          public std::enable_shared_from_this<QRVMapAnnotations> {
 public:
  using AnnotationPtr = std::shared_ptr<QRVAnnotation>;
  using ViewPtr = std::shared_ptr<QRVAnnotationView>;

  // The host outlives this object (the map view owns it).
  explicit QRVMapAnnotations(QRVMapAnnotationsHost& host);
  ~QRVMapAnnotations() override;
  QRVMapAnnotations(const QRVMapAnnotations&) = delete;
  QRVMapAnnotations& operator=(const QRVMapAnnotations&) = delete;

  // -- The map view's public operations.
  // In the order added; the same object may stand in it more than once.
  std::vector<AnnotationPtr> annotations() const { return annotations_; }
  void addAnnotation(const AnnotationPtr& annotation);
  void addAnnotations(const std::vector<AnnotationPtr>& annotations);
  // Every listing of the annotation (by identity), then its view.
  void removeAnnotation(const AnnotationPtr& annotation);
  void removeAnnotations(const std::vector<AnnotationPtr>& annotations);
  ViewPtr viewForAnnotation(const AnnotationPtr& annotation) const;
  // Empties the identifier's slot: a view comes out once.
  ViewPtr dequeueReusableAnnotationViewWithIdentifier(const std::optional<std::string>& identifier);
  void selectAnnotation(const AnnotationPtr& annotation, bool animated);
  void deselectAnnotation(const AnnotationPtr& annotation, bool animated);
  // Recentres on one annotation (keeping the level), or shows the map
  // rectangle around several, with no margin.
  void showAnnotations(const std::vector<AnnotationPtr>& annotations, bool animated);
  // Corners inclusive, no wrap across the 180° meridian, in list order.
  std::vector<AnnotationPtr> annotationsInCoordinateBounds(const QRVCoordinateBounds& bounds) const;
  bool isSelectedAnnotationViewFront() const { return selectedViewFront_; }
  void setIsSelectedAnnotationViewFront(bool front) { selectedViewFront_ = front; }
  // YES once a callout went on screen; NO after a deselection.
  bool isPaoPaoViewShow() const { return paopaoViewShow_; }

  // -- Internal operations of the map view.
  void addAnnotationInternal(const AnnotationPtr& annotation);
  // The placement pass, after every drawn frame.
  void checkAnnotationViews();
  // Writes the annotation's point in the internal map view; answers whether
  // the internal view contains it.
  bool isAnnotationViewInScreen(const AnnotationPtr& annotation, korva::ui::Point* center);
  void setAnnotationViewFrame(const ViewPtr& view, korva::ui::Point center);
  void selectAnnotationView(const ViewPtr& view, bool needClear, bool needNotify);
  void deselectAnnotationView(const ViewPtr& view);
  // Deselects the first selected view (in the order views were made) and
  // answers it; null when none is selected.
  ViewPtr clearPaopao();
  // The callout's content was tapped: reports the selected view.
  void onMoreButtonClicked() override;
  void updateAnnotationCoordinate(const ViewPtr& view);
  void removeAnnotationView(const AnnotationPtr& annotation);
  // Stores a view and adds it to the internal map view itself.
  void addAnnotationView(const ViewPtr& view, const AnnotationPtr& annotation);
  // Enters a view under the annotation's key without listing the
  // annotation (the user-location marker): selection, callouts and taps
  // treat it as an annotation view; the placement pass leaves it to its
  // owner.
  void enterView(const AnnotationPtr& annotation, const ViewPtr& view);
  // Drops the annotation's key, leaving its view as it is.
  void forgetView(const AnnotationPtr& annotation);
  // Whether the view is shown by this map view.
  bool ownsAnnotationView(const QRVAnnotationView& view) const;
  // Teardown: every annotation removed, the views of both dictionaries
  // taken off the screen and the dictionaries emptied.
  void removeAll();
  // The internal view's teardown: every annotation view (and a selected
  // one's callout) taken off the screen; the dictionaries stay.
  void takeViewsOffMap();

  // -- The map view's handlers of the annotation notifications.
  void onNotificationUpdateAnnotationCoordinate(const korva::Notification& notification);
  void onNotificationUpdateAnnotationCenterOffset(const korva::Notification& notification);
  void onNotificationSelectAnnotationView(const korva::Notification& notification);
  void onNotificationClearPaopao();
  // Observes the four on the SDK's centre (again: nothing); undone by
  // unregisterNotifications and the destructor.
  void registerNotifications();
  void unregisterNotifications();

 private:
  struct Entry {
    ViewPtr view;
    std::uint64_t order;  // when the view was stored: the dictionary's order
  };
  ViewPtr viewForHash(std::uint64_t hash) const;
  void storeView(std::uint64_t hash, const ViewPtr& view);
  // The views in the order they were stored.
  std::vector<ViewPtr> viewsInOrder() const;
  // The delegate's view or the default pin, stored and inserted at `index`
  // of the parent's subviews.
  ViewPtr obtainView(const AnnotationPtr& annotation, std::size_t index,
                     std::vector<ViewPtr>* added);
  ViewPtr makeDefaultView();
  void dropPin(const ViewPtr& view);
  static bool isPositioningItself(const QRVAnnotationView& view);

  QRVMapAnnotationsHost& host_;
  std::vector<AnnotationPtr> annotations_;
  std::unordered_map<std::uint64_t, Entry> views_;
  std::uint64_t nextOrder_ = 0;
  std::map<std::string, ViewPtr> reuseViews_;
  bool selectedViewFront_ = false;
  bool paopaoViewShow_ = false;
  std::vector<korva::NotificationCenter::Token> observations_;
};
