// The map controller binds one map view to one engine map control: it takes
// the control from the map-view manager, adds the standard layers, converts
// the view-side map status to and from the engine's, keeps the view's zoom
// limits, runs the per-frame draw and forwards switches and the application's
// lifecycle to the control. Its gesture engine turns the view's touch
// messages into drags, flings, zooms, rotations, tilts and tap hit tests.
//
// Screen points arrive packed as (y << 16) | x in points; the gesture engine
// scales them by the integer screen scale to the engine's pixels.
//
// Main thread only; the control's own locks guard what the data thread shares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/CVPoint.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/status/IVMapbaseInterface.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRVGeometry.h"
#include "mapsdk/view/QRVValueClasses.h"
#include "platform/ui/geometry.h"

// The view-side map status; passed by value.
struct QRMapStatus {
  double level = 0;
  double rotation = 0;  // degrees
  double overlook = 0;  // degrees, 0 or negative
  QRPoint center;       // kr09 Mercator
  // The map points under the window's corners; read only (setting ignores it).
  QRQuadrangle quadrangle;
  QRRect window;  // pixels
  // How far the engine draws the centre from the window's middle, pixels.
  double centerXoffset = 0;
  double centerYoffset = 0;
};

// One map object hit by a tap: the engine attribute part, then what the
// street-scape and incident objects carry besides.
class tag_PaoPaoAttribute : public _korva_framework::Attribute {
 public:
  float moveDir = 0;                   // "MoveDir", kind 20
  std::uint32_t incidentStart = 0;     // "iest", seconds since 1970, kind 22
  std::uint32_t incidentEnd = 0;       // "ieend"
  _korva_vi::CVString incidentDetail;  // "iedetail"
};

// What a tap hit, for the view's delegate.
class MapEventObj {
 public:
  std::vector<std::shared_ptr<QRGeoElement>> dataset;
  std::shared_ptr<QRItsEvent> itsEvent;
  std::shared_ptr<QRStreetScapeEvent> streetScapeEvent;
  int nodeKind = 0;
};

// Touch messages the map view sends (code, first parameter, second parameter).
enum QRMapGestureCode : int {
  kQRGestureOverlook = 1,      // -, overlook change in degrees
  kQRGestureMove = 3,          // -, packed point
  kQRGestureDown = 4,          // -, packed point
  kQRGestureUp = 5,            // 1 for a tap, packed point
  kQRGestureFling = 34,        // speed, packed point
  kQRGestureTwoFinger = 8193,  // 3 pinch (change x 10000) or 1 rotation (degrees)
};

class CMapGesture {
 public:
  // Takes the SDK's screen scale, truncated, once.
  CMapGesture();
  virtual ~CMapGesture() = default;

  // 1 for a tap (code 5) that hit objects; 0 for anything else.
  int MsgProc(int code, int first, int second);

  // The packed point in device pixels.
  _korva_vi::CVPoint UnpackPoint(int packed) const;

  int m_bMouseDown = 0;
  _korva_vi::CVPoint m_ptMove;
  _korva_vi::CVPoint m_ptDown;
  float m_level = -1;  // the level a running pinch started at; -1 when none
  int m_retinaScreenScale = 1;
  // The objects the last hitting tap found.
  std::vector<tag_PaoPaoAttribute> m_PaopaoAtt;
  IVMapbaseInterface* m_mapControl = nullptr;  // not owned
  float m_minZoomLevel = 3.0f;
  float m_maxZoomLevel = 22.0f;

 private:
  void OnProcessOverLook(int change);
  void OnProcessMouseMove(const _korva_vi::CVPoint& point);
  void OnProcessClickDown(const _korva_vi::CVPoint& point);
  int OnProcessClickUp(int tap, const _korva_vi::CVPoint& point);
  void OnProcessFlingMove(int speed, const _korva_vi::CVPoint& point);
  void OnProcessRoate(int type, int change);
  // Applies a status changed by a gesture at once.
  void Apply(_korva_framework::CMapStatus& status);
};

