// The controller's layer registry and draw order.
#include <algorithm>
#include <atomic>

#include "engine/map/LayerRegistry.h"
#include "engine/map/ControllerLocks.h"
#include "engine/map/PoiMarkLayer.h"
#include "engine/map/SDKHeatMapLayer.h"
#include "engine/map/SDKTileLayer.h"
#include "engine/map/VMapControl.h"
#include "engine/system/CVComServer.h"

namespace _korva_framework {

using _korva_vi::CVMutexGuard;

namespace {

constexpr LayerHandle kPoiLayerHandle = 4;

// Layer ids name no memory: a removed layer's id never comes back, so a
// stale id from the view finds nothing instead of a freed or a new layer.
// 0 (no layer), 4 (the POI layer's fixed handle) and all ones (every layer)
// are never given out.
LayerHandle NextLayerId() {
  // One counter serves the whole process, so ids are unique across controllers too. It is atomic
  // because AddLayer calls this before it takes a lock.
  static std::atomic<LayerHandle> next{1};
  for (;;) {
    const LayerHandle id = next.fetch_add(1);
    // The first ids given out are 1, 2, 3, 5: the value 4 is drawn from the counter and dropped.
    if (id != 0 && id != kPoiLayerHandle && id != kAllLayers) return id;
  }
}

}  // namespace

// Takes no lock, so the caller holds the list lock. The pointer serves only as a key and is not
// dereferenced; a layer that is not registered gives 0.
LayerHandle CVMapControl::HandleOf(const CBaseLayer* layer) const {
  const auto it = m_layerIds.find(layer);
  return it != m_layerIds.end() ? it->second : 0;
}

// The caller holds the list lock and keeps it while using the iterator, since adding or removing a
// layer invalidates it.
std::vector<CBaseLayer*>::iterator CVMapControl::FindLayer(LayerHandle layer) {
  // HandleOf answers 0 for a layer without an id, so 0 must not reach the comparison below as if
  // it were a handle.
  if (layer == 0) return m_layers.end();
  return std::find_if(m_layers.begin(), m_layers.end(),
                      [this, layer](CBaseLayer* l) { return HandleOf(l) == layer; });
}

LayerHandle CVMapControl::IdOfLayer(const CBaseLayer* layer) {
  CVMutexGuard hold(m_listLock);
  return HandleOf(layer);
}

// The lock ends with the return, and the pointer carries no reference: it is good only until
// RemoveLayer releases the layer.
CBaseLayer* CVMapControl::LayerOfId(LayerHandle id) {
  CVMutexGuard hold(m_listLock);
  const auto it = FindLayer(id);
  return it != m_layers.end() ? *it : nullptr;
}

// A reload: the waiting data will not be shown, and the layer rebuilds on the
// next data pass.
void CVMapControl::RequestReload(CBaseLayer* layer) {
  layer->GetDataControl().CancelSwap();
  layer->m_loadState = CBaseLayer::kLoadRequested;
}

void CVMapControl::RequestFrame() {
  if (Update(39, 1, 0) != 0) m_renderRequested = 1;
}

// Places the layer's draw elements where the table entry of its tag says. If the anchor has no
// element in the list yet, they go to the tail, so the order in which layers are added can change
// the draw order.
void CVMapControl::InsertDrawElements(CBaseLayer* layer, const CVString& tag) {
  const LayerTagInfo* info = FindLayerTag(tag);
  if (info == nullptr) return;
  auto at = m_drawList.end();
  if (info->place != LayerTagInfo::Place::Tail) {
    const CVString anchor(info->anchor);
    const auto first =
        std::find_if(m_drawList.begin(), m_drawList.end(),
                     [&](const DrawElement& e) { return e.layer->GetTag() == anchor; });
    if (first != m_drawList.end()) {
      // Only the anchor's first element counts. With anchor elements A1 A2, the new ones land
      // before A1 or between A1 and A2, not behind A2.
      at = info->place == LayerTagInfo::Place::BeforeFirst ? first : first + 1;
    }
  }
  for (int type : info->drawTypes) {
    // A negative type ends the list early.
    if (type < 0) break;
    // The insert may move the vector's storage, so the position is taken anew from its result.
    // Stepping one past it keeps the table's order: types p, q before X give p, q, X.
    at = m_drawList.insert(at, DrawElement{layer, static_cast<DRAW_TYPE>(type)}) + 1;
  }
}

// A layer that places labels into the POI label layer's mask joins its
// extension list with callbacks bound to it; the data, draw and list locks
// are held.
void CVMapControl::AddPoiExtension(CBaseLayer* layer) {
  // Casting a null POI layer gives null, so the extension joins only when the POI layer is already
  // registered. Adding "mappoi" later does not go back over existing layers.
  auto* poi = dynamic_cast<IVBasemappoilayerInterface*>(m_poiLayer);
  auto* extension = dynamic_cast<IVPoiMarkExtension*>(layer);
  if (poi == nullptr || extension == nullptr) return;
  PoiMarkExtElement element;
  element.calculate = [extension](CMapStatus& status, tagLableMask& mask, int force) {
    return extension->CaluateMask(status, mask, force);
  };
  element.submit = [extension] { extension->SubmitMask(); };
  // The callbacks above hold a bare pointer to the layer. RemoveLayer takes the extension out by
  // this layer pointer before it releases the layer.
  element.layer = layer;
  poi->AddPoiMarkExtLayer(element);
}

LayerHandle CVMapControl::AddLayer(LayerDataCallBack callback, EEXTENSIONUPDATATYPE type,
                                   unsigned int interval, CVString tag) {
  const LayerTagInfo* info = FindLayerTag(tag);
  if (info == nullptr) return 0;
  if (info->factory != nullptr) CVComServer::ComRegist(CVString(info->component), info->factory);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(info->component), CVString(info->iface), &out) !=
          V_S_OK ||
      out == nullptr) {
    return 0;
  }
  // A cast from void* adjusts no address, so the component must hand out exactly its CBaseLayer
  // pointer, even when it has several base classes.
  auto* layer = static_cast<CBaseLayer*>(out);
  // All this setup runs without the locks, because the layer is in no list yet and no other thread
  // can find it through the controller.
  layer->SetTag(tag);
  layer->SetDataEngine(m_idataengine);
  layer->AttachSytleMan(m_istyle);
  layer->SetDataCallBackFunc(callback);
  layer->SetDataUpdataType(type, interval);
  layer->SetQGL(m_gl.get());
  layer->SetMapControl(this);

  const LayerHandle id = NextLayerId();
  if (auto* tiles = dynamic_cast<CSDKTileLayer*>(layer)) tiles->SetLayerId(id);
  if (auto* heat = dynamic_cast<CSDKHeatMapLayer*>(layer)) heat->SetLayerId(id);
  AllLocks hold(m_dataLock, m_drawLock, m_listLock);
  m_layers.push_back(layer);
  // The id must be stored along with the list entry: FindLayer compares through HandleOf and would
  // not find the layer without it.
  m_layerIds[layer] = id;
  InsertDrawElements(layer, tag);
  // The tag decides which role pointer, if any, the layer fills. A layer with another known tag is
  // reached only through the lists and its id.
  const auto is = [&tag](const char* name) { return tag == CVString(name); };
  if (is("map")) {
    m_baseLayer = layer;
  } else if (is("indoor")) {
    m_indoorLayer = layer;
    layer->Show(1);
  } else if (is("poiindoormarklayer")) {
    m_indoorPoiLayer = layer;
    layer->Show(1);
    layer->m_clickable = 1;
    AddPoiExtension(layer);
  } else if (is("mappoi")) {
    m_poiLayer = layer;
    layer->m_clickable = 1;
  } else if (is("its")) {
    m_itsLayer = layer;
    layer->Show(0);
  } else if (is("tile")) {
    // The "tile" layer fills the pointer that ClearHeatMapCache uses, while ShowHotMap works on
    // the "heatmap" layer.
    m_sdkHeatmapLayer = layer;
    layer->Show(0);
  } else if (is("heatmap")) {
    m_heatmapLayer = layer;
    layer->Show(0);
    layer->m_clickable = 0;
  }
  layer->SetQGL(m_gl.get());
  layer->SetMapControl(this);
  return id;
}

