/*
 * Loads the custom raster tiles in view and draws each image as a textured quad. Req empties the
 * loading set, has the engine list the view's keys, fills them from the pool and then from the
 * engine, and swaps the buffers; Draw walks the shown set depth by depth. The pool owns the draw
 * managers while the sets hold counted raw pointers to them, so the sets must give their counts
 * back before the pool is cleared.
 */
#include "engine/map/SDKTileLayer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "engine/data/tagQuadrangle.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/texture.h"
#include "engine/map/GridTileDraw.h"

namespace _korva_framework {

using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CVArray;
using _korva_vi::CVMutexGuard;
using _korva_vi::CVRect;
using _korva_vi::tagQuadrangle;

namespace {

// Halves round away from zero, so level 15.5 asks for the tiles of level 16.
int RoundLevel(float level) { return static_cast<int>(std::lround(level)); }

}  // namespace

// --- CSDKTileData ---

CSDKTileData::~CSDKTileData() { Release(); }

int CSDKTileData::AddData(CQVDBEntiySet* set, int second) {
  auto* layer = static_cast<CSDKTileLayer*>(m_layer);
  if (set == nullptr || layer == nullptr) return 0;
  _korva_vi::vi_map::CVQGL* gl = layer->GetQGL();
  const bool buffers = gl != nullptr && gl->IsSupportedVBO() != 0;
  int built = 0;
  CVArray<CQVDBEntiy*>& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    CQVDBEntiy* entity = entities[e];
    if (entity == nullptr) continue;
    CVArray<_korva_vi::CQVDBGeoLayer*> geoLayers;
    entity->GetBacks(geoLayers);
    if (geoLayers.GetSize() == 0 && entity->presence == 0) continue;
    // The set's depth is the largest layer count of its tiles and sets the number of passes in
    // Draw: tiles with 1 and 3 layers give 3.
    m_depth = std::max(m_depth, geoLayers.GetSize());
    auto tile = std::unique_ptr<GridDrawLayerMan>(new (std::nothrow) GridDrawLayerMan);
    if (tile == nullptr) break;
    tile->id = entity->GetID();
    tile->empty = entity->presence != 0 ? 1 : 0;
    tile->fade = 1.0f;
    bool complete = true;
    for (int i = 0; i < geoLayers.GetSize(); ++i) {
      _korva_vi::CQVDBGeoLayer* geo = geoLayers[i];
      auto obj = std::unique_ptr<GridDrawObj>(new (std::nothrow) GridDrawObj);
      if (obj == nullptr) {
        // A tile short of a draw object is dropped whole and ends the build; the tiles finished
        // before it stay listed.
        complete = false;
        break;
      }
      obj->layer = layer;
      // A null geo layer still gets an object, typed -1, so that positions in drawObjs match the
      // geo layers; Draw skips it by its type.
      obj->type = geo != nullptr ? geo->type : -1;
      if (buffers) obj->FormatVBOKey(&tile->id, i);
      if (geo != nullptr && geo->type == CSDKTileLayer::kGeoImage) {
        obj->CalculateGridImage(&tile->id, geo, tile->id.level);
      }
      tile->drawObjs.push_back(std::move(obj));
    }
    if (!complete) break;
    GridDrawLayerMan* kept = tile.release();
    // From here the pool owns the tile. The count taken inside this call is the one this set gives
    // back in Release.
    layer->AddSDKTileDataToPool(kept);
    (second != 0 ? m_tiles2 : m_tiles).push_back(kept);
    ++built;
  }
  return built;
}

void CSDKTileData::AttachData(GridDrawLayerMan* tile, int index, int second) {
  if (tile == nullptr) return;
  (second != 0 ? m_tiles2 : m_tiles).push_back(tile);
  m_depth = std::max(m_depth, static_cast<int>(tile->drawObjs.size()));
  CVArray<CQVDBID>& keys = second != 0 ? m_missing2 : m_missing;
  // An index outside the list removes no key, though the tile has been listed by then.
  if (index >= 0 && index < keys.GetSize()) keys.RemoveAt(index);
}

