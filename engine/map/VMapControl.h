// CVMapControl: the map controller, one per map view. It implements the map
// view layer's way into the engine (IVMapbaseInterface), owns the view's
// layers and their draw order, its GL context wrapper and its status, and
// shares with every other controller of the process one data-engine facade,
// one style engine, one data-loading thread and the list of live controllers.
//
// Creation: the component "korva_map_vmap_0" (IVMapbaseFactory) answers
// "korva_map_vmap_control" with the first controller (GetInstance), adding a
// reference each time; further views get theirs from CreateDuplicate. Each
// controller takes one reference on the shared engines and gives it back when
// it is destroyed, so the engines go with the last controller.
//
// Layers: AddLayer creates a layer by tag through the component registry
// (LayerRegistry.h lists the tags). A layer component must hand out its
// CBaseLayer for its "_control" interface. The controller holds one reference
// on each layer of its list and names it across the interface by its handle
// (its address); a handle is always looked up in the list before use.
//
// Threads: every interface call runs on the main thread unless stated. Locks:
// the list of live controllers before any controller lock; within a
// controller the data lock, the draw lock and the layer-list lock, in that
// order (all recursive). The data thread holds the data lock while it loads,
// the draw pass the draw lock for a frame; changes to the layer set take all
// three, queries only the list lock. Innermost come the small locks: limits,
// pre-satellite, screenshot, drawing status and render event.
//
// Frames are on demand (VMapControlDraw.cpp): everything that wants a frame
// goes through the render request Update (39, code, value), which posts
// message 39 to the view; the view then calls Draw on the main thread until
// it answers 0. One data-loading thread shared by every controller
// (VMapControlData.cpp) asks the shown layers to load for each running
// controller's drawing status and reports when rendering has come to rest.
// The flags the two threads share are atomics; a stale read costs at most
// one pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/gfx/CVQGL.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/render/status/CAnimation.h"
#include "engine/render/status/CMapStatus.h"
#include "engine/render/status/IVMapbaseInterface.h"
#include "engine/render/status/MapStatusLimits.h"
#include "engine/system/CVMsg.h"
#include "engine/system/CVThread.h"
#include "engine/system/CVThreadEvent.h"

namespace _korva_vi {
class CQVDCDirectory;
class CQVDCDirectoryRecord;
namespace vi_map {
class CVHttpClient;
}
}  // namespace _korva_vi

namespace _korva_framework {

class IVCommonMemCacheInterface;
class IVHttpClientPoolInterface;
class IVGroundlayerInterface;
class IVSDKTilelayerInterface;
class IVBasemapPoiIndoorLayerInterface;

inline constexpr const char* kMapControlComponent = "korva_map_vmap_0";
inline constexpr const char* kMapControlInterface = "korva_map_vmap_control";
inline constexpr const char* kDataEngineComponent = _korva_vi::kMapDataEngineName;
inline constexpr const char* kDataEngineInterface = _korva_vi::kMapDataEngineInterface;

// One entry of the draw list: the layer and the draw type its Draw receives.
struct DrawElement {
  CBaseLayer* layer = nullptr;
  DRAW_TYPE type = DRAW_TYPE_NORMAL;
};

class CVMapControl final : public IVMapbaseInterface, public _korva_vi::vi_map::CVMsgObserver {
 public:
  // The first controller, made on first use (no reference added); null when
  // no memory was left. Main thread.
  static CVMapControl* GetInstance();
  // Takes a controller out of the list of live controllers. Any thread.
  static void RemoveMapControl(CVMapControl* control);

  VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int AddRef() override;
  // Destroys the controller when the count reaches 0 (its layers released,
  // the shared engines released by the last one). Main thread.
  int Release() override;

  // Reads the start bundle (paths, "viewsize", "ndpi", "fdpi", the temp-store
  // limits, "streetlookangle", "customconfigfilepath"), initialises the
  // shared engines the first time and joins the list of live controllers.
  int Init(_korva_vi::CVBundle* bundle) override;
  int GetMapRenderType() override { return 2; }

