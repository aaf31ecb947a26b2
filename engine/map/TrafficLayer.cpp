#include "engine/map/TrafficLayer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "engine/base/CVBundle.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/map/GridTileBuild.h"
#include "engine/map/GridTileDraw.h"
#include "engine/system/CVMsg.h"
#include "engine/traffic_indoor/traffic/CQVDEDataITS.h"

namespace _korva_framework {

using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;

namespace {

constexpr unsigned int kLayerMessage = 0xFF09;
constexpr unsigned int kTrafficArrived = 96;
constexpr const char* kHaloTexture = "roadhalohat.png";
constexpr const char* kRoadTexture = "roadhat.png";
constexpr int kGeoRoad = 4;

// The icon record a pattern texture is made with (its name is the key the
// builder registered).
_korva_vi::tagMapDisIconStyle PatternRecord(const CVString& name) {
  _korva_vi::tagMapDisIconStyle icon;
  icon.name = name;
  return icon;
}

}  // namespace

// --- CTrafficData ---

CTrafficData::~CTrafficData() { Release(); }

int CTrafficData::AddData(CQVDBEntiySet* set, int roadStyle) {
  auto* layer = static_cast<CTrafficLayer*>(m_layer);
  if (set == nullptr || layer == nullptr) return 0;
  _korva_vi::vi_map::CVQGL* gl = layer->GetQGL();
  const bool buffers = gl != nullptr && gl->IsSupportedVBO() != 0;
  const auto style = static_cast<_korva_vi::EMAPSTYLE>(roadStyle);
  const auto fill = [&](GridDrawLayerMan& tile, const _korva_vi::CQVDBGeoLayer* geo, int i) {
    auto obj = NewTileObj(tile, layer, geo != nullptr ? geo->type : -1, i, buffers);
    if (obj == nullptr) return false;
    if (geo != nullptr && geo->type == kGeoRoad) {
      const unsigned level = tile.id.level;
      if (buffers) {
        obj->CalculateGridLineVBO(&tile.id, geo, level, i, style);
      } else {
        obj->CalculateGridLine(&tile.id, geo, level, i, style);
      }
    }
    tile.drawObjs.push_back(std::move(obj));
    return true;
  };
  return BuildGridTiles(*set, m_depth, fill, [&](GridDrawLayerMan* kept) {
    // The pool owns the tile from here on; its count is this set's reference.
    layer->AddGridDataToPool(kept);
    m_tiles.push_back(kept);
  });
}

void CTrafficData::Release() {
  for (GridDrawLayerMan* tile : m_tiles) tile->DecreaseRef();
  m_tiles.clear();
  m_missing.RemoveAll();
  m_depth = 0;
}

// --- CTrafficLayer ---

// The pool keeps only the tiles a set lists, and the newest.
CTrafficLayer::CTrafficLayer() : GridTileLayer(1) {}

CTrafficLayer::~CTrafficLayer() { ClearLayer(); }

VHRESULT IVTrafficFactory::CreateInstance(const CVString& iid, void** out) {
  return CreateLayerComponent<CTrafficLayer>(iid, out);
}

void CTrafficLayer::SetStyleMode(EMAPSTYLEMODE mode) {
  CBaseLayer::SetStyleMode(mode);
  switch (static_cast<int>(mode)) {
    case 1:
    case 11: m_roadStyle = 3; break;
    case 2:
    case 3:
    case 10: m_roadStyle = 4; break;
    case 4: m_roadStyle = 8; break;
    case 5: m_roadStyle = 11; break;
    case 9: m_roadStyle = 19; break;
    default: break;
  }
}

int CTrafficLayer::SetItsPreTime(int week, int hour, int minute) {
  if (m_dataEngine == nullptr) return 0;
  auto* its = static_cast<_korva_vi::CQVDEDataITS*>(m_dataEngine->GetIts());
  if (its == nullptr) return 0;
  its->SetTime(week, hour, minute);
  return 1;
}

void CTrafficLayer::ForceWebReq() {
  m_forceReq.store(1);
  m_announce.store(1);
}

void CTrafficLayer::ClearLayer() {
  ReleaseSets();
  m_pool.Clear();
  m_loadState = kLoadRequested;
}

void CTrafficLayer::AddGridDataToPool(GridDrawLayerMan* tile) { m_pool.Add(tile); }

// --- Loading ---

void CTrafficLayer::LoadTrafficData(CTrafficData* set, bool takeAll) {
  int i = 0;
  while (i < set->m_missing.GetSize()) {
    CQVDBID key = set->m_missing[i];
    CQVDBEntiySet* entities = m_dataEngine->GetBacks(kDataKind, &key, 1, nullptr);
    if (entities == nullptr && !takeAll) {
      ++i;
      continue;
    }
    set->m_missing.RemoveAt(i);
    if (entities == nullptr || entities->GetData().GetSize() == 0) continue;
    // The first tile with content after ForceWebReq is announced once.
    if (!takeAll && m_announce.exchange(0) != 0) {
      _korva_vi::vi_map::CVMsg::PostMessage(kLayerMessage, kTrafficArrived, 0, nullptr);
    }
    set->AddData(entities, m_roadStyle);
  }
}

// One pass, by load code:
//  16 (earlier data not shown yet): 1, nothing asked;
//  any other code but 0: the view's keys with requests (and "bForceReq" after
//    ForceWebReq), every tile whose data is at hand built, the rest kept
//    missing; swap; 1;
//  0: only while the shown set still misses tiles: the keys without
//    requests, every listed key taken (built when it has content); swap; 1.
int CTrafficLayer::Req(const CMapStatus& status) {
  if (m_dataEngine == nullptr) return 0;
  const int code = IsNeedLoad(status);
  if (code == kLoadSwapPending) return 1;
  CTrafficData* loading = LoadingSet();
  if (code != 0) {
    m_loadState = 0;
    if (loading == nullptr) return 1;
    CVBundle options;
    options.SetBool(CVString("bForceReq"), m_forceReq.exchange(0) != 0 ? 1 : 0);
    if (!ListKeys(*loading, kDataKind, status, 1, &options)) return 0;
    LoadTrafficData(loading, false);
    m_dataControl.SwapBuffers();
    return 1;
  }
  if (!m_shown) return 0;
  const bool complete = ReadShown([](const CTrafficData* shown) {
    return shown == nullptr || shown->m_missing.GetSize() == 0;
  });
  if (complete || loading == nullptr || !ListKeys(*loading, kDataKind, status, 0)) return 0;
  LoadTrafficData(loading, true);
  m_dataControl.SwapBuffers();
  return 1;
}

// --- Drawing ---

bool CTrafficLayer::BeginBands(const GridDrawLayerMan& tile, GridDrawObj& obj,
                               const CMapStatus& status, const char* texture, bool& bound) {
  _korva_vi::vi_map::CQGLProgram* program = m_gl->m_pGLProgramCache->GetGLProgram(3);
  if (program == nullptr) return false;
  _korva_vi::vi_map::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  stack.qglPushMatrix();
  const double k = 1.0 / std::exp2(18.0 - static_cast<double>(status.level));
  stack.qglTranslatef(static_cast<float>((tile.id.bound.left - status.centerX) * k),
                      static_cast<float>((tile.id.bound.bottom - status.centerY) * k), 0.0f);
  const int dataLevel = static_cast<std::int8_t>(tile.id.dataLevel);
  const auto s = static_cast<float>(std::exp2(static_cast<double>(status.level) - dataLevel));
  stack.qglScalef(s, s, s);
  _korva_vi::vi_map::GLSetDepthTest(false);
  _korva_vi::vi_map::GLSetBlend(true);
  _korva_vi::vi_map::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(2);
  program->Use();
  program->UpdateMVPUniform();
  _korva_vi::vi_map::GLActiveTexture(GL_TEXTURE0);
  _korva_vi::vi_map::GLBindTexture2D(
      m_mapControl != nullptr ? m_mapControl->GetSharedTexture(texture) : 0);

  const GridLineArrays& arrays = obj.LineSet(0);
  const int vertexBytes = arrays.vertices.GetSize() * 12;
  const int coordBytes = arrays.texCoords.GetSize() * 4;
  bound = BindLayerArray(*this, obj.vboKeyF3, arrays.vertices.GetData(), vertexBytes, 0, 3);
  bound =
      BindLayerArray(*this, obj.vboKeyTex, arrays.texCoords.GetData(), coordBytes, 2, 2) || bound;
  return true;
}

void CTrafficLayer::EndBands(bool bound) {
  if (bound) glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableVertexAttribArray(2);
  glDisableVertexAttribArray(0);
  _korva_vi::vi_map::GLSetBlend(false);
  m_gl->m_pMatrixStack->qglPopMatrix();
}

// Strips (vertex ranges) with vertex buffers, indexed triangles without: the
// form the builder chose for the same context.
void CTrafficLayer::DrawRun(const GridDrawObj& obj, const tagDrawKey& run) {
  if (run.count <= 0) return;
  if (m_gl->IsSupportedVBO() != 0) {
    glDrawArrays(GL_TRIANGLE_STRIP, run.first, run.count);
    return;
  }
  const GridLineArrays& arrays = obj.LineSet(0);
  if (run.first < 0 || run.first + run.count > arrays.indices.GetSize()) return;
  glDrawElements(GL_TRIANGLES, run.count, GL_UNSIGNED_SHORT, arrays.indices.GetData() + run.first);
}

void CTrafficLayer::DrawGridRoadHalo(const GridDrawLayerMan& tile, GridDrawObj& obj,
                                     const CMapStatus& status) {
  bool bound = false;
  if (!BeginBands(tile, obj, status, kHaloTexture, bound)) return;
  _korva_vi::vi_map::CQGLProgram* program = m_gl->m_pGLProgramCache->GetGLProgram(3);
  for (int i = 0; i < obj.borderPasses.GetSize(); ++i) {
    const tagDrawKey& run = obj.borderPasses[i];
    program->UpdateColorUniform(run.color.r, run.color.g, run.color.b, run.color.a);
    DrawRun(obj, run);
  }
  EndBands(bound);
}

void CTrafficLayer::DrawGridRoad(const GridDrawLayerMan& tile, GridDrawObj& obj,
                                 const CMapStatus& status) {
  bool bound = false;
  if (!BeginBands(tile, obj, status, kRoadTexture, bound)) return;
  _korva_vi::vi_map::CQGLProgram* program = m_gl->m_pGLProgramCache->GetGLProgram(3);
  for (int i = 0; i < obj.lineBodyPasses.GetSize(); ++i) {
    const tagDrawKey& run = obj.lineBodyPasses[i];
    if (run.textureName.IsEmpty()) {
      program->UpdateColorUniform(run.color.r, run.color.g, run.color.b, run.color.a);
      DrawRun(obj, run);
      continue;
    }
    // A pattern: its texture is made here on first use; a run whose image
    // is not in the group, or whose texture cannot be made, waits for the
    // next frame.
    tagImageTextrueRes* entry = GetImageFromGroup(run.textureName);
    if (entry == nullptr) continue;
    if (!entry->gl) {
      _korva_vi::tagMapDisIconStyle icon = PatternRecord(run.textureName);
      entry = AttachTextrueToGroup(run.textureName, &icon, nullptr, _korva_vi::MAPSCENE_NONE);
      if (entry == nullptr || !entry->gl) continue;
    }
    _korva_vi::vi_map::GLBindTexture2D(entry->GlName());
    // The bands carry the repeat along the line in t.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    program->UpdateColorUniform(1.0f, 1.0f, 1.0f, 1.0f);
    DrawRun(obj, run);
    _korva_vi::vi_map::GLBindTexture2D(
        m_mapControl != nullptr ? m_mapControl->GetSharedTexture(kRoadTexture) : 0);
  }
  EndBands(bound);
}

// For each geo-layer index, the tiles are swept in list order: a road object
// in its halo phase draws its halo and turns to its road phase, one in its
// road phase draws its road and turns back. An index is swept again after
// any halo, so all halos of an index come before its roads and every object
// ends the frame in its halo phase. Objects outside 1..kMaxVertices draw
// nothing but still change phase.
void CTrafficLayer::Draw(const CMapStatus& status, DRAW_TYPE) {
  const CTrafficData* shown = DrawnSet(status);
  if (shown == nullptr || m_gl == nullptr || m_gl->m_pMatrixStack == nullptr ||
      m_gl->m_pGLProgramCache == nullptr) {
    return;
  }
  _korva_vi::vi_map::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  stack.qglRotatef(status.overlook, 1, 0, 0);
  stack.qglRotatef(status.rotation, 0, 0, 1);
  const int level = RoundLevel(status.level);
  std::vector<int> phases;
  for (int index = 0; index < shown->m_depth; ++index) {
    phases.assign(shown->m_tiles.size(), kPhaseHalo);
    for (bool halo = true; halo;) {
      halo = false;
      for (std::size_t t = 0; t < shown->m_tiles.size(); ++t) {
        GridDrawLayerMan* tile = shown->m_tiles[t];
        if (static_cast<int>(tile->id.requestLevel) > level) continue;
        if (index >= static_cast<int>(tile->drawObjs.size())) continue;
        GridDrawObj* obj = tile->drawObjs[static_cast<std::size_t>(index)].get();
        if (obj == nullptr || obj->type != kGeoRoad) continue;
        const int vertices = obj->LineSet(0).vertices.GetSize();
        const bool drawable = vertices >= 1 && vertices <= kMaxVertices;
        if (phases[t] == kPhaseHalo) {
          if (drawable) DrawGridRoadHalo(*tile, *obj, status);
          phases[t] = kPhaseRoad;
          halo = true;
        } else {
          if (drawable) DrawGridRoad(*tile, *obj, status);
          phases[t] = kPhaseHalo;
        }
      }
    }
  }
}

}  // namespace _korva_framework
