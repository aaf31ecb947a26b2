/*
 * Fills the keys a view lacks with tiles and paints the result, in two halves that meet at the
 * data control's swap. Req lists the keys in the loading set, serves them from the pool first and
 * then through AddData, and publishes the set; Draw takes the set on show and paints grid
 * placeholders, thumbnails and tiles in that order. A listed tile carries one count for its set,
 * gained when it is pooled or lent and given back in CGridData::Release. Sets therefore have to be
 * released before the pool that owns their tiles is cleared.
 */
#include "engine/map/GridLayer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "engine/base/CVMutex.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/map/StyleDefaultImage.h"
#include "engine/model/CQVMTClipper.h"
#include "engine/render/CBorderDrawObj.h"
#include "engine/render/CBorderSurfaceDrawObj.h"
#include "engine/render/CGridImageDrawObj.h"
#include "engine/render/CGuideLineDrawObj.h"
#include "engine/render/CHouseDrawObj.h"
#include "engine/render/CLineDrawObj.h"
#include "engine/render/CSceneManger.h"
#include "engine/render/CSkyDrawObj.h"
#include "engine/render/CSurfaceDrawObj.h"

namespace _korva_framework {

using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CVArray;
using _korva_vi::CVMutexGuard;
using _korva_vi::EMAPSTYLE;

namespace {

constexpr unsigned int kReloadMessage = 0xFF09;
constexpr unsigned int kVectorMapReload = 11;
constexpr int kActionDomDefault = 111;
constexpr const char* kGridImage = "background_grid.png";
constexpr EMAPSCENE kNoScene = static_cast<EMAPSCENE>(8);

// The draw objects of one geo layer, each with the depth it is drawn at.
// Types that have no draw object make none.
using MadeObj = std::pair<std::unique_ptr<CDrawObj>, float>;
// The order of the result is the order the objects get in the tile. A type 15 layer with drawDepth
// 10 and borderDepth 12 gives a surface at 10 and a border at 12; with borderDepth 0 it gives one
// object at 10 that does both.
std::vector<MadeObj> MakeDrawObjs(const _korva_vi::CQVDBGeoLayer& geo) {
  std::vector<MadeObj> out;
  const auto depth = static_cast<float>(geo.drawDepth);
  const auto add = [&out](CDrawObj* obj, float at) {
    out.emplace_back(std::unique_ptr<CDrawObj>(obj), at);
  };
  switch (geo.type) {
    case 4:
    case 16: add(new (std::nothrow) CLineDrawObj, depth); break;
    case 7: add(new (std::nothrow) CSurfaceDrawObj, depth); break;
    case 8: add(new (std::nothrow) CHouseDrawObj, depth); break;
    case 9: add(new (std::nothrow) CGridImageDrawObj, depth); break;
    case 15:
      // A separate border depth splits the area into its fill and its
      // border, each drawn at its own depth.
      if (geo.borderDepth != 0) {
        add(new (std::nothrow) CSurfaceDrawObj, depth);
        add(new (std::nothrow) CBorderDrawObj, static_cast<float>(geo.borderDepth));
      } else {
        add(new (std::nothrow) CBorderSurfaceDrawObj, depth);
      }
      break;
    case 17: add(new (std::nothrow) CGuideLineDrawObj, depth); break;
    case 18: add(new (std::nothrow) CArrowLineDrawObj, depth); break;
    case 19: add(new (std::nothrow) CSingleTextureDrawObj, depth); break;
    default: break;
  }
  // A failed nothrow allocation leaves a null entry, dropped here so that AddData can call Init on
  // what it gets without a test. The layer then lacks that object but the tile is still built.
  std::erase_if(out, [](const MadeObj& made) { return made.first == nullptr; });
  return out;
}

}  // namespace

// --- CGridData ---

CGridData::~CGridData() { Release(); }

// Works through the entities in order and skips null ones. When a tile can't be allocated the loop
// ends, and the tiles finished so far stay listed and counted in the result.
int CGridData::AddData(CQVDBEntiySet* set, EMAPSTYLE style, int thumbnail, IGridDataPool* pool) {
  auto* layer = static_cast<CGridLayer*>(m_layer);
  if (set == nullptr || layer == nullptr || pool == nullptr) return 0;
  const EMAPSCENE theme = layer->ThemeIndex();
  int built = 0;
  CVArray<CQVDBEntiy*>& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    CQVDBEntiy* entity = entities[e];
    if (entity == nullptr) continue;
    auto tile = std::unique_ptr<GridDrawLayerMan>(new (std::nothrow) GridDrawLayerMan);
    if (tile == nullptr) break;
    tile->id = entity->GetID();
    unsigned level = tile->id.level;
    // A thumbnail's key names a coarser tile, but its objects are calculated for the level being
    // viewed. Writing that level into the key lets GetGridDataFromPool, which sets the same field
    // in its keys, find the tile again.
    if (thumbnail != 0) {
      level = static_cast<unsigned>(layer->LastLevel());
      tile->id.drawLevel = static_cast<std::uint8_t>(level);
    }
    // An entity without content, or with content and a non-zero presence, counts as empty. Its
    // tile is still pooled and listed, and DrawTiles gives it a background but no objects.
    tile->empty = entity->GetSize() > 0 ? (entity->presence != 0 ? 1 : 0) : 1;
    tile->fade = 1.0f;
    CVArray<_korva_vi::CQVDBGeoLayer*> geoLayers;
    entity->GetBacks(geoLayers);
    for (int i = 0; i < geoLayers.GetSize(); ++i) {
      _korva_vi::CQVDBGeoLayer* geo = geoLayers[i];
      if (geo == nullptr) continue;
      for (MadeObj& made : MakeDrawObjs(*geo)) {
        made.first->Init(tile->id, layer, made.second,
                         static_cast<_korva_vi::EQVDBGeoLayerType>(geo->type));
        // The two objects of a split type 15 layer share one index, because it counts geo layers
        // and not draw objects.
        made.first->SetGeoLayerIndex(i);
        made.first->Calculate(&tile->id, geo, level, style, theme);
        tile->sceneObjs.push_back(std::move(made.first));
      }
    }
    m_maxLayerCount = std::max(m_maxLayerCount, geoLayers.GetSize());
    // Ownership passes by raw pointer, so nothing may return between this release and the call
    // that pools the tile, or the tile would leak.
    GridDrawLayerMan* kept = tile.release();
    // The pool owns the tile from here on; its count is this set's reference.
    pool->AddGridDataToPool(kept);
    (thumbnail != 0 ? m_lists.thumbnails : m_lists.tiles).push_back(kept);
    ++built;
  }
  return built;
}