LayerHandle CVMapControl::InsertLayerAt(int, LayerDataCallBack, EEXTENSIONUPDATATYPE, unsigned int,
                                        CVString) {
  return 0;
}

LayerHandle CVMapControl::InsertNavigationLayerAt(int, LayerDataCallBack, EEXTENSIONUPDATATYPE,
                                                  unsigned int, CVString) {
  return 0;
}

// Walks the draw list remembering the latest element of each layer and stops
// at the first point where it holds one of each.
int CVMapControl::SwitchLayer(LayerHandle a, LayerHandle b) {
  if (a == b) return 0;
  AllLocks hold(m_dataLock, m_drawLock, m_listLock);
  DrawElement* ea = nullptr;
  DrawElement* eb = nullptr;
  // With elements A1 A2 B1 B2, the walk stops at B1 and swaps it with A2, giving A1 B1 A2 B2. The
  // other elements stay where they are.
  for (DrawElement& e : m_drawList) {
    if (HandleOf(e.layer) == a) ea = &e;
    if (HandleOf(e.layer) == b) eb = &e;
    if (ea != nullptr && eb != nullptr) {
      std::swap(*ea, *eb);
      return 1;
    }
  }
  return 0;
}

int CVMapControl::RemoveLayer(LayerHandle handle) {
  CBaseLayer* layer = nullptr;
  {
    AllLocks hold(m_dataLock, m_drawLock, m_listLock);
    const auto it = FindLayer(handle);
    if (it == m_layers.end()) return 0;
    layer = *it;
    // The elements from here to the end have unspecified contents, so the loop below uses only
    // their number and passes the layer itself.
    const auto removed = std::remove_if(m_drawList.begin(), m_drawList.end(),
                                        [layer](const DrawElement& e) { return e.layer == layer; });
    auto* poi = dynamic_cast<IVBasemappoilayerInterface*>(m_poiLayer);
    for (auto it = removed; it != m_drawList.end() && poi != nullptr; ++it) {
      poi->RemovePoiMarkExtLayer(layer);
    }
    m_drawList.erase(removed, m_drawList.end());
    m_layers.erase(it);
    // A later layer may be allocated at the same address, so the old entry must not outlive this
    // one.
    m_layerIds.erase(layer);
    // A role pointer added to the controller must be listed here too, or it would dangle after the
    // release below.
    for (CBaseLayer** ref :
         {&m_baseLayer, &m_poiLayer, &m_itsLayer, &m_itsEventLayer, &m_heatmapLayer, &m_indoorLayer,
          &m_indoorPoiLayer, &m_sdkHeatmapLayer}) {
      if (*ref == layer) *ref = nullptr;
    }
  }
  // Released only after the locks are dropped, when no list, id or role pointer listed above names
  // the layer.
  layer->Release();
  return 1;
}

