// The map SDK's public map view. An application places it in a screen,
// configures it through its properties, drives its appearance
// (viewWillAppear / viewWillDisappear from the screen's own callbacks) and
// observes it through its delegate. Everything it shows is drawn by the one
// internal map view (MapView) it owns, which holds the engine map control the
// map-view manager hands out for it.
//
// Made through QRVMapView::create only (a failed component version check
// answers null). The view answers the internal view's callbacks as its
// MapViewDelegate and keeps the region-change bracket that pairs the
// delegate's will-change and did-change calls.
//
// A view whose internal set-up was skipped (a set-up started while another
// one was running on the main thread) has no internal view: every operation
// then answers zeros, NO or nothing.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/view/MapController.h"
#include "mapsdk/view/MapView.h"
#include "mapsdk/view/QRVBaseView.h"
#include "mapsdk/view/QRVGeometry.h"
#include "mapsdk/view/QRVMapAnnotations.h"
#include "mapsdk/view/QRVValueClasses.h"
#include "platform/base/notification_center.h"
#include "platform/base/value.h"
#include "platform/ui/geometry.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class QRVMapView;
class BaseMapScaleView;
class CompassOverlay;
class GroundOverlay;
class QRHeatMapOverlay;
class QRVGroundOverlayView;
class QRVHeatMap;
class QRVAnnotation;
class QRVAnnotationView;
class QRVOverlay;
class QRVOverlayView;
class LocationView;
class SingleCircleView;
class QRVTileLayer;

// User tracking modes: what the user-location marker shows and whether the
// map follows the user. Other values are stored and change nothing.
using QRVUserTrackingMode = std::int32_t;
// The plain marker, tilted and turned with the map.
inline constexpr QRVUserTrackingMode QRVUserTrackingModeNone = 0;
// The marker turns with the heading.
inline constexpr QRVUserTrackingMode QRVUserTrackingModeHeading = 1;
// As 1, and every update recentres the map on the user.
inline constexpr QRVUserTrackingMode QRVUserTrackingModeFollow = 2;
// The compass view: the map follows, tilted and turned heading up.
inline constexpr QRVUserTrackingMode QRVUserTrackingModeFollowWithHeading = 3;

// The markers' default images in the SDK bundle.
inline constexpr const char* kQRVNoneLocationImage = "icon_center_point";
inline constexpr const char* kQRVFixedLocationImage = "tevix_icon_location_fixed";
inline constexpr const char* kQRVHeadingLocationImage1 = "icon_cellphone";
inline constexpr const char* kQRVHeadingLocationImage2 = "icon_cellphone2";

// Map types.
inline constexpr std::uint64_t QRVMapTypeNone = 0;
inline constexpr std::uint64_t QRVMapTypeStandard = 1;
inline constexpr std::uint64_t QRVMapTypeSatellite = 2;

// The methods of QRVMapViewDelegate, for its implements query.
enum class QRVMapViewDelegateMethod {
  mapViewDidFinishLoading,
  mapViewDidFinishRendering,
  mapViewOnDrawMapFrame,
  mapViewRegionWillChangeAnimated,
  mapViewRegionDidChangeAnimated,
  mapViewViewForAnnotation,
  mapViewDidAddAnnotationViews,
  mapViewDidSelectAnnotationView,
  mapViewDidDeselectAnnotationView,
  mapViewAnnotationViewDidChangeDragStateFromOldState,
  mapViewAnnotationViewForBubble,
  mapViewViewForOverlay,
  mapViewDidAddOverlayViews,
  mapViewOnClickedQRVOverlayView,
  mapViewOnClickedMapPoi,
  mapViewOnClickedMapBlank,
  mapviewOnDoubleClick,
  mapviewOnLongClick,
  mapviewOnForceTouchForceMaximumPossibleForce,
  mapStatusDidChanged,
  mapviewBaseIndoorMapWithInBaseIndoorMapInfo,
};

// What the map view tells the application. Every method is optional: the
// view sends one only to a delegate that answers respondsTo for it.
class QRVMapViewDelegate {
 public:
  virtual ~QRVMapViewDelegate() = default;
  virtual bool respondsTo(QRVMapViewDelegateMethod) const { return false; }

  // Once, when the map first finished loading.
  virtual void mapViewDidFinishLoading(QRVMapView& /*mapView*/) {}
  // Drawing came to rest.
  virtual void mapViewDidFinishRendering(QRVMapView& /*mapView*/) {}
  // After every frame the engine drew, with a fresh status.
  virtual void mapViewOnDrawMapFrame(QRVMapView& /*mapView*/,
                                     const std::shared_ptr<QRVMapStatus>& /*status*/) {}
  // A region change starts and ends; heard in alternation.
  virtual void mapViewRegionWillChangeAnimated(QRVMapView& /*mapView*/, bool /*animated*/) {}
  virtual void mapViewRegionDidChangeAnimated(QRVMapView& /*mapView*/, bool /*animated*/) {}