// Takes no reference itself: the count must already be there, since Release will drop one for each
// listed tile.
void CGridData::AttachData(GridDrawLayerMan* tile, int index, int thumbnail) {
  if (tile == nullptr) return;
  (thumbnail != 0 ? m_lists.thumbnails : m_lists.tiles).push_back(tile);
  m_maxLayerCount = std::max(m_maxLayerCount, static_cast<int>(tile->sceneObjs.size()));
  CVArray<CQVDBID>& keys = thumbnail != 0 ? m_missingThumbs : m_missing;
  // An index outside the array leaves the keys alone. A removal moves the later keys down by one,
  // so an index taken before it no longer fits them.
  if (index >= 0 && index < keys.GetSize()) keys.RemoveAt(index);
}

// Only gives back counts; the tiles live on in the pool or the retired list. Clearing the lists
// makes a second call harmless, such as the one from the destructor after an explicit release.
void CGridData::Release() {
  for (GridDrawLayerMan* tile : m_lists.tiles) tile->DecreaseRef();
  for (GridDrawLayerMan* tile : m_lists.thumbnails) tile->DecreaseRef();
  m_lists.tiles.clear();
  m_lists.thumbnails.clear();
  m_missing.RemoveAll();
  m_missingThumbs.RemoveAll();
  m_maxLayerCount = 0;
}

// --- CGridLayer ---

CGridLayer::CGridLayer() : GridTileLayer(kMinPoolLimit) {
  m_shown = 1;
  m_textureLoader = std::make_unique<CTextureDataLoader>();
  m_sky = std::make_unique<CSkyDrawObj>();
  // The sky belongs to no tile, so it gets a default key and the type -1. DrawTiles adds it to the
  // scene like any other object.
  m_sky->Init(_korva_vi::CQVDBID(), this, kSkyDepth, static_cast<_korva_vi::EQVDBGeoLayerType>(-1));
}

CGridLayer::~CGridLayer() {
  // The sets hold plain pointers into the pool and call DecreaseRef on them, so they must let go
  // before Clear destroys the tiles.
  ReleaseSets();
  m_pool.Clear();
}

VHRESULT IVBasemapFactory::CreateInstance(const CVString& iid, void** out) {
  return CreateLayerComponent<CGridLayer>(iid, out);
}