void CVMapControl::ClearLayer(LayerHandle handle) {
  AllLocks hold(m_dataLock, m_drawLock, m_listLock);
  // All ones covers these six role layers, not the whole of m_layers; others are cleared by their
  // own id.
  if (handle == kAllLayers) {
    for (CBaseLayer* layer :
         {m_baseLayer, m_poiLayer, m_itsLayer, m_heatmapLayer, m_indoorLayer, m_indoorPoiLayer}) {
      if (layer != nullptr) layer->ClearLayer();
    }
    return;
  }
  const auto it = FindLayer(handle);
  if (it != m_layers.end()) (*it)->ClearLayer();
}

void CVMapControl::ShowLayers(LayerHandle handle, int show) {
  CVMutexGuard hold(m_listLock);
  CBaseLayer* layer = nullptr;
  // This fixed handle is translated here only. FindLayer finds nothing for 4, because no layer is
  // given that id; the POI layer also has an ordinary one.
  if (handle == kPoiLayerHandle) {
    if (m_layers.empty() || m_poiLayer == nullptr) return;
    layer = m_poiLayer;
  } else {
    const auto it = FindLayer(handle);
    if (it == m_layers.end()) return;
    layer = *it;
  }
  if (layer->m_shown == show) return;
  layer->Show(show);
  // Hiding needs no new data, only a frame.
  if (show) RequestReload(layer);
  RequestFrame();
}

int CVMapControl::LayersIsShow(LayerHandle handle) {
  CVMutexGuard hold(m_listLock);
  const auto it = FindLayer(handle);
  return it != m_layers.end() ? (*it)->m_shown : 0;
}