  // --- Frames (main thread) ---
  // One frame: animates the status, projects it, calls every layer's draw in
  // draw-list order and takes a pending screenshot. 0 without the day-sky or
  // road-halo-hat texture (nothing is drawn), for a paused controller, and
  // when nothing asked for another frame meanwhile; else 1.
  int Draw() override;
  // A capture of the next frame. `path` non-empty marks it pending (the
  // engine writes no file); `rect` gives "x", "y", "width", "height" in GL
  // window coordinates (origin bottom-left; 0 for a missing key, a zero size
  // meaning the whole window's). Answers the render request (39, 103).
  int SaveScreenToLocal(const CVString& path, const _korva_vi::CVBundle* rect) override;
  // The last capture: width x height RGBA bytes in GL's row order, bottom
  // row first (the view flips them when it writes a file); null after a
  // failed one. Valid until the next capture. Main thread.
  unsigned char* getMapScreenBuf() override { return m_screenBuffer.get(); }
  // The next frame reloads the shared textures and every layer's images,
  // and every layer reloads its data (under the data, draw and list locks).
  void ResetImageRes() override;
  // The same for the indoor and indoor POI layers only.
  void ResetIDRImageRes();

  // --- Pause and background (main thread) ---
  void OnPause() override;
  // Unpauses, starts the data thread on first use and asks for a frame.
  void OnResume() override;
  // Holds the background threads (the data thread among them) at their
  // gates, unless an offline city download is running.
  void OnBackground() override;
  void OnForeground() override;
  // 1 when the facade reports a user city record downloading. The facade's
  // action 200 answers its record list as a CVArray<CQVDCUserdatRecord>*;
  // without an offline manager (action 200 answering -1) this is 0.
  static int IsLcalmapDownloading();

  // The map status. Main thread. SetMapStatus brings `status` into the
  // limits in place; a status equal to the current one changes nothing and
  // still answers 1. The getters take no lock: both statuses are written
  // only on the main thread. The limits are kept under m_limitsLock.
  int SetMapStatus(CMapStatus& status, int animate, unsigned int duration, int unused) override;
  CMapStatus GetMapStatus() override { return m_status; }
  CMapStatus GetDrawingMapStatus() override { return m_drawingStatus; }
  void SetMapStatusLimits(const MapStatusLimits& limits) override;
  MapStatusLimits GetMapStatusLimits() override;
  int IsRunning() override { return m_animation.IsRunning(); }
  void StopAnimation() override { m_animation.StopAnimation(); }
  // Whether a status change awaits the data thread. Any thread.
  int IsStatusChanged() const { return m_statusChanged.load(); }
  // Main thread (see IVMapbaseInterface); a missing tile keeps a reported
  // quiet period from counting, so a map whose server is gone never settles.
  int IsDrawingSettled() override;

  // Drags the map (see IVMapbaseInterface). Nothing happens while another
  // controller animates; the list of controllers is read without its lock
  // (its writers all run on the main thread).
  void DragMap(const CVPoint& from, const CVPoint& to, unsigned int animate, unsigned int duration,
               int all) override;
  // The level that fits a map rectangle; the current level for an empty
  // rectangle, a window or density that is not positive or a result that is
  // not finite; 20 in any mode other than 1.
  float GetZoomToBound(const CVRect& rect) override;
  float GetZoomToBoundF(const CVRect& rect) override;
  float GetZoomToBound(const CVRect& rect, int width, int height) override;

  // Content switches. Main thread; the locks in the standard order, the
  // limits and pre-satellite locks inside them. Layers are called with the
  // locks held.
  void ShowSatelliteMap(int show, int value) override;
  void ShowTrafficMap(int show) override;
  void ShowHotMap(int show, int cityCode, const CVString& name) override;
  int GetHotMapCityInfo(const CVBundle& bundle) override;
  void ShowMistMap(int show, const CVString& name) override;
  void ClearMistmapLayer() override {}
  void ShowBaseIndoorMap(int show) override;
  int SwitchBaseIndoorMapFloor(const CVString& floor, const CVString& building) override;
  int GetFocusedBaseIndoorMapInfo(CVBundle& bundle) override;
  int IsBaseIndoorMapMode() override;
  int IsPointInFocusIDRBorder(const _korva_vi::_VDPoint& point) override;