  // -- Annotation views.
  virtual std::shared_ptr<QRVAnnotationView> mapViewViewForAnnotation(
      QRVMapView& /*mapView*/, const std::shared_ptr<QRVAnnotation>& /*annotation*/) {
    return nullptr;
  }
  // The list is emptied after the call; copy it to keep the views.
  virtual void mapViewDidAddAnnotationViews(
      QRVMapView& /*mapView*/, const std::vector<std::shared_ptr<QRVAnnotationView>>& /*views*/) {}
  virtual void mapViewDidSelectAnnotationView(QRVMapView& /*mapView*/,
                                              const std::shared_ptr<QRVAnnotationView>& /*view*/) {}
  virtual void mapViewDidDeselectAnnotationView(
      QRVMapView& /*mapView*/, const std::shared_ptr<QRVAnnotationView>& /*view*/) {}
  virtual void mapViewAnnotationViewDidChangeDragStateFromOldState(
      QRVMapView& /*mapView*/, const std::shared_ptr<QRVAnnotationView>& /*view*/,
      QRVAnnotationViewDragState /*newState*/, QRVAnnotationViewDragState /*oldState*/) {}
  // The callout's button of the selected view was pressed.
  virtual void mapViewAnnotationViewForBubble(QRVMapView& /*mapView*/,
                                              const std::shared_ptr<QRVAnnotationView>& /*view*/) {}

  // -- Overlay views.
  virtual std::shared_ptr<QRVOverlayView> mapViewViewForOverlay(
      QRVMapView& /*mapView*/, const std::shared_ptr<QRVOverlay>& /*overlay*/) {
    return nullptr;
  }
  virtual void mapViewDidAddOverlayViews(
      QRVMapView& /*mapView*/, const std::vector<std::shared_ptr<QRVOverlayView>>& /*views*/) {}
  // A tap within 10 points of a polyline.
  virtual void mapViewOnClickedQRVOverlayView(QRVMapView& /*mapView*/,
                                              const std::shared_ptr<QRVOverlayView>& /*view*/) {}

  // -- Taps and presses on the map.
  virtual void mapViewOnClickedMapPoi(QRVMapView& /*mapView*/,
                                      const std::shared_ptr<QRVMapPoi>& /*poi*/) {}
  virtual void mapViewOnClickedMapBlank(QRVMapView& /*mapView*/, korva::Coordinate /*coordinate*/) {
  }
  // A double tap; the map still zooms in.
  virtual void mapviewOnDoubleClick(QRVMapView& /*mapView*/, korva::Coordinate /*coordinate*/) {}
  virtual void mapviewOnLongClick(QRVMapView& /*mapView*/, korva::Coordinate /*coordinate*/) {}
  virtual void mapviewOnForceTouchForceMaximumPossibleForce(QRVMapView& /*mapView*/,
                                                            korva::Coordinate /*coordinate*/,
                                                            double /*force*/,
                                                            double /*maximumPossibleForce*/) {}

  // -- Engine events.
  virtual void mapStatusDidChanged(QRVMapView& /*mapView*/) {}
  // Entering (inside YES) or leaving an indoor map.
  virtual void mapviewBaseIndoorMapWithInBaseIndoorMapInfo(
      QRVMapView& /*mapView*/, bool /*inside*/,
      const std::shared_ptr<QRVBaseIndoorMapInfo>& /*info*/) {}
};

// The intersection of two map rectangles; the null rectangle when they do
// not overlap (a side of exactly 0 still gives a rectangle).
QRVMapRect QRVMapRectIntersectionT(const QRVMapRect& a, const QRVMapRect& b);

// Names of the map SDK's own notifications the map view answers (posted on
// QRVNotificationCenter's centre); the overlay ones are with the overlay
// models, the heat-map one with the heat-map service, the annotation ones
// with the annotation views (QRVAnnotationNotifications.h).
inline constexpr const char* QRVNotificationClickCompass = "QRVNotificationClickCompass";

class QRVMapView final : public korva::ui::View, public MapViewDelegate, public QRVBaseView {
 public:
  // The logo's image in the SDK bundle.
  static constexpr const char* kLogoImageName = "korvamap_logo";
  // Where the kept status of a first appearance centres the map (Mercator).
  static constexpr double kDefaultCenterX = 12958162;
  static constexpr double kDefaultCenterY = 4825907;

  // -- Class switches.
  // Runs the component version check once, for its warning.
  static void initialize();
  // Hands an existing, non-empty style file path to the map-view manager;
  // logs and keeps the previous path otherwise.
  static void customMapStyle(const std::optional<std::string>& path);
  // Stores the switch process-wide and tells the manager, when it changed.
  static void enableCustomMapStyle(bool enable);
  static bool customMapStyleEnabled();
  static void willBackGround() {}
  static void didForeGround() {}