int CGridLayer::LastLevel() const { return RoundLevel(m_lastStatus.level); }

EMAPSCENE CGridLayer::ThemeIndex() const {
  return static_cast<EMAPSCENE>(m_mapControl != nullptr ? m_mapControl->GetThemeIndex() : 0);
}

// The style depends on both the mode and the data kind: mode 4 gives 7 for the map and 9 for
// satellite, while mode 11 gives 21 for both. A mode not listed here leaves m_mapStyle as it was.
void CGridLayer::SetStyleMode(EMAPSTYLEMODE mode) {
  CBaseLayer::SetStyleMode(mode);
  const bool satellite = m_dataKind == kKindSatellite;
  int style = -1;
  if (mode >= 1 && mode <= 3) style = satellite ? 5 : 0;
  if (mode == 4) style = satellite ? 9 : 7;
  if (mode == 5) style = satellite ? 12 : 10;
  if (mode == 6) style = satellite ? 15 : 14;
  if (mode == 11) style = 21;
  if (style >= 0) m_mapStyle = static_cast<EMAPSTYLE>(style);
}

// The kind has to be set before SetStyleMode, which reads it to pick the style. A change of
// withRoads alone clears nothing, because DrawTiles applies m_overlay afresh on every frame.
void CGridLayer::ShowSatelliteMap(int show, int withRoads) {
  const int kind = show != 0 ? kKindSatellite : kKindMap;
  if (kind != m_dataKind) {
    m_dataKind = kind;
    ClearLayer();
  }
  m_overlay = show != 0 ? withRoads : 1;
  SetStyleMode(m_styleMode);
}

// Returns 0 while the style, the engine or the image is not there yet. LoadMapData then builds no
// satellite tile, and a later pass tries again; the flag is set only after the image was sent.
int CGridLayer::CheckDomDefault() {
  if (m_domDefaultSent != 0) return 1;
  if (m_style == nullptr || m_dataEngine == nullptr) return 0;
  std::uint8_t* bytes = nullptr;
  int length = 0;
  if (m_style->GetDomDataDefaultImage(bytes, length) == 0 || bytes == nullptr) return 0;
  SendStyleDefaultImage(bytes, length, m_dataEngine, kActionDomDefault);
  m_domDefaultSent = 1;
  return 1;
}

// The ready and loading sets give up their counts before the pool is retired, so that they no
// longer hold on to tiles the shown set doesn't use.
void CGridLayer::ClearLayer() {
  CVMutexGuard hold(m_dataControl.GetBufferLock());
  for (EDATACONTROLTYPE role : {DATA_CONTROL_READY, DATA_CONTROL_LOADING}) {
    if (auto* set = static_cast<CGridData*>(m_dataControl.GetBufferData(role))) set->Release();
  }
  // The shown set keeps its tiles on screen until the next swap.
  m_pool.Retire();
  // The ready set was just emptied, so a swap still pending would put a blank set on screen.
  m_dataControl.CancelSwap();
  m_loadState = kLoadRequested;
}

// --- The pool ---

void CGridLayer::AddGridDataToPool(GridDrawLayerMan* tile) { m_pool.Add(tile); }

// Tiles found are listed in the set and their keys removed, so what remains in the array
// afterwards is what still has to be loaded.
void CGridLayer::GetGridDataFromPool(CGridData* set, int thumbnail) {
  if (set == nullptr || m_pool.Empty()) return;
  CVArray<CQVDBID>& keys = thumbnail != 0 ? set->m_missingThumbs : set->m_missing;
  // Thumbnails are matched at the level they would be built at.
  if (thumbnail != 0) {
    const auto level = static_cast<std::uint8_t>(LastLevel());
    for (int i = 0; i < keys.GetSize(); ++i) keys[i].drawLevel = level;
  }
  m_pool.Lend(keys, [set, thumbnail](GridDrawLayerMan* tile, int index) {
    set->AttachData(tile, index, thumbnail);
    return true;
  });
}

int CGridLayer::LoadMapData(CGridData* set, int maximum) {
  if (set == nullptr || m_dataEngine == nullptr) return 0;
  // Satellite tiles wait until the engine has the default image; until then the pass serves no key
  // and they stay missing.
  if (m_dataKind == kKindSatellite && CheckDomDefault() == 0) return 0;
  return ServeKeys(m_dataKind, set->m_missing, maximum, [this, set](CQVDBEntiySet* entities) {
    set->AddData(entities, m_mapStyle, 0, this);
  });
}

