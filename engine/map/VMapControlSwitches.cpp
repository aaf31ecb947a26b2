// The controller's switches of whole kinds of map content: control and style
// mode, satellite imagery, traffic, the heat map, the indoor maps, building
// heights, ground images and custom tiles.
#include <cmath>

#include "engine/base/CVMem.h"
#include "engine/base/tick_source.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/map/ControllerLocks.h"
#include "engine/map/GroundLayer.h"
#include "engine/map/PoiMarkLayer.h"
#include "engine/map/VMapControl.h"
#include "engine/render/layer_interfaces.h"
#include "engine/system/CVLog.h"

namespace _korva_framework {

using _korva_vi::CVBundle;
using _korva_vi::CVMutexGuard;

namespace {

constexpr int kSatelliteMode = 4;
constexpr int kIndoorFocusMode = 5;
// Satellite imagery is not switched from this level on.
constexpr double kSatelliteTopLevel = 21;

template <typename Interface>
Interface* As(CBaseLayer* layer) {
  return layer != nullptr ? dynamic_cast<Interface*>(layer) : nullptr;
}

}  // namespace

// The layer a handle from the view names, when it is in the list and
// carries `tag`; null otherwise. List lock held.
CBaseLayer* CVMapControl::LayerOfTag(LayerHandle handle, const char* tag) {
  const auto it = FindLayer(handle);
  if (it == m_layers.end() || !((*it)->GetTag() == CVString(tag))) return nullptr;
  return *it;
}

void CVMapControl::MarkActive() { m_activityTick = _korva_vi::VSysTick(); }

// --- Mode and style ---

int CVMapControl::SetMapControlMode(EMAPCONTROLMODE mode, int /*value*/) {
  // The mode never changes; another mode only stops the animation and asks
  // for a frame.
  if (mode == m_mapControlMode) return m_mapControlMode;
  {
    CVMutexGuard data(m_dataLock);
    CVMutexGuard draw(m_drawLock);
    m_animation.StopAnimation();
  }
  RequestFrame();
  return m_mapControlMode;
}

void CVMapControl::SetPreSatelliteMode(int mode) {
  CVMutexGuard hold(m_preSatelliteLock);
  m_preSatelliteMode = mode;
}

int CVMapControl::GetPreSatelliteMode() {
  CVMutexGuard hold(m_preSatelliteLock);
  return m_preSatelliteMode;
}

int CVMapControl::SetStyleMode(EMAPSTYLEMODE mode) {
  if (mode == m_styleMode) return 1;
  switch (mode) {
    case 2: m_themeIndex = 1; break;
    case 3: m_themeIndex = 2; break;
    case 10: m_themeIndex = 3; break;
    default: m_themeIndex = 0; break;
  }
  AllLocks hold(m_dataLock, m_drawLock, m_listLock);
  for (CBaseLayer* layer : {m_baseLayer, m_poiLayer, m_itsLayer}) {
    if (layer == nullptr) continue;
    layer->SetStyleMode(mode);
    layer->ClearLayer();
    RequestReload(layer);
  }
  m_styleMode = mode;
  return 1;
}

void CVMapControl::ResetMapStyle(int enable) {
  if (m_istyle != nullptr) m_istyle->ResetMapStyle(enable);
  if (enable == 1) PostStatInfo(STATINFO_CUSTOM_MAP);
}

void CVMapControl::SetDrawHouseHeightEnable(int enable) {
  CVMutexGuard hold(m_listLock);
  if (auto* base = As<IVBasemaplayerInterface>(m_baseLayer)) base->SetDrawHouseHeightEnable(enable);
}

int CVMapControl::GetDrawHouseHeightEnable() {
  CVMutexGuard hold(m_listLock);
  return m_baseLayer != nullptr ? m_baseLayer->GetDrawHouseHeightEnable() : 0;
}

// --- Satellite, traffic, heat map, mist ---

void CVMapControl::ShowSatelliteMap(int show, int value) {
  MapStatusLimits limits = GetMapStatusLimits();
  AllLocks hold(m_dataLock, m_drawLock, m_listLock);
  if (std::round(static_cast<double>(m_status.level)) >= kSatelliteTopLevel) return;
  int mode = kSatelliteMode;
  if (show == 0) {
    const int pre = GetPreSatelliteMode();
    mode = (pre == 2 || pre == 4 || pre == 5 || pre == 6) ? pre : 1;
  }
  limits.Reset(mode);
  SetMapStatusLimits(limits);

  if (m_baseLayer != nullptr) {
    if (auto* base = As<IVBasemaplayerInterface>(m_baseLayer)) base->ShowSatelliteMap(show, value);
    RequestReload(m_baseLayer);
  }
  if (m_poiLayer != nullptr) {
    if (auto* poi = As<IVBasemappoilayerInterface>(m_poiLayer)) poi->ShowSatelliteMap(show, value);
    RequestReload(m_poiLayer);
  }
  // Indoor content is hidden under satellite imagery.
  for (CBaseLayer* layer : {m_indoorLayer, m_indoorPoiLayer}) {
    if (layer == nullptr) continue;
    layer->Show(show == 0 ? 1 : 0);
    RequestReload(layer);
  }
}

void CVMapControl::ShowTrafficMap(int show) {
  {
    AllLocks hold(m_dataLock, m_drawLock, m_listLock);
    if (m_itsLayer == nullptr || m_itsLayer->m_shown == show) return;
    m_itsLayer->Show(show);
    if (show != 0) {
      _korva_vi::g_bItsSwitchToShow = 1;
    } else {
      m_itsLayer->ClearLayer();
    }
    RequestReload(m_itsLayer);
    RequestFrame();
  }
  MarkActive();
}

int CVMapControl::SetItsPreTime(int week, int hour) {
  {
    CVMutexGuard hold(m_listLock);
    if (m_itsLayer == nullptr) return 0;
  }
  OnPause();
  {
    CVMutexGuard data(m_dataLock);
    CVMutexGuard draw(m_drawLock);
    // The traffic layer hands the prediction time to its engine itself.
    {
      CVMutexGuard list(m_listLock);
      if (auto* its = As<IVTrafficlayerInterface>(m_itsLayer)) its->SetItsPreTime(week, hour, 0);
    }
    CleanCache(3);
    CVMutexGuard list(m_listLock);
    if (m_itsLayer != nullptr) {
      m_itsLayer->ClearLayer();
      RequestReload(m_itsLayer);
    }
  }
  OnResume();
  return 1;
}

void CVMapControl::ShowHotMap(int show, int cityCode, const CVString& name) {
  {
    AllLocks hold(m_dataLock, m_drawLock, m_listLock);
    if (m_heatmapLayer == nullptr) return;
    if (show != 0 && m_idataengine != nullptr) {
      // The heat-map store takes the code as its kind and the name as its user.
      int code = cityCode;
      CVString user = name;
      void* out = &user;
      m_idataengine->OnCommand(803, &code, &out);
      if (code != m_heatmapCityCode) {
        m_heatmapCityCode = code;
        m_heatmapLayer->ClearLayer();
      }
    }
    m_heatmapLayer->Show(show);
    RequestReload(m_heatmapLayer);
    RequestFrame();
  }
  MarkActive();
}

int CVMapControl::GetHotMapCityInfo(const CVBundle& bundle) {
  if (m_idataengine == nullptr) return 0;
  CVBundle copy = bundle;
  _korva_vi::tagQuadrangle view;
  view.ptLB = m_status.cornerLB;
  view.ptLT = m_status.cornerLT;
  view.ptRT = m_status.cornerRT;
  view.ptRB = m_status.cornerRB;
  const _korva_vi::CVRect bound = view.GetBoundRect();
  copy.SetInt(CVString("left"), bound.left);
  copy.SetInt(CVString("right"), bound.right);
  copy.SetInt(CVString("top"), bound.top);
  copy.SetInt(CVString("bottom"), bound.bottom);
  const int result = m_idataengine->OnCommand(116, &copy, nullptr);
  return result != 0 && result != -1 ? 1 : 0;
}

void CVMapControl::ClearHeatMapCache() {
  CVMutexGuard hold(m_listLock);
  if (auto* layer = As<IVSDKHeatMapLayerInterface>(m_sdkHeatmapLayer)) layer->ClearCache();
}

void CVMapControl::ShowMistMap(int show, const CVString& /*name*/) {
  _korva_vi::CVLog::Log(4, "==showmistmap  bShow=%d", show);
}

// --- Indoor maps ---

void CVMapControl::ShowBaseIndoorMap(int show) {
  {
    AllLocks hold(m_dataLock, m_drawLock, m_listLock);
    for (CBaseLayer* layer : {m_indoorLayer, m_indoorPoiLayer}) {
      if (layer == nullptr) continue;
      layer->Show(show);
      RequestReload(layer);
    }
    CVBundle focus;
    const int mode = show != 0 && GetFocusedBaseIndoorMapInfo(focus) == 1 ? kIndoorFocusMode : 1;
    MapStatusLimits limits;
    limits.Reset(mode);
    SetPreSatelliteMode(mode);
    SetMapStatusLimits(limits);
  }
  if (show == 1) PostStatInfo(STATINFO_INDOOR_MAP);
}

int CVMapControl::SwitchBaseIndoorMapFloor(const CVString& floor, const CVString& building) {
  AllLocks hold(m_dataLock, m_drawLock, m_listLock);
  auto* indoor = As<IVBasemapIndoorLayerInterface>(m_indoorLayer);
  if (indoor == nullptr) return 0;
  const int result = indoor->SwitchBaseIndoorMapFloor(building, floor) ? 1 : 0;
  if (result != 0) {
    RequestReload(m_indoorLayer);
    if (m_indoorPoiLayer != nullptr) RequestReload(m_indoorPoiLayer);
  }
  return result;
}

int CVMapControl::GetFocusedBaseIndoorMapInfo(CVBundle& bundle) {
  CVMutexGuard hold(m_listLock);
  auto* indoor = As<IVBasemapIndoorLayerInterface>(m_indoorLayer);
  return indoor != nullptr ? indoor->GetFocusedBaseIndoorMapInfo(bundle) : 0;
}

int CVMapControl::IsBaseIndoorMapMode() {
  CVMutexGuard hold(m_listLock);
  auto* indoor = As<IVBasemapIndoorLayerInterface>(m_indoorLayer);
  return indoor != nullptr && indoor->IsBaseIndoorMapMode() ? 1 : 0;
}

int CVMapControl::IsPointInFocusIDRBorder(const _korva_vi::_VDPoint& point) {
  CVMutexGuard hold(m_listLock);
  auto* indoor = As<IVBasemapIndoorLayerInterface>(m_indoorLayer);
  return indoor != nullptr && indoor->IsPointInFocusIDRBorder(point) ? 1 : 0;
}

// --- Ground images and custom tiles ---
// A handle is looked up in the list, under its lock for the whole call, so
// a removed or foreign layer is never reached.

int CVMapControl::ForwardGround(const CVBundle& bundle,
                                int (IVGroundlayerInterface::*operation)(const CVBundle&)) {
  auto handle = reinterpret_cast<LayerHandle>(bundle.GetHandle(CVString("groundaddr")));
  IVGroundlayerInterface* ground = nullptr;
  CVMutexGuard hold(m_listLock);
  if (handle != 0) ground = As<IVGroundlayerInterface>(LayerOfTag(handle, "ground"));
  if (ground != nullptr) return (ground->*operation)(bundle);
  // Pixels handed over for a layer that is gone (or never was) are freed
  // here, as the layer would have freed them.
  if (operation != &IVGroundlayerInterface::RemoveGroundData)
    _korva_vi::CVMem::Deallocate(bundle.GetHandle(CVString("imgdata")));
  return 0;
}

int CVMapControl::AddGroundData(const CVBundle& bundle) {
  return ForwardGround(bundle, &IVGroundlayerInterface::AddGroundData);
}

int CVMapControl::UpdateGroundData(const CVBundle& bundle) {
  return ForwardGround(bundle, &IVGroundlayerInterface::UpdateGroundData);
}

int CVMapControl::RemoveGroundData(const CVBundle& bundle) {
  return ForwardGround(bundle, &IVGroundlayerInterface::RemoveGroundData);
}

IVSDKTilelayerInterface* CVMapControl::TileLayer(LayerHandle handle) {
  if (handle == 0) return nullptr;
  return As<IVSDKTilelayerInterface>(LayerOfTag(handle, "sdktile"));
}

// Under the data lock: a pass of the layer never runs on an engine being
// initialised again.
int CVMapControl::InitSDKTileDataEngine(CVBundle& bundle) {
  const auto handle = reinterpret_cast<LayerHandle>(bundle.GetHandle(CVString("sdktileaddr")));
  CVMutexGuard data(m_dataLock);
  CVMutexGuard hold(m_listLock);
  IVSDKTilelayerInterface* layer = TileLayer(handle);
  if (layer == nullptr) return 0;
  bundle.SetString(CVString("tmpdataroot"), m_tmpDataRoot);
  return layer->InitSDKTileDataEngine(bundle);
}

int CVMapControl::UpdateSDKTilePara(const CVBundle& bundle) {
  const auto handle = reinterpret_cast<LayerHandle>(bundle.GetHandle(CVString("sdktileaddr")));
  CVMutexGuard data(m_dataLock);
  CVMutexGuard hold(m_listLock);
  IVSDKTilelayerInterface* layer = TileLayer(handle);
  return layer != nullptr ? layer->UpdateSDKTilePara(bundle) : 0;
}

int CVMapControl::CleanSDKTileDataCache(LayerHandle handle) {
  CVMutexGuard hold(m_listLock);
  IVSDKTilelayerInterface* layer = TileLayer(handle);
  return layer != nullptr ? layer->CleanSDKTileDataCache() : 0;
}

// The pixels are the engine's once handed over: a tile for a layer that is
// gone is freed here.
void CVMapControl::SetSDKTileData(LayerHandle handle, const CVBundle& bundle) {
  CVMutexGuard hold(m_listLock);
  if (IVSDKTilelayerInterface* layer = TileLayer(handle)) {
    layer->SetSDKTileData(bundle);
    return;
  }
  _korva_vi::CVMem::Deallocate(bundle.GetHandle(CVString("imagedata")));
}

}  // namespace _korva_framework