class MapController {
 public:
  static constexpr float kLowestZoomLevel = 3.0f;
  static constexpr float kHighestZoomLevel = 22.0f;

  MapController() = default;
  // Releases the control; the manager forgets its first control when this
  // release was that control's last.
  ~MapController();
  MapController(const MapController&) = delete;
  MapController& operator=(const MapController&) = delete;

  // -- Set-up.
  // Takes the view's control from the manager and adds the standard layers;
  // false when the manager has no control for the view.
  bool initMapControl(const std::shared_ptr<QRManagedMapView>& view);
  // The initial status over a view of this size (points) and the GL set-up.
  void initMapControlWithSize(korva::ui::Size size);
  IVMapbaseInterface* getCMapControl() const { return m_mapControl; }
  bool CheckControl(const void* control) const;

  // -- Drawing and the application's state.
  // One frame when drawFlag is 1; the control's answer becomes drawFlag.
  bool draw();
  void OnPause();
  void OnResume();
  void OnBackground();
  void OnForeground();
  bool IsRunning();

  // -- Map status.
  QRMapStatus getMapStatus();
  void setMapStatus(const QRMapStatus& status);
  void setMapStatus(const QRMapStatus& status, bool animated);
  void setMapStatus(const QRMapStatus& status, bool animated, int milliseconds);
  void setMinZoomLevel(float level);
  void setMaxZoomLevel(float level);
  float minZoomLevel() const { return _minZoomLevel; }
  float maxZoomLevel() const { return _maxZoomLevel; }
  bool zoomIn();
  bool zoomOut();
  double getZoomLevelToBound(const QRRect& bound);
  bool zoomToBound(const QRRect& bound, bool animated);
  // Keeps the map inside a Mercator region (top the smaller y); false for a
  // region or a view without width or height.
  bool limitMapRegion(const QRRect& region);
  bool setMapTo2D();

  // -- Layers and switches.
  bool showSatellite(bool show);
  bool showTraffic(bool show);
  bool showPreTraffic(bool show, int week, int hour);
  bool showHotMap(bool show);
  bool showBuildings(bool show);
  bool showMapPoi(bool show);
  bool showMapLayer(bool show);
  void showBaseIndoorMap(bool show);
  void showBaseIndoorMapPoi(bool show);
  bool switchBaseIndoorMapFloor(const std::optional<std::string>& floor,
                                const std::optional<std::string>& buildingId);
  std::shared_ptr<QRVBaseIndoorMapInfo> getFocusedBaseIndoorMapInfo();
  bool isSurpportHeatMap();

  // Layer ids as the control answered them; 0 when adding failed.
  _korva_framework::LayerHandle baseMapLayerId() const { return _uBaseMaplayerID; }
  _korva_framework::LayerHandle mapPoiLayerId() const { return _uMapPoilayerID; }
  _korva_framework::LayerHandle indoorMapLayerId() const { return _uIndoorMaplayerID; }
  _korva_framework::LayerHandle indoorPoiLayerId() const { return _uIndoorPoiMaplayerID; }

  // -- Touches and taps.
  // -1 without a control; the gesture engine's answer for its codes; else 0.
  int handleMessage(int code, int lParam, int wParam);
  // What the last hitting tap found; null when it found nothing.
  std::shared_ptr<MapEventObj> handleClickEvent();

  std::weak_ptr<QRManagedMapView> mapView;
  std::int64_t drawFlag = 1;

 private:
  void addLayer();

  CMapGesture _gesture;
  IVMapbaseInterface* m_mapControl = nullptr;
  _korva_framework::LayerHandle _uBaseMaplayerID = 0;
  _korva_framework::LayerHandle _uMapPoilayerID = 0;
  _korva_framework::LayerHandle _uIndoorMaplayerID = 0;
  _korva_framework::LayerHandle _uIndoorPoiMaplayerID = 0;
  bool _indoorMapShow = false;
  float _minZoomLevel = kLowestZoomLevel;
  float _maxZoomLevel = kHighestZoomLevel;
};
