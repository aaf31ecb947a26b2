// The internal map view inside every public map view: it owns the view's map
// controller (and through it the engine map control the map-view manager
// hands out), the GL surface with its context, the container of the overlay
// views that draw through the view system, and the internal overlays drawn
// on top of each engine frame. It draws a frame whenever the manager's
// render loop asks, converts between screen points and map points, forwards
// map-state and layer switches to the controller, turns the engine messages
// about its own control into render-loop starts and stops and delegate
// calls, and reports taps on map objects to its delegate.
//
// Screen points are in points here; the engine works in pixels (points × the
// integer screen scale).
//
// Made through MapView::create only: the manager and the controller hold the
// view through shared references.
//
// Main thread only.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapsdk/view/BaseOverlay.h"
#include "mapsdk/view/KorvaMapEAGLView.h"
#include "mapsdk/view/MapController.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRVGeometry.h"
#include "mapsdk/view/QRVValueClasses.h"
#include "mapsdk/view/TapDetectingView.h"
#include "platform/base/notification_center.h"
#include "platform/ui/touch.h"
#include "platform/ui/view.h"

class MapView;
class QRVTileLayer;

// The methods of MapViewDelegate, for its implements query.
enum class MapViewDelegateMethod {
  animationStatus,
  onClickMapMark,
  onClickStreetScape,
  onClickMapBlank,
  onMapFinishRendering,
  onMapLoadFinish,
  delegateOnMapStatusDidChanged,
  onHeatMapNeedClean,
  onBaseIndoorMapMode,
  onForceTouch,
  onSingleTapAtPoint,
  onDoubleTapAtPoint,
  onTwoFingerTapAtPoint,
  onLongTouchMapPress,
  onRespondClickMapOverlayView,
  isProcessDoubleClickSelf,
  onProcessDoubleClickSelf,
  onTouchMapBegan,
  onTouchMapMoved,
  onTouchMapEnd,
  onDoubleTouchBegan,
  onDoubleTouchMoved,
  onDoubleTouchEnd,
};

// What the internal view tells the public map view. Every method is
// optional: the view sends one only to a delegate that answers respondsTo
// for it, except onDrawFrame and isProcessDoubleClickSelf, which are sent
// without asking.
class MapViewDelegate {
 public:
  virtual ~MapViewDelegate() = default;
  virtual bool respondsTo(MapViewDelegateMethod) const { return false; }

  // After a frame the engine drew.
  virtual void onDrawFrame() {}
  // (YES, YES) when an animated change starts, (NO, YES) when one ended.
  virtual void animationStatus(bool /*running*/, bool /*animate*/) {}

  // -- Clicks.
  virtual void onClickMapMark(MapView& /*mapView*/, const std::shared_ptr<QRGeoElement>& /*geo*/) {}
  virtual void onClickStreetScape(const std::shared_ptr<QRStreetScapeEvent>& /*event*/) {}
  virtual void onClickMapBlank(MapView& /*mapView*/, korva::ui::Point /*point*/) {}

  // -- Engine events.
  virtual void onMapFinishRendering(MapView& /*mapView*/) {}
  virtual void onMapLoadFinish(MapView& /*mapView*/) {}
  virtual void delegateOnMapStatusDidChanged(MapView& /*mapView*/) {}
  virtual void onHeatMapNeedClean(MapView& /*mapView*/) {}
  virtual void onBaseIndoorMapMode(MapView& /*mapView*/, bool /*inside*/,
                                   const std::shared_ptr<QRVBaseIndoorMapInfo>& /*info*/) {}

  // -- Touches.
  virtual void onForceTouch(MapView& /*mapView*/, const korva::ui::Touch& /*touch*/) {}
  virtual void onSingleTapAtPoint(MapView& /*mapView*/, korva::ui::Point /*point*/) {}
  virtual void onDoubleTapAtPoint(MapView& /*mapView*/, korva::ui::Point /*point*/) {}
  virtual void onTwoFingerTapAtPoint(MapView& /*mapView*/, korva::ui::Point /*point*/) {}
  virtual void onLongTouchMapPress(korva::ui::Point /*point*/) {}
  // Whether an overlay view took the tap.
  virtual bool onRespondClickMapOverlayView(korva::ui::Point /*point*/) { return false; }
  virtual bool isProcessDoubleClickSelf() { return false; }
  virtual void onProcessDoubleClickSelf(korva::ui::Point /*point*/) {}
  virtual void onTouchMapBegan() {}
  virtual void onTouchMapMoved() {}
  virtual void onTouchMapEnd() {}
  virtual void onDoubleTouchBegan() {}
  virtual void onDoubleTouchMoved() {}
  virtual void onDoubleTouchEnd() {}
};

