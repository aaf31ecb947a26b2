// What the map view layer calls on a map controller, and what layers and
// their data buffers call back into it. Declared here, below the layers,
// so that the layers (engine/render) and the controller (engine/map) both
// include it from below.
//
// The slots are declared in the interface's documented order, the
// destructor last. Every slot has the interface's own answer so that a
// component implementing only part of it (a test's recorder, a layer's
// stand-in controller) stays small: "nothing done" and 0, except where a
// slot says otherwise. The map controller (engine/map, CVMapControl)
// overrides the slots it implements and keeps the interface's answer for
// the street-view, indoor-navigation, pop-up and location-layer slots, which
// this system has no view for.
//
// Layers are named by their handle (LayerHandle, MapTypes.h). Unless a slot
// says otherwise it runs on the main thread.
#pragma once

#include <cstdint>

#include "engine/base/CVBundle.h"
#include "engine/base/CVPoint.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/render/status/CMapStatus.h"
#include "engine/render/status/MapStatusLimits.h"
#include "engine/render/status/MapTypes.h"
#include "engine/system/IVInterface.h"

namespace _korva_vi::vi_map {
class CVQGL;
}

namespace _korva_framework {

// The kind of a feature-use report (PostStatInfo).
enum EN_STATINFO_TYPE : int {
  STATINFO_CUSTOM_MAP = 0,  // a custom map style applied
  STATINFO_INDOOR_MAP = 1,  // the indoor maps shown
};

class IVMapbaseInterface : public IVInterface {
 public:
  using CVBundle = _korva_vi::CVBundle;
  using CVPoint = _korva_vi::CVPoint;
  using CVRect = _korva_vi::CVRect;

  // The component trio of IVInterface: QueryInterface, Release, AddRef.

  // Initialises the controller from the view's start bundle; non-zero when
  // the data engines are initialised.
  virtual int Init(CVBundle* /*bundle*/) { return 0; }
  // One frame; 1 when the view should draw again on the next one.
  virtual int Draw() { return 0; }
  // Stops frame requests; the data thread skips a paused controller.
  virtual void OnPause() {}
  // Starts drawing and loading (again) after a pause.
  virtual void OnResume() {}
  // The application leaves and re-enters the foreground: background work is
  // held and released.
  virtual void OnBackground() {}
  virtual void OnForeground() {}
  // After the GL resources were lost or a style changed: the next frame
  // reloads the shared textures and every layer reloads.
  virtual void ResetImageRes() {}
  virtual int GetMapRenderType() { return 0; }

  // --- Map status ---
  // Sets the map status, animated over `duration` ms when `animate` is
  // non-zero; `status` is brought into the limits in place. The last
  // argument is not used. 1 when taken.
  virtual int SetMapStatus(CMapStatus& /*status*/, int /*animate*/, unsigned int /*duration*/,
                           int /*unused*/) {
    return 0;
  }
  virtual int GetMapTheme() { return 0; }
  // Copies of the current status and of the status the last frame drew.
  virtual CMapStatus GetMapStatus() { return CMapStatus(); }
  virtual CMapStatus GetDrawingMapStatus() { return CMapStatus(); }
  virtual void SetMapStatusLimits(const MapStatusLimits& /*limits*/) {}
  // A copy of the controller's status limits.
  virtual MapStatusLimits GetMapStatusLimits() { return MapStatusLimits(); }
  // Moves the map so that the map point under the screen point `from` comes
  // under `to`: at once when `animate` is 0, else as a fling of that speed
  // over `duration` ms. `all` non-zero drags every controller.
  virtual void DragMap(const CVPoint& /*from*/, const CVPoint& /*to*/, unsigned int /*animate*/,
                       unsigned int /*duration*/, int /*all*/) {}
  // The level at which a map rectangle fits the window: with margins, in
  // whole levels; without margins, fractional; and for a view of the given
  // size in pixels.
  virtual float GetZoomToBound(const CVRect& /*rect*/) { return 0; }
  virtual float GetZoomToBoundF(const CVRect& /*rect*/) { return 0; }
  virtual float GetZoomToBound(const CVRect& /*rect*/, int /*width*/, int /*height*/) { return 0; }