// Only the counts are given back. The managers stay in the pool for reuse until trimming or
// ClearLayer destroys them, so the pool must still hold them when this runs.
void CSDKTileData::Release() {
  m_depth = 0;
  for (GridDrawLayerMan* tile : m_tiles) tile->DecreaseRef();
  for (GridDrawLayerMan* tile : m_tiles2) tile->DecreaseRef();
  m_tiles.clear();
  m_tiles2.clear();
  m_missing.RemoveAll();
  m_missing2.RemoveAll();
}

// --- CSDKTileLayer ---

CSDKTileLayer::CSDKTileLayer() {
  // AddData reaches the pool and the GL object through this pointer and builds nothing while it is
  // null.
  for (CSDKTileData& set : m_sets) set.m_layer = this;
  m_dataControl.InitDataControl(&m_sets[0], &m_sets[1], &m_sets[2]);
  // The engine calls back with this cookie; the application's callback gets
  // the layer's id instead, which names no memory.
  m_engine.SetTileLayerID(reinterpret_cast<unsigned long>(this));
  m_engine.SetDataCallBackFunc(&CSDKTileLayer::EngineCallback);
  m_shown = 0;
}

CSDKTileLayer::~CSDKTileLayer() { ClearLayer(); }

VHRESULT IVSDKTileLayerFactory::CreateInstance(const CVString& iid, void** out) {
  return CreateLayerComponent<CSDKTileLayer>(iid, out);
}

int CSDKTileLayer::EngineCallback(CVBundle& bundle, unsigned long cookie, void*& slot) {
  auto* layer = reinterpret_cast<CSDKTileLayer*>(cookie);
  if (layer == nullptr) return 0;
  // Loaded once into a local, so that a callback replaced by null meanwhile cannot slip in between
  // the test and the call.
  const LayerDataCallBack callback = layer->m_callback.load();
  if (callback == nullptr) return 0;
  return callback(&bundle, layer->m_layerId.load(), &slot);
}

void CSDKTileLayer::SetDataCallBackFunc(LayerDataCallBack callback) {
  CBaseLayer::SetDataCallBackFunc(callback);
  m_callback.store(callback);
}

void CSDKTileLayer::SetQGL(_korva_vi::vi_map::CVQGL* gl) {
  CBaseLayer::SetQGL(gl);
  for (CSDKTileData& set : m_sets) set.SetQGL(gl);
}

int CSDKTileLayer::InitSDKTileDataEngine(const CVBundle& bundle) {
  const int source = bundle.GetInt(CVString("datasource"));
  if (source == 1) {
    const CVString* url = bundle.GetString(CVString("url"));
    const CVString* root = bundle.GetString(CVString("tmpdataroot"));
    if (url == nullptr || root == nullptr || url->IsEmpty() || root->IsEmpty()) {
      m_initialised.store(0);
      return 0;
    }
    m_initialised.store(
        m_engine.Init(*root, *url, 1, bundle.GetInt(CVString("sdktiletmpmax"))) != 0 ? 1 : 0);
  } else if (source == 0 || source == 2) {
    m_initialised.store(m_engine.Init(CVString(""), CVString(""), source, 0) != 0 ? 1 : 0);
  }
  return m_initialised.load();
}

int CSDKTileLayer::UpdateSDKTilePara(const CVBundle& bundle) {
  const int maxLevel = bundle.GetInt(CVString("maxlevel"));
  const int minLevel = bundle.GetInt(CVString("minlevel"));
  CVMutexGuard hold(m_paramLock);
  // The two levels are taken together or not at all: 5 to 18 is stored, while 2 to 18 or 9 to 8
  // leaves the former range.
  if (minLevel > 2 && maxLevel >= minLevel) {
    m_maxLevel = maxLevel;
    m_minLevel = minLevel;
  }
  m_dataRect = CVRect(bundle.GetInt(CVString("rectl")), bundle.GetInt(CVString("rectt")),
                      bundle.GetInt(CVString("rectr")), bundle.GetInt(CVString("rectb")));
  return 1;
}

int CSDKTileLayer::CleanSDKTileDataCache() {
  return m_engine.OnCommand(_korva_vi::QVDST_ACTION_CLEAN, nullptr, nullptr);
}