class MapView final : public korva::ui::View,
                      public QRManagedMapView,
                      public TapDetectingViewDelegate {
 public:
  // Map points answered where there is no engine control or the engine
  // cannot convert.
  static constexpr double kNoPoint = 16777215;

  // Builds the view: zoom limits, screen scale, the engine-message
  // observation, the controller with its control and standard layers, the
  // surface with its context, the overlay-view container and the initial
  // map status for the frame's size.
  static std::shared_ptr<MapView> create(korva::ui::Rect frame);
  // Stops observing; the controller releases the control after the engine's
  // GL objects went with the view's context current.
  ~MapView() override;
  MapView(const MapView&) = delete;
  MapView& operator=(const MapView&) = delete;

  // -- Life cycle and rendering.
  // Lays the subviews out again and gives the engine the new window
  // (truncated points × the integer scale).
  void setFrame(const korva::ui::Rect& frame) override;
  // Tells the manager to forget this view; it draws no more frames.
  void deleteMapView();
  void initOpengl();
  void startRender() override;
  void stopRender() override;
  // Queues one frame on the main queue (holding the view until it ran),
  // unless the application is in the background or the view is not in a
  // window or has no surface.
  void drawFrame() override;
  void setDrawFlag(bool flag);

  // -- The manager's view interface.
  IVMapbaseInterface* controllerMapControl() override;
  int controllerDrawFlag() override;
  void controllerOnPause() override;
  void controllerOnResume() override;
  void controllerOnBackground() override;
  void controllerOnForeground() override;
  bool loadFlag() const override { return isMapLoadFinish_; }
  korva::ui::Size viewSize() const override { return frame().size; }

  // -- Map status.
  void setMapStatus(const QRMapStatus& status);
  void setMapStatus(const QRMapStatus& status, bool animated);
  void setMapStatus(const QRMapStatus& status, bool animated, int milliseconds);
  // All zero without a controller.
  QRMapStatus getMapStatus();
  // Bounds of the screen quadrangle (top the largest y).
  QRRect getMapBound();
  // Map units per pixel at the current level.
  double getZoomUnits();
  bool isCurrentMapMaxLevel();
  bool isCurrentMapMinLevel();
  bool animationIsRunning();
  // Drawing came to rest with every tile of the view drawn, and no animation
  // runs: what a picture of the finished map waits for.
  bool isDrawingSettled();
  // Tells the delegate an animation starts, then flattens the map.
  bool setMapTo2D();
  bool limitMapRegion(const QRRect& region);
  bool zoomIn();
  bool zoomOut();
  bool zoomToBound(const QRRect& bound, bool animated);
  double getZoomLevelToBound(const QRRect& bound);
  // Clamped to [3, 22]; stored truncated here, passed as the float on.
  void setMinZoomLevel(float level);
  void setMaxZoomLevel(float level);
  int minZoomLevel() const { return minZoomLevel_; }
  int maxZoomLevel() const { return maxZoomLevel_; }

  // -- Layer switches (the controller's answers).
  void showBaseIndoorMap(bool show);
  void showBaseIndoorMapPoi(bool show);
  bool switchBaseIndoorMapFloor(const std::optional<std::string>& floor,
                                const std::optional<std::string>& buildingId);
  std::shared_ptr<QRVBaseIndoorMapInfo> getFocusedBaseIndoorMapInfo();
  bool enableBuildings(bool show);
  bool showMapPoi(bool show);
  bool isSurpoortHeatMap();
  bool showMapLayer(bool show);
  bool showTraffic(bool show);
  bool showHotMap(bool show);
  bool showPreTraffic(bool show, int week, int hour);
  bool showSatellite(bool show);

  // -- Conversions.
  QRPoint scrPtToGeoPoint(korva::ui::Point point);
  korva::ui::Point geoPointToScrpt(const QRPoint& point);
  void mouseEvent(korva::ui::Point point, int type);

  // -- Internal overlays.
  const std::vector<std::shared_ptr<BaseOverlay>>& overLayList() const { return overLayList_; }
  bool addOverLay(const std::shared_ptr<BaseOverlay>& overlay);
  // Removes every listing of the overlay; NO when it is not listed.
  bool removeOverLay(const std::shared_ptr<BaseOverlay>& overlay);
  // The first listed overlay of the class performs the selector when it
  // answers it; NO otherwise, and for no class or no such overlay.
  bool postOverlayMessage(const OverlayClass& cls, std::string_view selector,
                          const std::any& object);
  // The same with that overlay's delegate.
  bool sendOverlayMessage(const OverlayClass& cls, std::string_view selector,
                          const std::any& object);

  // -- Clicks.
  void handleClickEvent(korva::ui::Point point);
  void handleClickBlankEvent(korva::ui::Point point);

  // -- Ground layer. Added where the engine puts it (moving it by position
  // would name layers by the wrong kind of number); the stored id stays
  // after the removal.
  bool addGroundlayer();
  // Hides and removes the layer; NO when there is none or the engine had none.
  bool removeGroundlayer();
  std::uint64_t groundLayerId() const { return m_groundlayerID; }
  // One ground image into the layer: drawn into a premultiplied RGBA bitmap
  // of the image's point size, doubled from scale 2 on, and placed by its
  // Mercator corners or by point, anchor and level. An add also writes the
  // placed lower-left corner back into the data (left, bottom). NO only for
  // no data: an image without pixels, or larger than the layer takes, is
  // not sent and still answers YES; the isAdd flag is not read.
  bool addGroundData(const std::shared_ptr<GroundData>& data, bool isAdd);
  // Replaces the pixels and placement of the image with the data's ID.
  bool updateGroundData(const std::shared_ptr<GroundData>& data);
  bool removeGroundData(int imageId);

  // -- Custom tile layers (MapViewTileLayers.cpp). A tile layer is on one
  // map at a time: every layer on any map is listed process-wide, and a
  // listed layer is refused. Main thread, but for the tile callback.
  // Makes, initialises, sets up and shows the layer's engine layer; NO for a
  // listed layer, one of no tile-layer kind, or an engine refusal (a refused
  // data engine leaves its engine layer listed, never drawn).
  bool addTileLayer(const std::shared_ptr<QRVTileLayer>& layer);
  // The zoom range and the visible rectangle to the engine layer; NO off a
  // map, for maxZoom below minZoom and for a null or non-finite rectangle.
  bool updateTileLayerPara(QRVTileLayer& layer);
  // Takes the layer off the map; whether the engine removed a layer.
  bool removeTileLayer(const std::shared_ptr<QRVTileLayer>& layer);
  // Has the engine drop the layer's cached tiles; NO off a map.
  bool cleanTileDataCache(QRVTileLayer& layer);
  // The engine's tile requests for every custom tile layer ("x", "y",
  // "zoom", "isSync"), on the map's data thread: a synchronous layer's image
  // as 256 x 256 premultiplied RGBA pixels in "imagedata" (answer 1), or an
  // asynchronous layer asked on a global queue (answer 0; the answer goes to
  // the engine later, from the main queue). Application code runs with no
  // lock of the view's held.
  static int GetSDKTileDataCallback(_korva_vi::CVBundle* bundle,
                                    _korva_framework::LayerHandle layer, void** out);

  // -- The touch view's reports: gesture messages for the controller and
  // calls of this view's delegate. Points are packed with both coordinates
  // clamped to [0, 65535] points.
  // (y << 16) | x in points, each truncated and clamped to [0, 65535].
  static int packTouchPoint(korva::ui::Point point);
  bool respondsTo(TapDetectingViewDelegateMethod method) const override;
  void tapDetectingViewBeginTouchPoint(TapDetectingView&, korva::ui::Point point) override;
  void tapDetectingViewMoveTouchPoint(TapDetectingView&, korva::ui::Point point) override;
  void tapDetectingViewEndTouchPoint(TapDetectingView&, korva::ui::Point point) override;
  void tapDetectingViewFlying(TapDetectingView&, korva::ui::Point point, int speed) override;
  // An overlay view may take the tap; else the controller's hit test picks
  // the click report. The delegate hears of the tap in every case.
  void tapDetectingViewGotSingleTapAtPoint(TapDetectingView&, korva::ui::Point point) override;
  // Zooms in one level, the tapped point becoming the centre.
  void tapDetectingViewGotDoubleTapAtPoint(TapDetectingView&, korva::ui::Point point) override;
  // Zooms out one level.
  void tapDetectingViewGotTwoFingerTapAtPoint(TapDetectingView&, korva::ui::Point point) override;
  void tapDetectingViewGotLongPress(TapDetectingView&, korva::ui::Point point) override;
  void tapDetectingViewForceTouch(TapDetectingView&, const korva::ui::Touch& touch) override;
  void tapDetectingViewDoubleBeginTouchPoint(TapDetectingView&, korva::ui::Point point) override;
  void tapDetectingViewDoubleMoveTouchPoint(TapDetectingView&, korva::ui::Point point) override;
  void tapDetectingViewDoubleEndTouchPoint(TapDetectingView&, korva::ui::Point point) override;
  void tapDetectingViewOverlook(TapDetectingView&, int step) override;
  void tapDetectingViewRoate(TapDetectingView&, int step) override;
  void tapDetectingViewScale(TapDetectingView&, int step) override;

  // -- Engine messages (the object of "qrv_basemap_engine_message").
  void onEngineMessage(const _MsgParam_t& message);

  std::shared_ptr<MapViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<MapViewDelegate>& delegate) { delegate_ = delegate; }

  MapController* controller() const { return controller_.get(); }
  const std::shared_ptr<KorvaMapEAGLView>& eaglmapview() const { return eaglmapview_; }
  const std::shared_ptr<korva::ui::GLESContext>& context() const { return context_; }
  const std::shared_ptr<korva::ui::View>& viewContener() const { return viewContener_; }
  // The touch view, above the surface and the overlay-view container.
  const std::shared_ptr<TapDetectingView>& tapDectectView() const { return tapDectectView_; }
  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }
  std::int64_t retinaScreenScale() const { return retinaScreenScale_; }
  bool isMapLoadFinish() const { return isMapLoadFinish_; }

 private:
  explicit MapView(korva::ui::Rect frame);
  void setUp();
  // Takes the tile layers of views that are gone off the process-wide list.
  static void forgetTileLayers();
  // The frame's work, on a later turn of the main loop.
  void renderFrame();
  std::shared_ptr<MapViewDelegate> delegateFor(MapViewDelegateMethod method) const;
  // The engine reports the end only of an animation it ran: an animated
  // change it did not start (the map already there, not yet loaded) has
  // ended at once.
  void endUnlessAnimating();
  // The window in pixels for the current truncated size.
  void sendWindow(std::int64_t right, std::int64_t bottom);
  // Builds the ground image's bundle and hands it to the engine.
  void sendGroundData(GroundData& data, bool add);
  // The map point of the lower-left corner of an image placed by point and
  // anchor, converted on the flat, north-up map of the current status.
  QRPoint groundCorner(const GroundData& data, std::int64_t width, std::int64_t height);

  std::shared_ptr<KorvaMapEAGLView> eaglmapview_;
  std::shared_ptr<korva::ui::GLESContext> context_;
  std::shared_ptr<korva::ui::View> viewContener_;
  std::shared_ptr<TapDetectingView> tapDectectView_;
  std::unique_ptr<MapController> controller_;
  std::vector<std::shared_ptr<BaseOverlay>> overLayList_;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  std::int64_t retinaScreenScale_ = 1;
  bool isMapLoadFinish_ = false;
  int minZoomLevel_ = 3;
  int maxZoomLevel_ = 22;
  std::weak_ptr<MapViewDelegate> delegate_;
  korva::NotificationCenter::Token engineMessageToken_ = 0;
  std::uint64_t m_groundlayerID = 0;
};