  // --- Content switches ---
  // Satellite imagery on or off; `value` is the base map's roads-over flag.
  virtual void ShowSatelliteMap(int /*show*/, int /*value*/) {}
  virtual void ShowStreetRoadMap(int /*show*/) {}
  virtual void ShowTrafficMap(int /*show*/) {}
  // The heat map on or off, for the heat-map kind `cityCode`.
  virtual void ShowHotMap(int /*show*/, int /*cityCode*/, const CVString& /*name*/) {}
  // Asks the heat-map store for the cities of the visible area (the bundle's
  // keys plus "left", "right", "top", "bottom"); 1 when it answered.
  virtual int GetHotMapCityInfo(const CVBundle& /*bundle*/) { return 0; }
  virtual void ShowMistMap(int /*show*/, const CVString& /*name*/) {}
  virtual void ClearMistmapLayer() {}
  virtual void ShowBaseIndoorMap(int /*show*/) {}
  virtual int SwitchBaseIndoorMapFloor(const CVString& /*floor*/, const CVString& /*building*/) {
    return 0;
  }
  // Fills "focusindoorid", "curfloor" and "floorlist"; 1 while a building
  // is focused.
  virtual int GetFocusedBaseIndoorMapInfo(CVBundle& /*bundle*/) { return 0; }
  virtual int IsBaseIndoorMapMode() { return 0; }
  virtual int IsPointInFocusIDRBorder(const _korva_vi::_VDPoint& /*point*/) { return 0; }