// Takes no budget, unlike LoadMapData: thumbnails fill the gaps that the budget leaves, so they
// are not spread over several passes.
int CGridLayer::LoadThumbnailMapData(CGridData* set) {
  if (set == nullptr || m_dataEngine == nullptr) return 0;
  return ServeKeys(
      m_dataKind, set->m_missingThumbs, kNoMaximum,
      [this, set](CQVDBEntiySet* entities) { set->AddData(entities, m_mapStyle, 1, this); });
}

// --- Loading ---

bool CGridLayer::ShownComplete() {
  // Having no shown set counts as incomplete, so Req doesn't stop early before the first set has
  // been shown.
  return ReadShown(
      [](const CGridData* shown) { return shown != nullptr && shown->m_missing.GetSize() == 0; });
}

// One pass, by load code:
//  1 (requested) and 4 (settled): the keys with downloads started, pooled
//    tiles, a budget of new ones (4 below level 6, else 1), thumbnails for
//    what is still missing (1 builds them, 4 only takes pooled ones);
//  2 (changed): keys without downloads; at most 2 missing tiles whose data
//    is at hand are built at once (twice the budget), else only thumbnails;
//  16 (earlier data not shown yet) and 0 or 8 (nothing new): nothing when
//    the shown set misses no tile, else pooled tiles and twice the budget
//    (16) or the budget (0, 8) of new ones, pooled thumbnails, and the
//    controller reloads the labels once the view is complete.
int CGridLayer::Req(const CMapStatus& status) {
  if (m_dataEngine == nullptr) return 0;
  const int code = IsNeedLoad(status);
  // Clamped before the cast, since a rounded level of -1 would become 65535 as an unsigned 16-bit
  // value.
  const auto level = static_cast<std::uint16_t>(std::max(0, RoundLevel(status.level)));
  // Level 5 gives 4 tiles a pass and level 6 gives 1; the branches that double it build up to 8
  // and 2.
  const int budget = level < 6 ? 4 : 1;
  _korva_vi::tagQuadrangle view = ViewOf(status);
  CGridData* loading = LoadingSet();
  // Both helpers dereference the loading set, so each branch tests it for null before calling
  // them.
  auto askKeys = [&](int request) { return ListKeys(*loading, m_dataKind, status, request); };
  auto askThumbs = [&] {
    return loading->m_missing.GetSize() > 0 &&
           m_dataEngine->GetIDTab(m_dataKind, level, &view, loading->m_missing,
                                  loading->m_missingThumbs, nullptr) != 0;
  };

  if (code == kLoadRequested || code == UPDATA_TYPE_STATUS_SETTLE) {
    m_loadState = 0;
    if (loading == nullptr || !askKeys(1)) return 0;
    // The pool goes first so that the budget is spent only on tiles that really have to be built.
    GetGridDataFromPool(loading, 0);
    LoadMapData(loading, budget);
    if (askThumbs()) {
      GetGridDataFromPool(loading, 1);
      if (code == kLoadRequested) LoadThumbnailMapData(loading);
    }
    m_dataControl.SwapBuffers();
    return 1;
  }
  if (code == UPDATA_TYPE_STATUS_CHANGE) {
    m_loadState = 0;
    if (loading == nullptr || !askKeys(0)) return 0;
    const auto missing = static_cast<std::uint32_t>(loading->m_missing.GetSize());
    // Sized from the keys before any are served, so that the pool can hold about two views: 30
    // missing keys give a limit of 60, while 12 give the minimum of 40.
    m_pool.SetLimit(std::max(kMinPoolLimit, 2 * missing));
    GetGridDataFromPool(loading, 0);
    if (loading->m_missing.GetSize() <= 2 &&
        m_dataEngine->IsExisted(m_dataKind, loading->m_missing) != 0) {
      LoadMapData(loading, 2 * budget);
    } else if (askThumbs()) {
      const auto thumbs = static_cast<std::uint32_t>(loading->m_missingThumbs.GetSize());
      // Adds room for the thumbnails on top of the limit just set: 60 with 5 thumbnails becomes
      // 70.
      m_pool.SetLimit(std::max(kMinPoolLimit, m_pool.Limit() + 2 * thumbs));
      GetGridDataFromPool(loading, 1);
      LoadThumbnailMapData(loading);
    }
    m_dataControl.SwapBuffers();
    return 1;
  }
  if (code == kLoadSwapPending) m_loadState = 0;
  if (ShownComplete()) return 0;
  if (loading == nullptr || !askKeys(0)) return 0;
  GetGridDataFromPool(loading, 0);
  const int built = LoadMapData(loading, code == kLoadSwapPending ? 2 * budget : budget);
  if (askThumbs()) GetGridDataFromPool(loading, 1);
  m_dataControl.SwapBuffers();
  if (loading->m_missing.GetSize() == 0 && m_mapControl != nullptr) {
    m_mapControl->Update(kReloadMessage, kVectorMapReload, 0);
  }
  // After a pending swap the pass reports 1 even if it built nothing; otherwise the number of keys
  // served, so 0 means no new tile was built.
  return code == kLoadSwapPending ? 1 : built;
}