  // -- Creation. Null when the component version check fails.
  // An empty frame becomes (0, 0, 2, 2).
  static std::shared_ptr<QRVMapView> create(const korva::ui::Rect& frame);
  // With an empty frame.
  static std::shared_ptr<QRVMapView> create();
  // From an archive written by encode(): a dictionary (null otherwise). What
  // it holds is not read back; the view starts with its defaults and an
  // empty frame.
  static std::shared_ptr<QRVMapView> create(const korva::Value& archive);
  // "MapRect": the visible map rectangle as 32 bytes (four doubles in the
  // machine's order); "MapType": the map type.
  korva::Value encode() const;

  // Unregisters, removes the views it put up and tears the internal view
  // down.
  ~QRVMapView() override;
  QRVMapView(const QRVMapView&) = delete;
  QRVMapView& operator=(const QRVMapView&) = delete;

  // -- Life cycle.
  // The map view's internal view; null when its set-up was skipped.
  std::shared_ptr<MapView> getMapView() override { return m_mapView; }
  void setFrame(const korva::ui::Rect& frame) override;
  void layoutSubviews() override;
  void didMoveToWindow() override;
  // Sets the internal view's frame; NO without an internal view.
  bool adjustMapWindowWithFrame(const korva::ui::Rect& frame);
  // Called by the screen that shows the view.
  void viewWillAppear();
  void viewWillDisappear();
  bool hasAppeared() const { return _hasAppeared; }
  // Asks for a new frame, at most once per 40 ms after the last drawn frame
  // or honoured refresh, and only while the view has appeared.
  void mapForceRefresh();

  // -- Map type.
  std::uint64_t mapType() const { return _mapType; }
  void setMapType(std::uint64_t type);

  // -- Regions and rectangles.
  QRVCoordinateRegion region();
  void setRegion(const QRVCoordinateRegion& region);
  void setRegion(const QRVCoordinateRegion& region, bool animated);
  const QRVCoordinateRegion& limitMapRegion() const { return _limitMapRegion; }
  void setLimitMapRegion(const QRVCoordinateRegion& region);
  void setLimitMapRegion(const QRVCoordinateRegion& region, bool changeMapStatus);
  QRVCoordinateRegion regionThatFits(const QRVCoordinateRegion& region);
  QRVMapRect visibleMapRect();
  void setVisibleMapRect(const QRVMapRect& rect);
  void setVisibleMapRect(const QRVMapRect& rect, bool animated);
  void setVisibleMapRect(const QRVMapRect& rect, const korva::ui::EdgeInsets& insets,
                         bool animated);
  QRVMapRect mapRectThatFits(const QRVMapRect& rect);
  QRVMapRect mapRectThatFits(const QRVMapRect& rect, const korva::ui::EdgeInsets& insets);

  // -- Centre, zoom, rotation, overlook.
  korva::Coordinate centerCoordinate();
  void setCenterCoordinate(korva::Coordinate coordinate);
  void setCenterCoordinate(korva::Coordinate coordinate, bool animated);
  float zoomLevel();
  // Animated.
  void setZoomLevel(float level);
  float minZoomLevel() const { return _minZoomLevel; }
  float maxZoomLevel() const { return _maxZoomLevel; }
  // The limits only narrow: a refused value re-sends the current limit.
  void setMinZoomLevel(float level);
  void setMaxZoomLevel(float level);
  bool zoomIn();
  bool zoomOut();
  int rotation();
  void setRotation(int degrees);
  int overlooking();
  // -45 to 0; others are ignored.
  void setOverlooking(int degrees);

  // -- Padding.
  const korva::ui::EdgeInsets& mapPadding() const { return _mapPadding; }
  void setMapPadding(const korva::ui::EdgeInsets& padding);
  bool updateTargetScreenPtWhenMapPaddingChanged() const {
    return _updateTargetScreenPtWhenMapPaddingChanged;
  }
  void setUpdateTargetScreenPtWhenMapPaddingChanged(bool update) {
    _updateTargetScreenPtWhenMapPaddingChanged = update;
  }

  // -- Map status.
  // A new object with the current status.
  std::shared_ptr<QRVMapStatus> getMapStatus();
  // Applies every set field; a null status does nothing. The caller's object
  // gets the applied rotation written back.
  void setMapStatus(const std::shared_ptr<QRVMapStatus>& status);
  void setMapStatus(const std::shared_ptr<QRVMapStatus>& status, bool animated);
  void setMapStatus(const std::shared_ptr<QRVMapStatus>& status, bool animated, int milliseconds);
  // The internal view's record; all zero without an internal view.
  QRMapStatus getIntenalMapStatus() override;
  // Makes the map's centre be drawn at this point of the view.
  void setMapCenterToScreenPt(korva::ui::Point point);
  bool isChangeWithTouchPointCenterEnabled() const { return isChangeWithTouchPointCenterEnabled_; }
  void setChangeWithTouchPointCenterEnabled(bool enabled);