void CVMapControl::SetLayersClickable(LayerHandle handle, int clickable) {
  CVMutexGuard hold(m_listLock);
  const auto it = FindLayer(handle);
  if (it != m_layers.end()) (*it)->m_clickable = clickable;
}

void CVMapControl::UpdataLayers(LayerHandle handle) {
  CVMutexGuard hold(m_listLock);
  if (handle == kAllLayers) {
    for (CBaseLayer* layer : m_layers) {
      // Hidden layers are skipped; ShowLayers requests their reload when they are shown.
      if (layer->m_shown) RequestReload(layer);
    }
    return;
  }
  const auto it = FindLayer(handle);
  if (it != m_layers.end() && (*it)->m_shown) RequestReload(*it);
}

void CVMapControl::UpdataBaseLayers() {
  CVMutexGuard hold(m_listLock);
  for (CBaseLayer* layer : {m_baseLayer, m_poiLayer, m_itsLayer, m_itsEventLayer, m_heatmapLayer}) {
    if (layer != nullptr && layer->m_shown) RequestReload(layer);
  }
}

// The position is that in m_layers, the order of adding. It says nothing about the draw order, and
// SwitchLayer does not change it.
int CVMapControl::GetLayerPos(LayerHandle handle) {
  CVMutexGuard hold(m_listLock);
  const auto it = FindLayer(handle);
  return it != m_layers.end() ? static_cast<int>(it - m_layers.begin()) : -1;
}

// All ones stands both for an empty tag and for a tag not found. Check for it before passing the
// result on: UpdataLayers and ClearLayer would take it as every layer they cover.
LayerHandle CVMapControl::GetLayerIDByTag(CVString tag) {
  if (tag.IsEmpty()) return kAllLayers;
  CVMutexGuard hold(m_listLock);
  for (CBaseLayer* layer : m_layers) {
    if (layer->GetTag() == tag) return HandleOf(layer);
  }
  return kAllLayers;
}

int CVMapControl::GetLayerPosByTag(CVString tag) {
  // Each of the two calls takes the list lock by itself. A layer removed in between gives -1 from
  // GetLayerPos.
  const LayerHandle handle = GetLayerIDByTag(tag);
  return handle == kAllLayers ? -1 : GetLayerPos(handle);
}

void CVMapControl::SetDataUpdataType(LayerHandle handle, EEXTENSIONUPDATATYPE type,
                                     unsigned int interval) {
  CVMutexGuard hold(m_listLock);
  const auto it = FindLayer(handle);
  if (it != m_layers.end()) (*it)->SetDataUpdataType(type, interval);
}

int CVMapControl::SetLayerSceneMode(LayerHandle handle, EMAPSCENE scene) {
  AllLocks hold(m_dataLock, m_drawLock, m_listLock);
  const auto it = FindLayer(handle);
  if (it == m_layers.end()) return 0;
  (*it)->SetSceneMode(scene);
  (*it)->ClearLayer();
  RequestReload(*it);
  return 1;
}

void CVMapControl::SetFocus(LayerHandle handle, unsigned int id, int focus,
                            const _korva_vi::CVBundle& bundle) {
  // The lock is held through the forwarded call, so RemoveLayer cannot release the layer while it
  // runs.
  CVMutexGuard hold(m_listLock);
  const auto it = FindLayer(handle);
  if (it != m_layers.end()) (*it)->SetFocus(id, focus, bundle);
}

void CVMapControl::ReleaseImageRes(LayerHandle handle) {
  CVMutexGuard hold(m_listLock);
  const auto it = FindLayer(handle);
  if (it != m_layers.end()) (*it)->ReleaseImageRes();
}

// The copy can be walked without the lock, but its layer pointers are not owned. Holding any one
// of the three locks keeps RemoveLayer from taking a layer away meanwhile.
std::vector<DrawElement> CVMapControl::GetDrawList() {
  CVMutexGuard hold(m_listLock);
  return m_drawList;
}

std::vector<CBaseLayer*> CVMapControl::GetLayerList() {
  CVMutexGuard hold(m_listLock);
  return m_layers;
}

}  // namespace _korva_framework