// --- Drawing ---

void CGridLayer::DrawGridBackGround(const CQVDBID& key, const CMapStatus& status,
                                    unsigned texture) {
  // A texture id of 0, or one unknown to the current GL context, draws nothing. The early returns
  // all come before the matrix push, which keeps the stack balanced.
  if (texture == 0 || glIsTexture(texture) != GL_TRUE) return;
  _korva_vi::vi_map::CQGLProgram* program = m_gl->m_pGLProgramCache->GetGLProgram(2);
  if (program == nullptr) return;
  // Bounds are in units of level 18, and each level below halves them: at level 16 the scale is
  // 1/4, so a bound 1024 wide is drawn 256 wide.
  const double scale = 1.0 / std::exp2(18.0 - static_cast<double>(status.level));
  const auto w = static_cast<float>(key.bound.Width() * scale);
  const auto h = static_cast<float>((key.bound.top - key.bound.bottom) * scale);
  float fraction = status.level - std::floor(status.level);
  // Just under the next whole level, such as 16.97, the cell goes back to its full 32 units.
  if (fraction > 0.95f) fraction = 0.0f;
  const float cell = 32.0f / std::exp2(fraction);
  // Whole repeats make the pattern end at the tile's edge, so that it continues without a cut in
  // the neighbouring tile.
  const float u = std::round(w / cell);
  const float v = std::round(h / cell);
  const GLfloat positions[] = {0, 0, 0, 0, h, 0, w, h, 0, w, 0, 0};
  const GLfloat coords[] = {0, v, 0, 0, u, 0, u, v};
  _korva_vi::vi_map::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  stack.qglPushMatrix();
  // The centre is subtracted and the result scaled in double before narrowing. Large map
  // coordinates turned into floats first would lose the small offsets between tiles.
  stack.qglTranslatef(static_cast<float>((key.bound.left - status.centerX) * scale),
                      static_cast<float>((key.bound.bottom - status.centerY) * scale), 0);
  _korva_vi::vi_map::GLSetDepthTest(false);
  program->Use();
  program->UpdateMVPUniform();
  _korva_vi::vi_map::GLBindTexture2D(texture);
  // The coordinates run from 0 to the number of repeats, so without GL_REPEAT the image would not
  // be tiled across the quad.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(2);
  // The pointer refers to a local array, which works only while no buffer is bound to
  // GL_ARRAY_BUFFER, and only for draws made before this method returns.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, positions);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, coords);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableVertexAttribArray(2);
  glDisableVertexAttribArray(0);
  _korva_vi::vi_map::GLBindTexture2D(0);
  stack.qglPopMatrix();
}

void CGridLayer::DrawGridBackColor(const CQVDBID& key, const CMapStatus& status) {
  if (m_style == nullptr) return;
  const _korva_vi::tagCOLOR4F colour = m_style->GetBackGroundDefaultClr(m_mapStyle, kNoScene);
  // A colour that is practically transparent would change nothing on screen, so the draw is saved.
  if (colour.a <= 0.00001f) return;
  _korva_vi::vi_map::CQGLProgram* program = m_gl->m_pGLProgramCache->GetGLProgram(0);
  if (program == nullptr) return;
  const double scale = 1.0 / std::exp2(18.0 - static_cast<double>(status.level));
  const auto w = static_cast<float>(key.bound.Width() * scale);
  const auto h = static_cast<float>((key.bound.top - key.bound.bottom) * scale);
  const GLfloat positions[] = {0, 0, 0, 0, h, 0, w, h, 0, w, 0, 0};
  _korva_vi::vi_map::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  stack.qglPushMatrix();
  stack.qglTranslatef(static_cast<float>((key.bound.left - status.centerX) * scale),
                      static_cast<float>((key.bound.bottom - status.centerY) * scale), 0);
  _korva_vi::vi_map::GLSetDepthTest(false);
  // An opaque colour blended over the frame gives the colour itself: drawn
  // without blending, the rasteriser neither reads what lies below nor keeps
  // the work of what the quad covers.
  const bool opaque = colour.a >= 1.0f;
  _korva_vi::vi_map::GLSetBlend(!opaque);
  _korva_vi::vi_map::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  program->Use();
  program->UpdateMVPUniform();
  program->UpdateColorUniform(colour.r, colour.g, colour.b, colour.a);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, positions);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableVertexAttribArray(0);
  // Blending goes off again whichever way the quad was drawn, so the next background starts from
  // the same state.
  _korva_vi::vi_map::GLSetBlend(false);
  stack.qglPopMatrix();
}