  void ShowLayers(LayerHandle layer, int show) override;
  int LayersIsShow(LayerHandle layer) override;
  void SetLayersClickable(LayerHandle layer, int clickable) override;
  void UpdataLayers(LayerHandle layer) override;
  void UpdataBaseLayers() override;
  LayerHandle AddLayer(LayerDataCallBack callback, EEXTENSIONUPDATATYPE type, unsigned int interval,
                       CVString tag) override;
  int SwitchLayer(LayerHandle a, LayerHandle b) override;
  int RemoveLayer(LayerHandle layer) override;
  void ClearLayer(LayerHandle layer) override;
  int GetLayerPos(LayerHandle layer) override;
  LayerHandle GetLayerIDByTag(CVString tag) override;
  int GetLayerPosByTag(CVString tag) override;
  LayerHandle InsertLayerAt(int position, LayerDataCallBack callback, EEXTENSIONUPDATATYPE type,
                            unsigned int interval, CVString tag) override;
  LayerHandle InsertNavigationLayerAt(int position, LayerDataCallBack callback,
                                      EEXTENSIONUPDATATYPE type, unsigned int interval,
                                      CVString tag) override;
  // The hit test: of one layer, or (kAllLayers) of every one, the nearest
  // "dataset" element winning (the later layer on a tie). 0 while another
  // controller animates (the list read without its lock, as in DragMap) and
  // when the data or list lock stays taken for 1000 ms.
  int GetNearlyObjID(LayerHandle layer, const CVPoint& point, CVBundle& result,
                     unsigned int value) override;
  // Passed to every shown layer under the list lock; nothing while another
  // controller animates.
  void MouseEvent(int event, int x, int y) override;
  void SetFocus(LayerHandle layer, unsigned int id, int focus,
                const _korva_vi::CVBundle& bundle) override;
  // The mode stays 1; another mode stops the animation and asks for a frame.
  int SetMapControlMode(EMAPCONTROLMODE mode, int value) override;
  // By the projection of the last frame; 0 before one was drawn.
  int ScrPtToGeoPoint(const CVPoint& screen, _korva_vi::_VDPoint& map) override;
  int GeoPointToScrpt(const CVPoint& map, CVPoint& screen) override;
  int GeoPointToScrpt(const _korva_vi::_VDPoint& map, _korva_vi::_VDPoint& screen) override;
  void AttachDC(void* /*surface*/) override {}
  int SetItsPreTime(int week, int hour) override;

  // Offline cities, the city directory and the caches: adapters over the
  // shared facade's actions (VMapControlCities.cpp). Every one answers 0
  // without a facade. Caller's thread; the directory's lock where it reads
  // the directory.
  int OnRecordAdd(int id) override;
  int OnUsrcityMsgInterval(int interval) override;
  int OnRecordStart(int id, int batch, int value) override;
  int OnRecordSuspend(int id, int batch, int value) override;
  int OnRecordReload(int id, int batch) override;
  int OnRecordRemove(int id, int clean) override;
  int OnRecordGetAll(CVBundle& out) override;
  int OnRecordGetAt(int id, CVBundle& out) override;
  int OnRecordImport(int first, int second) override;
  int OnRecordImportRequest(int first, std::uint32_t request) override;
  int OnHotcityGet(CVBundle& out) override;
  int OnSchcityGet(const CVString& name, CVBundle& out) override;
  int OnWifilogRecordAdd(int id) override;
  int CleanCache(int kind) override;
  int CloseCache() override;
  int ResumeCache() override;
  int GetCacheSize(int kind) override;
  // "querytype" "map", "sat" or "its" (else "rst" -1 and 0): the city at
  // the centre, or with "x" and "y" every city around that point at level
  // 22 ("cities"). "rst" -1 also for a point whose rectangle leaves the int
  // range.
  int GetVMPMapCityInfo(CVBundle& bundle) override;
  int GetCityInfoByID(CVBundle& bundle) override;
  int SaveCache() override;