  // -- Logo.
  int logoPosition() const { return _logoPosition; }
  // 0 (and any value other than 1 to 5) bottom left, 1 top left, 2 bottom
  // centre, 3 top centre, 4 bottom right, 5 top right.
  void setLogoPosition(int position);
  void updateLogoPosition();
  const std::shared_ptr<korva::ui::ImageView>& logoView() const { return _logoView; }

  // -- Region-change bracket.
  void delegateRegionWillChangeAnimated(bool animated);
  void delegateRegionDidChangeAnimated(bool animated);
  // Whether a region change is open.
  bool isRegionChanging() const { return isMove; }

  // -- Plain stored properties.
  korva::ui::Point m_contentOffset() const { return m_contentOffset_; }
  void setM_contentOffset(korva::ui::Point offset) { m_contentOffset_ = offset; }
  korva::ui::Size m_contentSize() const { return m_contentSize_; }
  void setM_contentSize(korva::ui::Size size) { m_contentSize_ = size; }
  bool showMapPoi() const { return _showMapPoi; }
  bool gesturesEnabled() const { return _gesturesEnabled; }
  bool forceTouchEnabled() const { return _forceTouchEnabled; }
  bool baseIndoorMapEnabled() const { return _baseIndoorMapEnabled; }
  bool showIndoorMapPoi() const { return _showIndoorMapPoi; }
  bool isTrafficEnabled() const { return isTrafficEnabled_; }
  bool isKorvaHeatMapEnabled() const { return isHotMapEnabled_; }
  std::shared_ptr<QRVMapViewDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<QRVMapViewDelegate>& delegate) { _delegate = delegate; }

  // Internal switch of the indoor map.
  void showBaseIndoorMap(bool show);

  // -- Gesture switches: stored, and always passed to the touch view.
  void setGesturesEnabled(bool enabled);
  bool isZoomEnabled() const { return isZoomEnabled_; }
  void setZoomEnabled(bool enabled);
  bool isZoomEnabledWithTap() const { return isZoomEnabledWithTap_; }
  void setZoomEnabledWithTap(bool enabled);
  bool isOverlookEnabled() const { return isOverlookEnabled_; }
  void setOverlookEnabled(bool enabled);
  bool isRotateEnabled() const { return isRotateEnabled_; }
  void setRotateEnabled(bool enabled);
  bool isScrollEnabled() const { return isMoveEnabled; }
  void setScrollEnabled(bool enabled);
  void setForceTouchEnabled(bool enabled);
  // The set-up's gesture defaults: every switch but force touch on.
  void initMapControlSetting();

  // -- Layer switches: passed to the internal view only when they change.
  bool isBuildingsEnabled() const { return isBuildingEnabled; }
  void setBuildingsEnabled(bool enabled);
  void setShowMapPoi(bool show);
  void setTrafficEnabled(bool enabled);
  void setKorvaHeatMapEnabled(bool enabled);
  // Whether the service's heat map exists for the current city.
  bool isSurpportKorvaHeatMap();

  // -- Indoor maps.
  void setBaseIndoorMapEnabled(bool enabled);
  void setShowIndoorMapPoi(bool show);
  // 0 switched; 1 no floor or building id, or refused; 2 no focused indoor
  // map; 3 the floor is not one of the focused map's.
  int switchBaseIndoorMapFloor(const std::optional<std::string>& floor,
                               const std::optional<std::string>& buildingId);
  std::shared_ptr<QRVBaseIndoorMapInfo> getFocusedBaseIndoorMapInfo();

  // -- Compass (nothing, or zeros, without a compass overlay).
  void setCompassPosition(korva::ui::Point position);
  korva::ui::Point compassPosition() const;
  korva::ui::Size compassSize() const;
  void setCompassImage(const std::shared_ptr<korva::ui::Image>& image);
  const std::shared_ptr<CompassOverlay>& compassOverlay() const { return _compassLay; }

  // -- Scale bar, made on the first request to show it.
  void setShowMapScaleBar(bool show);
  // NO without a scale bar; else whether it is shown.
  bool showMapScaleBar() const;
  // Ignored before the scale bar was first shown.
  void setMapScaleBarPosition(korva::ui::Point position);
  korva::ui::Point mapScaleBarPosition() const;
  korva::ui::Size mapScaleBarSize() const;
  const std::shared_ptr<BaseMapScaleView>& scaleView() const { return _scaleView; }

  // -- Ground images of ground overlays, in the internal view's ground layer.
  // The overlay pass adds one when it makes the overlay's view; an add
  // writes the placement back into the overlay.
  void addGround(const QRVGroundOverlayView& view);
  // Adds it again from the placement the overlay holds.
  void reAddGround(const QRVGroundOverlayView& view);
  void removeGround(std::int32_t imageId);
  // "QRVGroundOverlayUpdate": the overlay's image is replaced in place.
  void updateGround(const korva::Notification& notification);
  const std::shared_ptr<GroundOverlay>& groundOverlay() const { return _groundOverlay; }

  // -- Annotations (the map view's annotation side; nothing without an
  // internal set-up).
  std::vector<std::shared_ptr<QRVAnnotation>> annotations() const;
  void addAnnotation(const std::shared_ptr<QRVAnnotation>& annotation);
  void addAnnotations(const std::vector<std::shared_ptr<QRVAnnotation>>& annotations);
  void removeAnnotation(const std::shared_ptr<QRVAnnotation>& annotation);
  void removeAnnotations(const std::vector<std::shared_ptr<QRVAnnotation>>& annotations);
  std::shared_ptr<QRVAnnotationView> viewForAnnotation(
      const std::shared_ptr<QRVAnnotation>& annotation) const;
  std::shared_ptr<QRVAnnotationView> dequeueReusableAnnotationViewWithIdentifier(
      const std::optional<std::string>& identifier);
  void selectAnnotation(const std::shared_ptr<QRVAnnotation>& annotation, bool animated);
  void deselectAnnotation(const std::shared_ptr<QRVAnnotation>& annotation, bool animated);
  void showAnnotations(const std::vector<std::shared_ptr<QRVAnnotation>>& annotations,
                       bool animated);
  std::vector<std::shared_ptr<QRVAnnotation>> annotationsInCoordinateBounds(
      const QRVCoordinateBounds& bounds) const;
  bool isSelectedAnnotationViewFront() const;
  void setIsSelectedAnnotationViewFront(bool front);
  bool isPaoPaoViewShow() const;
  // The internal operations of the annotation side, for the map view's
  // other parts (notifications, taps, the user location); null without an
  // internal set-up.
  const std::shared_ptr<QRVMapAnnotations>& annotationSide() const { return _annotationSide; }
  // The parent of annotation views and callouts over the map: the internal
  // view's touch view.
  std::shared_ptr<korva::ui::View> annotationParentView() const;
  // Posts "QRVNotificationMainMapPaint" with this view on the SDK's centre.
  void updateMap();

  // -- The user's location (QRVMapViewLocation.cpp): a marker with an
  // accuracy circle at the user's point on every frame, and the tracking
  // modes. Nothing moves the map without an internal view.
  bool showsUserLocation() const { return _showsUserLocation; }
  // Shows or hides the current mode's marker (placed from the next frame).
  // Hiding takes the marker out of the annotation views, releases the
  // circle and, in modes 0 to 2, flattens the map.
  void setShowsUserLocation(bool shows);
  QRVUserTrackingMode userTrackingMode() const { return _userTrackingMode; }
  void setUserTrackingMode(QRVUserTrackingMode mode);
  // Makes the user-location record on the first call (also for null) and
  // copies the location, heading, texts and updating flag into it; then
  // follows the user and applies the heading.
  void updateLocationData(const QRVUserLocation* userLocation);
  // Null resets the offsets, switches and image name but keeps the circle
  // colours. Changing the current mode's image while the location is shown
  // flattens the map.
  void updateLocationViewWithParam(const QRVLocationViewDisplayParam* param);
  // Shown, not updating, with a location inside the visible map rectangle.
  bool isUserLocationVisible();
  // A compass tap: the compass view (mode 3) becomes mode 2, flat.
  void onClickCompass();
  // A drag of the map: modes 2 and 3 become mode 1, flat.
  void moveToCancelCompass();
  bool getNextRegionChangeIsUserInteraction() const { return _nextRegionChangeIsUserInteraction; }
  // The views the user's location is shown with (null until made).
  const std::shared_ptr<QRVUserLocationInternal>& userLocation() const { return _userLocation; }
  const std::shared_ptr<LocationView>& locationView() const { return _locationView; }
  const std::shared_ptr<SingleCircleView>& accuracyCircleView() const { return _tmpCircleView; }
  // The compass view's marker, with the direction wheel (tag
  // kDirectionWheelTag) as its subview.
  const std::shared_ptr<korva::ui::ImageView>& headingMarkerView() const { return _cellphone; }
  static constexpr int kDirectionWheelTag = 1024;

  // -- Overlays, in drawing order (index 0 first); one overlay may be listed
  // more than once. Each change asks for a redraw.
  void addOverlay(const std::shared_ptr<QRVOverlay>& overlay);
  void addOverlays(const std::vector<std::shared_ptr<QRVOverlay>>& overlays);
  // An index beyond the count appends.
  void insertOverlayAtIndex(const std::shared_ptr<QRVOverlay>& overlay, std::uint64_t index);
  // Right after (before) the first listing of `sibling`; nothing is inserted
  // when it is not listed, yet the redraw is asked for.
  void insertOverlayAboveOverlay(const std::shared_ptr<QRVOverlay>& overlay,
                                 const std::shared_ptr<QRVOverlay>& sibling);
  void insertOverlayBelowOverlay(const std::shared_ptr<QRVOverlay>& overlay,
                                 const std::shared_ptr<QRVOverlay>& sibling);
  // Nothing (no redraw) when an index is not below the count.
  void exchangeOverlayAtIndex(std::uint64_t index1, std::uint64_t index2);
  // Drops the view and every listing.
  void removeOverlay(const std::shared_ptr<QRVOverlay>& overlay);
  void removeOverlays(const std::vector<std::shared_ptr<QRVOverlay>>& overlays);
  std::vector<std::shared_ptr<QRVOverlay>> overlays() const;
  // The view made for the overlay while it is visible; null otherwise.
  std::shared_ptr<QRVOverlayView> viewForOverlay(const std::shared_ptr<QRVOverlay>& overlay) const;
  // The per-frame pass: views asked of the delegate for overlays that came
  // into view, dropped for those that left it, path views framed and marked,
  // GL views drawn in list order (not in the background). Walks a snapshot
  // of the list: changes made meanwhile apply from the next frame.
  void checkOverlayViews();
  // A path view's frame: the screen rectangle of the map rectangle.
  void setOverlayViewFrame(QRVOverlayView& view, const QRVMapRect& rect);
  // Drops the overlay's view, if it has one; a tile layer with a view also
  // leaves the engine.
  void removeOverlayView(const std::shared_ptr<QRVOverlay>& overlay);

  // -- Custom tile layers, through the internal view (NO without one).
  bool addTileLayer(const std::shared_ptr<QRVTileLayer>& layer);
  bool removeTileLayer(const std::shared_ptr<QRVTileLayer>& layer);

  // -- Heat map.
  // Checks and converts `heatMap` (checkInputValid) and has the heat-map
  // service build it; an invalid input changes nothing on the map.
  void addHeatMap(const std::shared_ptr<QRVHeatMap>& heatMap);
  // The input check: removes bad nodes from the application's own data and
  // hands the converted copy to the service. Logs why it fails.
  bool checkInputValid(const std::shared_ptr<QRVHeatMap>& heatMap);
  // Hides the heat map and clears its data and the engine's tiles.
  void removeHeatMap();
  // "QRVNotificationHeatMapUpdate": the heat-map layer is shown and
  // refreshed.
  void updateHeatMapLayer(const korva::Notification& notification);
  // The heat-map overlay made with the internal view (null without one).
  const std::shared_ptr<QRHeatMapOverlay>& heatMapOverlay() const { return _heatMapOverlay; }

  // -- Conversions. `view` names the platform view the point or rectangle is
  // in; null means the window. Without an internal view they answer the
  // results of Mercator (0, 0).
  korva::Coordinate convertPoint(korva::ui::Point point, const korva::ui::View* view) override;
  korva::ui::Point convertCoordinate(korva::Coordinate coordinate,
                                     const korva::ui::View* view) override;
  QRVMapRect convertRectToMapRect(const korva::ui::Rect& rect, const korva::ui::View* view);
  korva::ui::Rect convertMapRect(const QRVMapRect& rect, const korva::ui::View* view) override;
  // The region of the rectangle, its centre in the SDK's coordinate type.
  QRVCoordinateRegion convertRect(const korva::ui::Rect& rect,
                                  const korva::ui::View* view) override;
  korva::ui::Rect convertRegion(const QRVCoordinateRegion& region, const korva::ui::View* view);
  // The map point of the status centre.
  QRVMapPoint getMapCenterMapPoint();
  // The map point's offset from the map centre in map units, y north: the
  // overlay views' drawing coordinates.
  korva::ui::Point glPointForMapPoint(QRVMapPoint point);
  std::vector<korva::ui::Point> glPointsForMapPoints(const std::vector<QRVMapPoint>& points);

  // -- Snapshots of the map as shown (map, overlay views, annotation views);
  // null without a drawn framebuffer or for a rectangle that is empty once
  // cut to the view.
  std::shared_ptr<korva::ui::Image> takeSnapshot();
  std::shared_ptr<korva::ui::Image> takeSnapshot(const korva::ui::Rect& rect);

  // -- Notifications: registered by the set-up, removed by the teardown;
  // each acts only in the other state.
  void registerNotification();
  void unRegisterNotification();
  bool isNotificationRegistered() const { return m_bNotificationRegisted; }

  // -- Callbacks of the internal view.
  bool respondsTo(MapViewDelegateMethod method) const override;
  // After every frame the engine drew: places the annotation views, runs
  // the overlay pass and tells the delegate.
  void onDrawFrame() override;
  void animationStatus(bool running, bool animate) override;
  void onClickMapMark(MapView& mapView, const std::shared_ptr<QRGeoElement>& geo) override;
  void onClickMapBlank(MapView& mapView, korva::ui::Point point) override;
  void onMapFinishRendering(MapView& mapView) override;
  void onMapLoadFinish(MapView& mapView) override;
  void delegateOnMapStatusDidChanged(MapView& mapView) override;
  // Engine message 999: the heat-map tiles are made again.
  void onHeatMapNeedClean(MapView& mapView) override;
  void onBaseIndoorMapMode(MapView& mapView, bool inside,
                           const std::shared_ptr<QRVBaseIndoorMapInfo>& info) override;
  void onForceTouch(MapView& mapView, const korva::ui::Touch& touch) override;
  void onSingleTapAtPoint(MapView& mapView, korva::ui::Point point) override;
  void onDoubleTapAtPoint(MapView& mapView, korva::ui::Point point) override;
  void onTwoFingerTapAtPoint(MapView& mapView, korva::ui::Point point) override;
  void onLongTouchMapPress(korva::ui::Point point) override;
  // A tap within 10 points of a listed polyline (last first) goes to the
  // delegate with its view; YES then.
  bool onRespondClickMapOverlayView(korva::ui::Point point) override;
  bool isProcessDoubleClickSelf() override;
  void onProcessDoubleClickSelf(korva::ui::Point point) override;
  void onTouchMapBegan() override;
  void onTouchMapMoved() override;
  void onTouchMapEnd() override;
  void onDoubleTouchBegan() override;
  void onDoubleTouchMoved() override;
  void onDoubleTouchEnd() override;

  // Reports the indoor state to the delegate when an indoor map is in focus.
  void indoorMapSceneChanged(bool inside);

  // Tests: runs inside the next internal set-up, while it is in progress.
  static void setSetUpProbeForTesting(std::function<void()> probe);

 private:
  explicit QRVMapView(const korva::ui::Rect& frame);
  // The shared reference the internal view holds as its delegate.
  std::shared_ptr<MapViewDelegate> selfAsDelegate();
  std::shared_ptr<QRVMapViewDelegate> delegateFor(QRVMapViewDelegateMethod method) const;

  bool initSubView();
  // The handlers of the observed notifications.
  void onNotificationDidBecomeActive();
  void onNotificationWillResignActive();
  void deviceOrientationChange();
  void onNotificationMainMapPaint(const korva::Notification& notification);
  void onNotificationUpdateOverlays(const korva::Notification& notification);
  // The view's own internal view.
  bool isOwn(const MapView& mapView) const { return &mapView == m_mapView.get(); }
  void initMapView();
  void uninitMapView();
  void initLogoIcon();
  // The compass overlay, hidden, in the internal view's overlay list.
  void initCompass();
  void uninitCompass();
  // The scale bar's hidden state.
  void hideScaleView();
  void initLocationIcon();
  void initCenterPixel();
  void mapViewFrameChangedAction();
  // The compass and the scale bar follow a change of the padded area, from
  // the insets `from` to `to`, by the factors (sx, sy).
  void moveWithPaddedArea(const korva::ui::EdgeInsets& from, const korva::ui::EdgeInsets& to,
                          double sx, double sy);
  // The engine pixel offsets that put the map centre at this point.
  void setCenterOffsets(QRMapStatus& status, korva::ui::Point point) const;
  // Maximum level given to the internal view after a map type change.
  void adjustMaxZoomLevel();
  bool capsAt20() const;
  static std::string overlayKey(const QRVOverlay& overlay);
  void requestOverlayRedraw();
  void removeSingleOverlayForArray(const std::shared_ptr<QRVOverlay>& overlay);
  // Teardown: every overlay removed, the list dropped, every view taken
  // out of its superview and the dictionary emptied.
  void teardownOverlays();
  IVMapbaseInterface* mapControl() const;
  QRRect boundOfRegion(const QRVCoordinateRegion& region) const;
  // The end of a change this view has just asked the map for: at once when
  // it was not animated or when the engine runs no animation for it (the
  // map is already there or not yet loaded), else at the animation's end.
  void finishRegionChange(bool animated);
  // An open change waiting for an animation that the engine no longer runs
  // (never started, or stopped without its end being reported) ends here.
  void endChangeIfNotAnimating();

  std::shared_ptr<MapView> m_mapView;
  std::shared_ptr<QRHeatMapOverlay> _heatMapOverlay;
  std::shared_ptr<GroundOverlay> _groundOverlay;
  std::shared_ptr<CompassOverlay> _compassLay;
  std::shared_ptr<BaseMapScaleView> _scaleView;
  bool isZoomEnabled_ = true;
  bool isZoomEnabledWithTap_ = true;
  bool isOverlookEnabled_ = true;
  bool isRotateEnabled_ = true;
  bool isMoveEnabled = true;
  std::weak_ptr<QRVMapViewDelegate> _delegate;
  std::uint64_t _staticMapType = 1;
  std::uint64_t _mapType = 1;
  bool isBuildingEnabled = false;
  bool isTrafficEnabled_ = false;
  bool isHotMapEnabled_ = false;
  bool _gesturesEnabled = true;
  bool _forceTouchEnabled = false;
  bool isChangeWithTouchPointCenterEnabled_ = false;
  QRMapStatus _status{};
  korva::ui::Rect viewRect;
  std::shared_ptr<korva::ui::ImageView> _logoView;
  int _logoPosition = 0;
  bool isCompassExist = false;
  float _minZoomLevel = 3;
  float _maxZoomLevel = 22;
  bool _showMapPoi = true;
  bool _baseIndoorMapEnabled = false;
  bool _showIndoorMapPoi = true;
  QRVCoordinateRegion _limitMapRegion{};
  bool _hadLimitedMapRegion = false;
  korva::ui::EdgeInsets _mapPadding{};
  bool _updateTargetScreenPtWhenMapPaddingChanged = true;
  float mCenterPixelX = static_cast<float>(kQRVMapStatusUnset);
  float mCenterPixelY = static_cast<float>(kQRVMapStatusUnset);
  bool isCenterPtReverted = false;
  std::uint64_t _retinaScreenScale = 1;
  bool _hasAppeared = false;
  double _lastOndrawTimeInterval = 0;
  bool isMove = false;
  // The open change ends with the engine's animation rather than with a
  // touch.
  bool _changeEndsWithAnimation = false;
  bool isSingleTapOnly = false;
  bool _nextRegionChangeIsUserInteraction = false;
  bool m_bNotificationRegisted = false;
  std::vector<korva::NotificationCenter::Token> appObservations_;
  std::vector<korva::NotificationCenter::Token> sdkObservations_;
  std::shared_ptr<korva::ui::View> _viewContainer;
  // Made by the internal set-up; absent when it was skipped.
  // The annotations and their views (made by the internal set-up; absent
  // when it was skipped), reached through the map view's host side.
  class AnnotationHost;
  // Made with a new (empty) annotation side by the internal set-up.
  void initAnnotations();
  // Teardown: every annotation removed and the view dictionaries emptied.
  void uninitAnnotations();
  std::shared_ptr<AnnotationHost> annotationHost_;
  std::shared_ptr<QRVMapAnnotations> _annotationSide;
  std::optional<std::vector<std::shared_ptr<QRVOverlay>>> _overlays;
  // Keyed by the overlay's hash as "%lu".
  std::map<std::string, std::shared_ptr<QRVOverlayView>> _overlayViews;
  // -- The user's location.
  void updateLocationImageWithImg(const std::optional<std::string>& name, QRVUserTrackingMode mode);
  void updateLocationImageWithMode(QRVUserTrackingMode mode);
  void onUpdateMap();
  void onUpdateLocationHeading();
  // Places marker and circle at the user's point: every frame (fromUpdate
  // NO, which also restacks circle, marker and heading marker) and on every
  // location update (YES).
  void updateLocationPosition(bool fromUpdate);
  void updateCenterImgRotate(float radians);
  void playCompassAnimation();
  void stopCompassAnimation();
  void enterToCompass();
  void returnTo2D();
  // Which marker shows for `mode` when the location is shown or hidden.
  void showMarkers(QRVUserTrackingMode mode, bool shown);
  void restackUserLocation();
  // After a turn: the circle to the back, the turned marker to the front.
  void restackAfterTurn(const korva::ui::View* marker);
  // The display parameters (made with their defaults when missing).
  QRVLocationViewDisplayParam& displayParam();
  std::shared_ptr<korva::ui::Image> locationImage(const std::string& name) const;
  std::vector<std::shared_ptr<korva::ui::Image>> headingModeImages() const;
  // The screen going away takes the markers off the map.
  void takeUserLocationOffMap();
  // Teardown: the record dropped, the views taken out and dropped.
  void teardownUserLocation();
  bool _showsUserLocation = false;
  QRVUserTrackingMode _userTrackingMode = QRVUserTrackingModeNone;
  std::shared_ptr<QRVUserLocationInternal> _userLocation;
  std::shared_ptr<LocationView> _locationView;
  std::shared_ptr<SingleCircleView> _tmpCircleView;
  std::shared_ptr<korva::ui::ImageView> _cellphone;
  float _fLastAngle = 0;        // degrees: the heading last applied in modes 1 and 2
  float _fLastMapAngle = 0;     // degrees: the map's rotation then
  float fLoctionTrueAngle = 0;  // radians: the marker's turn in modes 1 and 2
  // Engine tick when the compass view was entered.
  std::uint32_t tStartFrom3DToCompass = 0;
  std::shared_ptr<QRVLocationViewDisplayParam> _internalLocationViewDisplayParam;
  std::string _UserTrackingModeNoneLocationImg;
  std::string _UserTrackingModeFollowLocationImg;
  std::string _UserTrackingModeHeadingLocationImg;
  std::string _UserTrackingModeFollowWithHeadingLocationImg1;
  std::string _UserTrackingModeFollowWithHeadingLocationImg2;
  korva::ui::Point m_contentOffset_;
  korva::ui::Size m_contentSize_;
};