  // --- Layers ---
  // Shows (1) or hides (0) a layer; handle 4 names the POI label layer.
  virtual void ShowLayers(LayerHandle /*layer*/, int /*show*/) {}
  virtual int LayersIsShow(LayerHandle /*layer*/) { return 0; }
  virtual void SetLayersClickable(LayerHandle /*layer*/, int /*clickable*/) {}
  // Requests a reload of a shown layer (kAllLayers: of every shown layer).
  virtual void UpdataLayers(LayerHandle /*layer*/) {}
  virtual void UpdataBaseLayers() {}
  // Creates a layer by tag; its handle, or 0 when none could be created.
  virtual LayerHandle AddLayer(LayerDataCallBack /*callback*/, EEXTENSIONUPDATATYPE /*type*/,
                               unsigned int /*interval*/, CVString /*tag*/) {
    return 0;
  }
  virtual int SwitchLayer(LayerHandle /*a*/, LayerHandle /*b*/) { return 0; }
  // 1 when the layer was removed, 0 when it was not there.
  virtual int RemoveLayer(LayerHandle /*layer*/) { return 0; }
  virtual void ClearLayer(LayerHandle /*layer*/) {}
  virtual int GetLayerPos(LayerHandle /*layer*/) { return -1; }
  virtual LayerHandle GetLayerIDByTag(CVString /*tag*/) { return kAllLayers; }
  virtual int GetLayerPosByTag(CVString /*tag*/) { return -1; }
  virtual LayerHandle InsertLayerAt(int /*position*/, LayerDataCallBack /*callback*/,
                                    EEXTENSIONUPDATATYPE /*type*/, unsigned int /*interval*/,
                                    CVString /*tag*/) {
    return 0;
  }
  virtual LayerHandle InsertNavigationLayerAt(int /*position*/, LayerDataCallBack /*callback*/,
                                              EEXTENSIONUPDATATYPE /*type*/,
                                              unsigned int /*interval*/, CVString /*tag*/) {
    return 0;
  }
  virtual LayerHandle AddNavigationLayer(LayerDataCallBack /*callback*/,
                                         EEXTENSIONUPDATATYPE /*type*/, unsigned int /*interval*/,
                                         CVString /*tag*/) {
    return 0;
  }
  virtual LayerHandle InsertWalkNaviLayerAt(int /*position*/, LayerDataCallBack /*callback*/,
                                            EEXTENSIONUPDATATYPE /*type*/,
                                            unsigned int /*interval*/, CVString /*tag*/) {
    return kAllLayers;
  }
  virtual void ShowWalkNaviLayer(int /*show*/) {}
  // Hit test at a screen point, of one layer or (kAllLayers) of every one;
  // non-zero when something was hit, which `result` then describes.
  virtual int GetNearlyObjID(LayerHandle /*layer*/, const CVPoint& /*point*/, CVBundle& /*result*/,
                             unsigned int /*value*/) {
    return 0;
  }
  // A touch event for every shown layer, its three values passed on as given.
  virtual void MouseEvent(int /*event*/, int /*x*/, int /*y*/) {}
  virtual void SetFocus(LayerHandle /*layer*/, unsigned int /*id*/, int /*focus*/,
                        const CVBundle& /*bundle*/) {}
  // The current map control mode (the mode never changes).
  virtual int SetMapControlMode(EMAPCONTROLMODE /*mode*/, int /*value*/) { return 0; }
  // Screen pixel to map point and back, by the last drawn projection;
  // non-zero on success (the out point is written only then).
  virtual int ScrPtToGeoPoint(const CVPoint& /*screen*/, _korva_vi::_VDPoint& /*map*/) { return 0; }
  virtual int GeoPointToScrpt(const CVPoint& /*map*/, CVPoint& /*screen*/) { return 0; }
  virtual int GeoPointToScrpt(const _korva_vi::_VDPoint& /*map*/, _korva_vi::_VDPoint& /*screen*/) {
    return 0;
  }
  // Asks for a capture of the next frame (the rectangle bundle, optional,
  // holds "x", "y", "width", "height"); message 4000 tells how it went.
  virtual int SaveScreenToLocal(const CVString& /*path*/, const CVBundle* /*rect*/) { return 0; }
  virtual void AttachDC(void* /*surface*/) {}
  // Reloads the traffic for another prediction time; 0 without traffic.
  virtual int SetItsPreTime(int /*week*/, int /*hour*/) { return 0; }

  // --- Offline cities, the city directory and the data caches ---
  virtual int OnRecordAdd(int /*id*/) { return 0; }
  virtual int OnUsrcityMsgInterval(int /*interval*/) { return 0; }
  virtual int OnRecordStart(int /*id*/, int /*batch*/, int /*value*/) { return 0; }
  virtual int OnRecordSuspend(int /*id*/, int /*batch*/, int /*value*/) { return 0; }
  virtual int OnRecordReload(int /*id*/, int /*batch*/) { return 0; }
  virtual int OnRecordRemove(int /*id*/, int /*clean*/) { return 0; }
  virtual int OnRecordGetAll(CVBundle& /*out*/) { return 0; }
  virtual int OnRecordGetAt(int /*id*/, CVBundle& /*out*/) { return 0; }
  // The import command's own answer: positive when the engine took the
  // request.
  virtual int OnRecordImport(int /*first*/, int /*second*/) { return 0; }
  // A record import (first, 1) whose end (offline message 6) carries
  // `request` as its data, so that the caller tells its own request's end
  // from another's; positive when the engine took it (else no end comes).
  virtual int OnRecordImportRequest(int /*first*/, std::uint32_t /*request*/) { return 0; }
  virtual int OnHotcityGet(CVBundle& /*out*/) { return 0; }
  virtual int OnSchcityGet(const CVString& /*name*/, CVBundle& /*out*/) { return 0; }
  virtual int OnWifilogRecordAdd(int /*id*/) { return 0; }
  virtual int CleanCache(int /*kind*/) { return 0; }
  virtual int CloseCache() { return 0; }
  virtual int ResumeCache() { return 0; }
  virtual int GetCacheSize(int /*kind*/) { return 0; }

