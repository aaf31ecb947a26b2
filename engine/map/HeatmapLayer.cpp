/*
 * Turns heat-map entities into reference-counted tiles and draws their images. On a pass that
 * loads, Req has the view's keys listed in the loading set's m_missing; GetHeatmapDataFromPool
 * answers what the pool holds, LoadHeatmapData builds some of the rest through AddData, and
 * SwapBuffers ends the pass. Draw works on the set that DrawnSet hands it. The pool and the data
 * sets point at the same tiles, so a set gives back its references in Release rather than deleting
 * tiles.
 */
#include "engine/map/HeatmapLayer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/base/CVMem.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/texture.h"
#include "engine/map/GridTileBuild.h"
#include "engine/map/GridTileDraw.h"
#include "engine/map/StyleDefaultImage.h"

namespace _korva_framework {

using _korva_vi::CQVDBEntiySet;

namespace {

// AddData computes images for geo layers of this type and Draw lets through objects of this type,
// so both have to use the same value.
constexpr int kGeoImage = 9;

}  // namespace

// --- CHeatmapData ---

CHeatmapData::~CHeatmapData() { Release(); }

int CHeatmapData::AddData(CQVDBEntiySet* set, int style) {
  auto* layer = static_cast<CHeatmapLayer*>(m_layer);
  if (set == nullptr || layer == nullptr) return 0;
  _korva_vi::vi_map::CVQGL* gl = layer->GetQGL();
  const bool buffers = gl != nullptr && gl->IsSupportedVBO() != 0;
  (void)style;  // images take no style
  const auto fill = [&](GridDrawLayerMan& tile, const _korva_vi::CQVDBGeoLayer* geo, int i) {
    auto obj = NewTileObj(tile, layer, geo != nullptr ? geo->type : -1, i, buffers);
    // Returning false reports to BuildGridTiles that this tile's object could not be made.
    if (obj == nullptr) return false;
    if (geo != nullptr && geo->type == kGeoImage) {
      obj->CalculateGridImage(&tile.id, geo, tile.id.level);
    }
    tile.drawObjs.push_back(std::move(obj));
    return true;
  };
  // A finished tile goes to the pool, which counts it, and then into m_tiles; that entry is what
  // Release later pays back with DecreaseRef.
  return BuildGridTiles(*set, m_depth, fill, [&](GridDrawLayerMan* kept) {
    layer->AddHeatmapDataToPool(kept);
    m_tiles.push_back(kept);
  });
}

void CHeatmapData::AttachData(GridDrawLayerMan* tile, int index) {
  if (tile == nullptr) return;
  m_tiles.push_back(tile);
  // m_depth is the largest object count among the listed tiles and bounds the outer loop of Draw:
  // tiles with 1 and 3 objects give 3.
  m_depth = std::max(m_depth, static_cast<int>(tile->drawObjs.size()));
  if (index >= 0 && index < m_missing.GetSize()) m_missing.RemoveAt(index);
}

// Emptying the lists after the DecreaseRef calls makes a second Release harmless, which matters
// because the destructor calls it again.
void CHeatmapData::Release() {
  for (GridDrawLayerMan* tile : m_tiles) tile->DecreaseRef();
  for (GridDrawLayerMan* tile : m_tiles2) tile->DecreaseRef();
  m_tiles.clear();
  m_tiles2.clear();
  m_missing.RemoveAll();
  m_missing2.RemoveAll();
  m_depth = 0;
}

// --- CHeatmapLayer ---

CHeatmapLayer::CHeatmapLayer() : GridTileLayer(kMinPoolLimit) {}

CHeatmapLayer::~CHeatmapLayer() { ClearLayer(); }

VHRESULT IVHeatmapFactory::CreateInstance(const CVString& iid, void** out) {
  return CreateLayerComponent<CHeatmapLayer>(iid, out);
}

void CHeatmapLayer::ClearLayer() {
  // The sets go first: their lists point at tiles the pool owns, and DecreaseRef must not run on a
  // tile the pool has already destroyed.
  ReleaseSets();
  m_pool.Clear();
  m_loadState = kLoadRequested;
}

// --- The pool ---

void CHeatmapLayer::AddHeatmapDataToPool(GridDrawLayerMan* tile) { m_pool.Add(tile); }

void CHeatmapLayer::GetHeatmapDataFromPool(CHeatmapData* set) {
  if (set == nullptr) return;
  m_pool.Lend(set->m_missing, [set](GridDrawLayerMan* tile, int index) {
    set->AttachData(tile, index);
    return true;
  });
}

int CHeatmapLayer::CheckHemDefault() {
  if (m_defaultSent != 0) return 1;
  if (m_style == nullptr || m_dataEngine == nullptr) return 0;
  std::uint8_t* bytes = nullptr;
  int length = 0;
  // Without an image m_defaultSent stays 0, so the next LoadHeatmapData tries again. A failed send
  // below is retried the same way.
  if (m_style->GetHemDataDefaultImage(bytes, length) == 0 || bytes == nullptr) return 0;
  if (SendStyleDefaultImage(bytes, length, m_dataEngine, _korva_vi::QVDE_ACTION_HEM_RES_DEFAULT) ==
      0) {
    return 0;
  }
  m_defaultSent = 1;
  return 1;
}

void CHeatmapLayer::LoadHeatmapData(CHeatmapData* set) {
  if (set == nullptr || m_dataEngine == nullptr) return;
  // The result is ignored on purpose of flow: tiles are built whether or not the default image has
  // gone out.
  CheckHemDefault();
  ServeKeys(kDataKind, set->m_missing, kTilesPerPass,
            [set](CQVDBEntiySet* entities) { set->AddData(entities, 0); });
}

// --- Loading ---

// One pass, below level 11 none. By load code: 16 (earlier data not shown
// yet): 1, nothing asked; 0: only while the shown set still misses tiles,
// the keys without requests; any other: the keys with requests and the pool
// limit from their number. Then pooled tiles, at most five new ones, swap, 1.
int CHeatmapLayer::Req(const CMapStatus& status) {
  if (status.level < kMinLevel || m_dataEngine == nullptr) return 0;
  const int code = IsNeedLoad(status);
  if (code == kLoadSwapPending) return 1;
  CHeatmapData* loading = LoadingSet();
  if (code != 0) {
    m_loadState = 0;
    if (loading == nullptr || !ListKeys(*loading, kDataKind, status, 1)) return 0;
    // Counted before pooled tiles are attached, since attaching removes keys. 12 keys give 24,
    // raised to the minimum of 40; 30 keys give 60.
    const auto keys = static_cast<std::uint32_t>(loading->m_missing.GetSize());
    m_pool.SetLimit(std::max(2 * keys, kMinPoolLimit));
  } else {
    const bool complete = ReadShown([](const CHeatmapData* shown) {
      return shown == nullptr || shown->m_missing.GetSize() == 0;
    });
    if (complete || loading == nullptr || !ListKeys(*loading, kDataKind, status, 0)) return 0;
  }
  // The pool comes before the building: attached tiles lose their missing key, so the few tiles
  // allowed per pass are spent on keys the pool could not answer.
  GetHeatmapDataFromPool(loading);
  LoadHeatmapData(loading);
  m_dataControl.SwapBuffers();
  return 1;
}

// --- Drawing ---

void CHeatmapLayer::DrawHeatmapImage(const GridDrawLayerMan& tile, GridDrawObj& obj,
                                     const CMapStatus& status) {
  DrawTileImages(*this, m_gl, tile, obj, status, static_cast<std::uint32_t>(kDataKind), 0);
}

void CHeatmapLayer::Draw(const CMapStatus& status, DRAW_TYPE) {
  const CHeatmapData* shown = DrawnSet(status, status.level >= kMinLevel);
  if (shown == nullptr || m_gl == nullptr || m_gl->m_pMatrixStack == nullptr) return;
  _korva_vi::vi_map::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  stack.qglRotatef(status.overlook, 1, 0, 0);
  stack.qglRotatef(status.rotation, 0, 0, 1);
  // Going by object index first draws the first objects of the tiles before any second one: two
  // tiles A and B with two images each come out as A0, B0, A1, B1.
  for (int index = 0; index < shown->m_depth; ++index) {
    for (GridDrawLayerMan* tile : shown->m_tiles) {
      if (tile->IsEmpty() != 0 || index >= static_cast<int>(tile->drawObjs.size())) continue;
      GridDrawObj* obj = tile->drawObjs[static_cast<std::size_t>(index)].get();
      if (obj == nullptr || obj->type != kGeoImage || obj->images.empty()) continue;
      DrawHeatmapImage(*tile, *obj, status);
    }
  }
}

}  // namespace _korva_framework