void CSDKTileLayer::SetSDKTileData(const CVBundle& bundle) {
  CVBundle copy(bundle);
  m_engine.SetSDKTileData(copy);
}

int CSDKTileLayer::MinLevel() const {
  CVMutexGuard hold(m_paramLock);
  return m_minLevel;
}

int CSDKTileLayer::MaxLevel() const {
  CVMutexGuard hold(m_paramLock);
  return m_maxLevel;
}

CVRect CSDKTileLayer::DataRect() const {
  CVMutexGuard hold(m_paramLock);
  return m_dataRect;
}

// The unrounded level is compared, so with a range of 3 to 21 both 2.6 and 21.3 are outside,
// although they would round to 3 and 21.
bool CSDKTileLayer::InRange(float level) const {
  CVMutexGuard hold(m_paramLock);
  return level >= static_cast<float>(m_minLevel) && level <= static_cast<float>(m_maxLevel);
}

void CSDKTileLayer::ClearLayer() {
  {
    CVMutexGuard hold(m_dataControl.GetBufferLock());
    for (CSDKTileData& set : m_sets) set.Release();
  }
  // Must follow the releases above: the sets point into the pool and would otherwise lower counts
  // on destroyed tiles.
  m_pool.clear();
  m_dataControl.CancelSwap();
  m_loadState = kLoadRequested;
}

// --- The pool ---

void CSDKTileLayer::AddSDKTileDataToPool(GridDrawLayerMan* tile) {
  if (tile == nullptr) return;
  // This count belongs to the set that lists the tile, not to the pool, so a count of 0 means that
  // no set uses the tile and trimming may destroy it.
  tile->IncreaseRef();
  m_pool.emplace_front(tile);
  while (m_pool.size() > m_poolLimit && m_pool.back()->GetRef() == 0) m_pool.pop_back();
}

void CSDKTileLayer::GetSDKTileDataFromPool(CSDKTileData* set) {
  if (set == nullptr || m_pool.empty()) return;
  int i = 0;
  while (i < set->m_missing.GetSize()) {
    // Refers into the key array, so it must not be read once AttachData has removed the entry.
    const CQVDBID& key = set->m_missing[i];
    const auto found = std::find_if(m_pool.begin(), m_pool.end(),
                                    [&key](const auto& tile) { return tile->id == key; });
    if (found == m_pool.end()) {
      ++i;
      continue;
    }
    GridDrawLayerMan* tile = found->get();
    tile->IncreaseRef();
    // Removing key i moves the next key into its place, so i advances only on a miss. With keys A,
    // B, C and only B pooled, i goes 0, 1, and stays 1 for C.
    set->AttachData(tile, i, 0);
    // A reused tile moves to the head and is thus trimmed last; splicing relinks the node, so
    // pointers held by the sets stay valid.
    if (found != m_pool.begin()) m_pool.splice(m_pool.begin(), m_pool, found);
  }
}

// Every missing key the engine answers leaves the list; no per-pass limit,
// since the engine's memory cache holds a single tile.
void CSDKTileLayer::LoadSDKTileData(CSDKTileData* set) {
  if (set == nullptr) return;
  int i = 0;
  while (i < set->m_missing.GetSize()) {
    CQVDBID key = set->m_missing[i];
    CQVDBEntiySet* entities = nullptr;
    if (m_engine.GetBacks(&key, 1, entities) == 0 || entities == nullptr) {
      // A key without an answer stays in the missing list and does not hold up the keys after it.
      ++i;
      continue;
    }
    set->m_missing.RemoveAt(i);
    // An answer without entities has still retired its key, but builds no tile.
    if (entities->GetData().GetSize() > 0) set->AddData(entities, 0);
  }
}

// --- Loading ---