// Backgrounds are drawn at once inside the loop, while the objects are only collected and drawn by
// the scene at the end. This puts all backgrounds of the list below all of its objects, also where
// an object reaches over a neighbouring tile.
void CGridLayer::DrawTiles(const std::vector<GridDrawLayerMan*>& tiles, const CMapStatus& status,
                           bool withSky) {
  const _korva_vi::CVPoint corners[4] = {status.cornerLB, status.cornerLT, status.cornerRT,
                                         status.cornerRB};
  CSceneManger scene;
  for (GridDrawLayerMan* tile : tiles) {
    if (_korva_vi::CQVMTClipper::IsBoundIntersect(&tile->id.bound, corners, 4) == 0) continue;
    if (tile->id.kind == _korva_vi::QVDB_KIND_SATELLITE && m_dataKind == kKindSatellite &&
        tile->fade < 1.0f) {
      if (m_mapControl != nullptr) {
        DrawGridBackGround(tile->id, status, m_mapControl->GetSharedTexture(kGridImage));
      }
    }
    if (tile->id.kind == _korva_vi::QVDB_KIND_MAP && m_dataKind == kKindMap) {
      DrawGridBackColor(tile->id, status);
    }
    // Tested after the backgrounds, so that an empty tile still shows the map colour instead of a
    // hole.
    if (tile->IsEmpty() != 0) continue;
    for (const auto& obj : tile->sceneObjs) {
      const int kind = obj->GetKind();
      // The objects stay in the tile and are merely left out of this frame, so turning the overlay
      // on again needs no rebuild.
      if (m_overlay == 0 && (kind == 4 || kind == 7 || kind == 12)) continue;
      // The scene gets a plain pointer; the tile keeps ownership and must outlive the scene, which
      // ends with this method.
      scene.AttachDrawObj(obj.get());
    }
  }
  if (withSky && m_sky != nullptr) scene.AttachDrawObj(m_sky.get());
  scene.Draw(status);
}

void CGridLayer::Draw(const CMapStatus& status, DRAW_TYPE) {
  const CGridData* shown = DrawnSet(status);
  if (shown == nullptr || m_gl == nullptr || m_gl->m_pMatrixStack == nullptr ||
      m_gl->m_pGLProgramCache == nullptr) {
    return;
  }
  _korva_vi::vi_map::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  // The later rotation acts on the vertices first: the map is turned about its vertical axis and
  // then tilted about the screen's x axis. In the other order the tilt would turn with the map.
  stack.qglRotatef(status.overlook, 1, 0, 0);
  stack.qglRotatef(status.rotation, 0, 0, 1);

  // Looked up once for all missing tiles. Without a controller it is 0, and DrawGridBackGround
  // then returns at once.
  const unsigned grid = m_mapControl != nullptr ? m_mapControl->GetSharedTexture(kGridImage) : 0;
  for (int i = 0; i < shown->m_missing.GetSize(); ++i) {
    const CQVDBID& key = shown->m_missing[i];
    // With satellite data, missing keys of other kinds get no grid, so it is not painted over an
    // area whose imagery is there.
    if (m_dataKind == kKindMap || key.kind == _korva_vi::QVDB_KIND_SATELLITE) {
      DrawGridBackGround(key, status, grid);
    }
  }
  // Each call draws its own scene, so the real tiles cover the thumbnails whatever the depths of
  // their objects.
  DrawTiles(shown->GetData().thumbnails, status, false);
  DrawTiles(shown->GetData().tiles, status, true);
}

}  // namespace _korva_framework