  // --- Style ---
  virtual int SetStyleMode(EMAPSTYLEMODE /*mode*/) { return 0; }
  virtual int SetLayerSceneMode(LayerHandle /*layer*/, EMAPSCENE /*scene*/) { return 0; }
  virtual EMAPSTYLEMODE GetStyleMode() { return 0; }
  virtual int GetVMPMapCityInfo(CVBundle& /*bundle*/) { return 0; }
  // Frees the unreferenced GL resources of a layer in the controller's list.
  virtual void ReleaseImageRes(LayerHandle /*layer*/) {}

  // --- Ground images, pop-ups and custom tiles ---
  virtual int AddGroundData(const CVBundle& /*bundle*/) { return 0; }
  virtual int UpdateGroundData(const CVBundle& /*bundle*/) { return 0; }
  virtual int RemoveGroundData(const CVBundle& /*bundle*/) { return 0; }
  virtual int GetCityInfoByID(CVBundle& /*bundle*/) { return 0; }
  virtual int AddPopupData(const CVBundle& /*bundle*/) { return 0; }
  virtual int AddItemData(const CVBundle& /*bundle*/) { return 0; }
  virtual int AddRtPopData(const CVBundle& /*bundle*/) { return 0; }
  virtual int RemoveItemData(const CVBundle& /*bundle*/) { return 0; }
  virtual void SetLocationLayerData(const CVBundle& /*bundle*/) {}
  virtual void ClearLocationLayerData() {}
  virtual int RemoveRtPopData() { return 0; }
  virtual int IsPressedOnPopup(const CVPoint& /*point*/) { return 0; }
  virtual int InitSDKTileDataEngine(CVBundle& /*bundle*/) { return 0; }
  virtual int UpdateSDKTilePara(const CVBundle& /*bundle*/) { return 0; }
  virtual int CleanSDKTileDataCache(LayerHandle /*layer*/) { return 0; }
  virtual void SetSDKTileData(LayerHandle /*layer*/, const CVBundle& /*bundle*/) {}

  // 1 while the status animation runs.
  virtual int IsRunning() { return 0; }
  // 1 once drawing came to rest and stays there: the quiet period that the
  // render request (39, 2) reports has begun, nothing changed since, and the
  // base map shows every tile of its view. A control that loads nothing has
  // nothing to finish.
  virtual int IsDrawingSettled() { return 1; }
  virtual void SetDataUpdataType(LayerHandle /*layer*/, EEXTENSIONUPDATATYPE /*type*/,
                                 unsigned int /*interval*/) {}
  virtual int SaveCache() { return 0; }
  virtual void StopAnimation() {}
  virtual EMAPCONTROLMODE GetMapControlMode() { return 0; }
  virtual void SetDrawHouseHeightEnable(int /*enable*/) {}
  virtual int GetDrawHouseHeightEnable() { return 0; }