  // Style mode 1 at start; another mode sets the theme index, then clears
  // and reloads the base-map, POI and traffic layers. 1.
  int SetStyleMode(EMAPSTYLEMODE mode) override;
  EMAPSTYLEMODE GetStyleMode() override { return m_styleMode; }
  void ResetMapStyle(int enable) override;
  void SetPreSatelliteMode(int mode) override;
  int GetPreSatelliteMode();
  void SetDrawHouseHeightEnable(int enable) override;
  int GetDrawHouseHeightEnable() override;
  void ClearHeatMapCache() override;

  // Ground images and custom tiles, forwarded to the layer the bundle's
  // handle ("groundaddr", "sdktileaddr") or the argument names when it is in
  // the list with the expected tag; else 0 (nothing done). SetSDKTileData
  // may come from any thread.
  int AddGroundData(const CVBundle& bundle) override;
  int UpdateGroundData(const CVBundle& bundle) override;
  int RemoveGroundData(const CVBundle& bundle) override;
  // Sets "tmpdataroot" to the controller's temporary-data root first.
  int InitSDKTileDataEngine(CVBundle& bundle) override;
  int UpdateSDKTilePara(const CVBundle& bundle) override;
  int CleanSDKTileDataCache(LayerHandle layer) override;
  void SetSDKTileData(LayerHandle layer, const CVBundle& bundle) override;

  // Usage statistics: one GET each through the controller's HTTP client,
  // nothing read back; nothing without the memory cache or a client
  // (VMapControlStats.cpp).
  void PostStatInfo() override;
  void PostStatInfo(EN_STATINFO_TYPE kind) override;
  // The "ty" of the nearest element of the last hit test.
  int GetLastPickedType() const { return m_lastPickedType; }
  int SetLayerSceneMode(LayerHandle layer, EMAPSCENE scene) override;
  // Holds the layer-list lock while the layer frees its resources, so the
  // layer cannot be removed meanwhile.
  void ReleaseImageRes(LayerHandle layer) override;
  void SetDataUpdataType(LayerHandle layer, EEXTENSIONUPDATATYPE type,
                         unsigned int interval) override;
  EMAPCONTROLMODE GetMapControlMode() override { return m_mapControlMode; }

  _korva_vi::vi_map::CVQGL* GetQGL() override { return m_gl.get(); }
  IVMapbaseInterface* CreateDuplicate() override;
  // The render request (message 39) and the base-map reload (0xFF09 code
  // 11); see VMapControlDraw.cpp for the codes. 0xFFFFFFFF for any other
  // combination. Any thread; takes only the render-event lock.
  unsigned int Update(unsigned int message, unsigned int code, int value) override;
  // The bus's reload messages (0xFF09, codes 11, 31, 21, 32, 51, 2081, 13,
  // 14). Main thread, with the bus lock held; takes the controller locks
  // (and the list of live controllers for code 11), never waits for the bus.
  int Update(void* sender, unsigned int message, unsigned int code, int value) override;
  void Enter2DDrawing() override;
  void Exit2DDrawing() override;

  // Joins (or moves to the tail of) the list of live controllers; the first
  // time also takes an HTTP client and the common memory cache.
  void AddMapControl(CVMapControl* control);

  // What the view and tests may read. Main thread.
  float GetStreetViewAngle() const { return m_streetViewAngle; }
  int IsInitialised() const { return m_initialised; }
  int IsDuplicate() const { return m_duplicate; }
  int IsPaused() const { return m_paused.load(); }
  // The lock the data thread holds for each pass over this controller's
  // layers. Whoever drives a layer's loading from another thread holds it
  // too (and takes it before the draw and list locks).
  _korva_vi::CVMutex& GetDataLock() { return m_dataLock; }
  // The drawing resources the base-map draw objects read (main thread).
  int GetSkyBandHeight() const override { return m_skyBandHeight; }
  unsigned GetSharedTexture(const char* image) const override;
  unsigned GetSkyImageHeight() const override { return m_skyImageHeight; }
  int GetThemeIndex() const override { return m_themeIndex; }
  std::vector<DrawElement> GetDrawList();
  std::vector<CBaseLayer*> GetLayerList();
  // Between the ids AddLayer answers and the listed layers: 0 or null for a
  // layer or id not (or no longer) listed.
  LayerHandle IdOfLayer(const CBaseLayer* layer);
  CBaseLayer* LayerOfId(LayerHandle id);
  // The shared engines and the number of live controllers. Main thread.
  static _korva_vi::IVMapDataengineInterface* SharedDataEngine();
  static _korva_vi::IVStyleInterface* SharedStyle();
  static int LiveControlCount();