bool CSDKTileLayer::QueryArea(const CMapStatus& status, tagQuadrangle& area) const {
  tagQuadrangle view;
  view.ptLB = status.cornerLB;
  view.ptLT = status.cornerLT;
  view.ptRT = status.cornerRT;
  view.ptRB = status.cornerRB;
  // A rotated or tilted view is widened to its upright bounding rectangle, so tiles beyond the
  // visible corners may be listed too.
  const CVRect bound = view.GetBoundRect();
  CVRect data;
  {
    CVMutexGuard hold(m_paramLock);
    data = m_dataRect;
  }
  // The overlap takes the inner edge on each side: a view from 100 to 500 and data from 300 to 900
  // give 300 to 500.
  const int left = std::max(bound.left, data.left);
  const int right = std::min(bound.right, data.right);
  const int bottom = std::max(bound.bottom, data.bottom);
  const int top = std::min(bound.top, data.top);
  // Touching edges count as no overlap, and a data rectangle without area, such as the initial
  // all-zero one, fails here for every view.
  if (left >= right || bottom >= top) return false;
  area.ptLB = {left, bottom};
  area.ptLT = {left, top};
  area.ptRT = {right, top};
  area.ptRB = {right, bottom};
  return true;
}

int CSDKTileLayer::Req(const CMapStatus& status) {
  if (m_initialised.load() == 0 || !InRange(status.level)) return 0;
  if (IsNeedLoad(status) == 0) return 0;
  m_loadState = 0;
  auto* loading = static_cast<CSDKTileData*>(m_dataControl.GetBufferData(DATA_CONTROL_LOADING));
  if (loading == nullptr) return 0;
  // Emptied before the checks below, so an early return leaves this set empty and unswapped.
  loading->Release();
  tagQuadrangle area;
  if (!QueryArea(status, area)) return 0;
  const auto level = static_cast<std::uint16_t>(std::max(0, RoundLevel(status.level)));
  if (m_engine.GetIDSet(level, &area, loading->m_missing, 1) == 0) return 0;
  const auto keys = static_cast<std::uint32_t>(loading->m_missing.GetSize());
  // Set before any tile is added, since trimming uses it in this same pass: 6 keys allow 12 pooled
  // tiles, 15 keys are capped at 20.
  m_poolLimit = std::min(2 * keys, kMaxPoolLimit);
  GetSDKTileDataFromPool(loading);
  LoadSDKTileData(loading);
  // Swapped even when some keys are still missing, so a partly loaded view can be shown.
  m_dataControl.SwapBuffers();
  return 1;
}

// --- Drawing ---

// The quad spans 256 × s map pixels from the image's origin whatever the
// image's own size; a custom tile key is always drawn as one quad.
void CSDKTileLayer::DrawSDKTileImage(const GridDrawLayerMan& tile, GridDrawObj& obj,
                                     const CMapStatus& status) {
  DrawTileImages(*this, m_gl, tile, obj, status, kTileKind, 256);
}

void CSDKTileLayer::Draw(const CMapStatus& status, DRAW_TYPE) {
  // Reset before the early returns, so that DrawAfter never reports the flag of an earlier frame.
  m_swapWaiting = 0;
  if (m_initialised.load() == 0 || !InRange(status.level) || !m_shown) return;
  int wait = 0;
  const auto* shown = static_cast<const CSDKTileData*>(m_dataControl.GetShowData(status, wait));
  m_swapWaiting = wait;
  if (shown == nullptr || m_gl == nullptr || m_gl->m_pMatrixStack == nullptr) return;
  _korva_vi::vi_map::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  stack.qglRotatef(status.overlook, 1, 0, 0);
  stack.qglRotatef(status.rotation, 0, 0, 1);
  // Every tile's object at one depth is drawn before any object of the next, so a deeper layer is
  // not covered by a neighbouring tile's lower one.
  for (int index = 0; index < shown->m_depth; ++index) {
    for (GridDrawLayerMan* tile : shown->m_tiles) {
      if (tile->IsEmpty() != 0 || index >= static_cast<int>(tile->drawObjs.size())) continue;
      GridDrawObj* obj = tile->drawObjs[static_cast<std::size_t>(index)].get();
      if (obj == nullptr || obj->type != kGeoImage || obj->images.empty()) continue;
      DrawSDKTileImage(*tile, *obj, status);
    }
  }
}

// Combines the base's answer with the flag the last Draw stored, so it has to run after Draw to
// describe the same frame.
int CSDKTileLayer::DrawAfter() {
  const int loader = CBaseLayer::DrawAfter();
  return loader != 0 || m_swapWaiting != 0 ? 1 : 0;
}

}  // namespace _korva_framework