  // --- Street view and indoor navigation (no view for them here) ---
  virtual int GetStreetCityInfo(CVBundle& /*bundle*/) { return 0; }
  virtual int GetCurrentStreetId(CVString& /*id*/) { return 0; }
  virtual int GetCurrentStreetInfo(CVBundle& /*bundle*/) { return 0; }
  virtual int QueryThumbImage(const CVString& /*id*/) { return 0; }
  virtual void CancelThumbImageRequest() {}
  virtual int EnterIndoorNavi(const CVBundle& /*bundle*/) { return 1; }
  virtual int ExitIndoorNavi() { return 1; }
  virtual int SetIndoorNaviFocuseFloor(const CVString& /*floor*/) { return 0; }
  virtual int SetIndoorNaviRenderStatus(int /*status*/) { return 0; }
  virtual int CanIndoorNaviZoomRotate() { return 0; }
  virtual int setIndoorNaviRouteData(const CVBundle& /*bundle*/) { return 0; }
  virtual int StreetSwitchToID(const CVString& /*id*/, int /*value*/) { return 0; }
  virtual int StreetSwitchToID(const CVString& /*id*/, const CVString& /*from*/, int /*a*/,
                               int /*b*/, int /*c*/) {
    return 0;
  }
  virtual int StreetSwitchToUID(const CVString& /*uid*/) { return 0; }
  virtual int StreetSwitchToIID(const CVString& /*iid*/) { return 0; }
  virtual int SetStreetPOIUID(const CVString& /*uid*/) { return 0; }
  virtual void SetStreetCustomMarkerShow(int /*show*/) {}
  virtual void AddStreetCustomMarker(const CVBundle& /*bundle*/) {}
  virtual void RemoveStreetCustomMaker(const CVString& /*id*/) {}
  virtual void RemoveStreetAllCustomMarker() {}
  virtual void SetStreetMarkerClickable(int /*clickable*/) {}
  virtual int IsStreetPOIMarkerShown() { return 0; }
  virtual void ShowStreetPOIMarker(int /*show*/) {}
  virtual int GetStreetCustomMarkerStatus() { return 0; }
  virtual int GetStreetArrowStatus() { return 0; }
  virtual void SetStreetArrowShow(int /*show*/) {}
  virtual int IsStreetRoadClickable() { return 0; }
  virtual void SetStreetRoadClickable(int /*clickable*/) {}

  // --- Usage statistics (fire and forget) ---
  // The view report, sent each time a map view is about to appear.
  virtual void PostStatInfo() {}
  // The report of a feature's use; kinds other than the two send nothing.
  virtual void PostStatInfo(EN_STATINFO_TYPE /*kind*/) {}

  virtual _korva_vi::vi_map::CVQGL* GetQGL() { return nullptr; }
  // A further controller for another map view, sharing the process's engines.
  virtual IVMapbaseInterface* CreateDuplicate() { return nullptr; }

  // Render request and engine-message entry: message 39 with a code asks
  // the view for frames (1000: new layer data is ready; 102: one more frame
  // to retry a buffer switch); 0xFF09 with code 11 reloads the base-map
  // layers. 0xFFFFFFFF for any combination the controller does not take.
  // Thread: any (layers call it from the data thread and the main thread).
  virtual unsigned int Update(unsigned int message, unsigned int code, int value) = 0;

  // The control mode whose limits come back when satellite imagery goes off.
  virtual void SetPreSatelliteMode(int /*mode*/) {}
  // Reapplies the map style with the custom style on (1) or off (0).
  virtual void ResetMapStyle(int /*enable*/) {}
  virtual unsigned char* getMapScreenBuf() { return nullptr; }
  virtual void ClearHeatMapCache() {}
  virtual void Enter2DDrawing() {}
  virtual void Exit2DDrawing() {}

  // --- The controller's drawing resources ---
  // What the base-map draw objects read through their layer, so that they
  // need not know the controller. Main thread.
  // The GL texture of a shared image of the draw pass ("roadhat.png",
  // "roadhalohat.png", "daysky.png", ...); 0 while it is not loaded and for
  // any other name.
  virtual unsigned GetSharedTexture(const char* /*image*/) const { return 0; }
  // The sky band of the last projected status, in pixels; 0 when the map is
  // not tilted far enough to show the horizon.
  virtual int GetSkyBandHeight() const { return 0; }
  // The height in pixels of the loaded sky image; 0 while none is loaded.
  virtual unsigned GetSkyImageHeight() const { return 0; }
  // The theme index (0 for the default style mode): the scene the base-map
  // draw objects compute and make their textures for.
  virtual int GetThemeIndex() const { return 0; }

  virtual ~IVMapbaseInterface() = default;
};

}  // namespace _korva_framework