 private:
  CVMapControl();
  ~CVMapControl() override;

  VHRESULT OnCreate();
  void OnDestory();
  // The facade's own initialisation from the start bundle; its result is
  // Init's.
  int InitDataEngine(const _korva_vi::CVBundle& in);
  std::vector<CBaseLayer*>::iterator FindLayer(LayerHandle layer);
  // The id of a listed layer, 0 for any other; list lock held.
  LayerHandle HandleOf(const CBaseLayer* layer) const;
  static void RequestReload(CBaseLayer* layer);
  void InsertDrawElements(CBaseLayer* layer, const CVString& tag);
  void AddPoiExtension(CBaseLayer* layer);
  void RequestFrame();
  int SetMapStatusInner(CMapStatus& status, int animate, unsigned int duration);
  void DragMapInner(const CVPoint& from, const CVPoint& to, unsigned int animate,
                    unsigned int duration);
  bool AnotherAnimates() const;
  // List lock held for the following three.
  IVBasemapPoiIndoorLayerInterface* ShownIndoorPoiLayer() const;
  CBaseLayer* LayerOfTag(LayerHandle handle, const char* tag);
  IVSDKTilelayerInterface* TileLayer(LayerHandle handle);
  int ForwardGround(const CVBundle& bundle,
                    int (IVGroundlayerInterface::*operation)(const CVBundle&));
  void MarkActive();
  // The facade's action with a pointer to `value` as its input; facade set.
  int SendWithInt(int action, int value);
  // The facade's city directory (action 109); facade set.
  _korva_vi::CQVDCDirectory* Directory();
  CVBundle CityEntry(const _korva_vi::CQVDCDirectoryRecord& record, bool withPinyin);

  // Draw pass helpers (main thread, draw lock held).
  int CheckTextrue();
  void UpdataMapBound();
  // Render requests: the render event of this controller (301, 302 for a
  // duplicate), the paced request of codes 1, 101, 103 and 1000, and the
  // event's test-and-set (1 only when it set a clear event).
  _korva_vi::EN_THREAD_EVENT_TYPE RenderEvent() const;
  unsigned int RenderRequest(unsigned int code, int value);
  unsigned int PacedRequest(unsigned int posted);
  int SetRenderEventLocked();
  // The data thread's body and its pass over one controller (1 when the
  // controller needed a frame, 0 when it counts as idle).
  static unsigned int LoadDataThread(void* arg);
  int LoadPass();
  // Reloads the layer when it exists and is shown; data and list locks held.
  static void ReloadIfShown(CBaseLayer* layer);
  void ReloadBaseMap(int withBaseLayer);

  // The process-wide part. Guarded by m_mapListMutex unless noted.
  static CVMapControl* m_pMapControl;
  static std::vector<CVMapControl*> m_mapList;
  static _korva_vi::CVMutex m_mapListMutex;  // created by the first GetInstance
  // Set and cleared on the main thread while controllers are made and
  // destroyed; read by the data thread only while a controller lives.
  static _korva_vi::IVMapDataengineInterface* m_idataengine;
  static _korva_vi::IVStyleInterface* m_istyle;
  static int m_bInitDataEngine;
  static std::atomic<int> m_bLoaderRunning;
  // The loader's pause between passes; it ends early once the loader stops.
  static void PauseLoader(std::uint32_t ms);
  // At exit: stops and joins the loader whether or not controllers are left.
  static void StopLoaderAtExit();
  static _korva_vi::CVThread m_ThreadLoadData;

  // Shared textures of the draw pass, in the order of kSharedImages
  // (VMapControlDraw.cpp), and the sky image height. Main thread.
  static constexpr int kSharedTextureCount = 7;
  _korva_vi::vi_map::CVGLName m_sharedTextures[kSharedTextureCount];
  unsigned m_skyImageHeight = 0;
  int m_skyBandHeight = 0;
  int m_themeIndex = 0;
  CMapStatus m_status;
  CMapStatus m_drawingStatus;              // written on the main thread under m_drawingStatusLock
  _korva_vi::CVMutex m_drawingStatusLock;  // the data thread reads under it
  CVString m_tmpDataRoot;
  // Fixed references into the layer list (not owned beyond it). Guarded by
  // the three main locks for writing, the list lock for reading.
  CBaseLayer* m_baseLayer = nullptr;
  CBaseLayer* m_poiLayer = nullptr;
  CBaseLayer* m_itsLayer = nullptr;
  CBaseLayer* m_itsEventLayer = nullptr;
  CBaseLayer* m_heatmapLayer = nullptr;
  CBaseLayer* m_indoorLayer = nullptr;
  CBaseLayer* m_indoorPoiLayer = nullptr;
  CBaseLayer* m_sdkHeatmapLayer = nullptr;
  std::vector<CBaseLayer*> m_layers;  // guarded by m_listLock (written under all three)
  // The id AddLayer answered for each listed layer; guarded as m_layers.
  std::unordered_map<const CBaseLayer*, LayerHandle> m_layerIds;
  _korva_vi::CVMutex m_drawLock;
  _korva_vi::CVMutex m_dataLock;
  _korva_vi::CVMutex m_listLock;
  // Shared by the main thread, the data thread and the layers' requests.
  std::atomic<int> m_paused{1};
  std::atomic<int> m_newData{1};
  std::atomic<int> m_redrawWanted{1};
  std::atomic<int> m_statusChanged{0};
  std::atomic<int> m_refCount{0};
  CVString m_screenshotPath;  // main thread
  std::atomic<std::uint32_t> m_activityTick{0xFFFFFFFFu};
  std::atomic<int> m_idleReported{0};
  std::atomic<std::uint32_t> m_drawEndTick{0};
  // Makes the render event's test and set one step.
  _korva_vi::CVMutex m_renderEventLock;
  std::vector<DrawElement> m_drawList;  // guarded like m_layers
  IVCommonMemCacheInterface* m_memCache = nullptr;
  _korva_vi::vi_map::CVHttpClient* m_httpClient = nullptr;
  IVHttpClientPoolInterface* m_httpClientPool = nullptr;
  int m_initialised = 0;
  std::unique_ptr<unsigned char[]> m_screenBuffer;
  EMAPSTYLEMODE m_styleMode = 1;
  EMAPCONTROLMODE m_mapControlMode = 1;
  int m_preSatelliteMode = 1;
  _korva_vi::CVMutex m_preSatelliteLock;
  std::atomic<int> m_renderRequested{0};
  int m_lastPickedType = 0;
  MapStatusLimits m_limits;  // guarded by m_limitsLock
  _korva_vi::CVMutex m_limitsLock;
  CAnimation m_animation;
  std::unique_ptr<_korva_vi::vi_map::CVQGL> m_gl;
  int m_duplicate = 0;
  float m_streetViewAngle;
  int m_heatmapCityCode = 0;
  _korva_vi::CVMutex m_screenshotLock;
  int m_screenshotRect[4] = {0, 0, 0, 0};
  int m_imageReset = 0;               // guarded by m_drawLock
  int m_indoorImageReset = 0;         // guarded by m_drawLock
  bool m_toldForeignContext = false;  // guarded by m_drawLock
  // This controller's references on the shared engines (given back on
  // destruction).
  bool m_holdsDataEngine = false;
  bool m_holdsStyle = false;
};

class IVMapbaseFactory {
 public:
  // The first controller for kMapControlInterface (a reference added);
  // V_E_NOINTERFACE for a null out, another name or no controller.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
