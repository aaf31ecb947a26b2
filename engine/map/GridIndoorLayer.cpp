/*
 * Loads, focuses and draws the indoor tiles of the map. A load pass, Req, lists tile keys into the
 * loading set, picks the building nearest the map centre as the focus, borrows pooled tiles,
 * builds some of the rest and swaps the set in for Draw. Tiles belong to the pool and are shared
 * by reference count, so a set drops one reference for each tile it lists. The focus id is guarded
 * by a recursive lock, while the drawing side learns of indoor mode through a separate flag. Draw
 * lays down surfaces, then their borders, then rooms that rise when the view tilts.
 */
#include "engine/gfx/gl_state.h"
#include "engine/map/GridIndoorLayer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "engine/base/tick_source.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/map/GridTileBuild.h"
#include "engine/map/GridTileDraw.h"
#include "engine/model/CQVMTClipper.h"
#include "engine/system/CVMsg.h"
#include "engine/traffic_indoor/indoor/CQVDEBaseIDRDes.h"

namespace _korva_framework {

using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDEBaseIDRDes;
using _korva_vi::CVPoint;
using _korva_vi::EMAPSTYLE;
namespace gl = _korva_vi::vi_map;

namespace {

// Commands for the data engine's OnCommand. The first two pass a CQVDEBaseIDRDes whose building id
// is filled in beforehand, and a result of -1 counts as failure; the focus change passes nothing
// and its result is ignored.
constexpr int kSwitchFloor = 642;
constexpr int kDescribe = 643;
constexpr int kFocusChanged = 663;
// From this level on a building can be focused, and the veil is drawn.
constexpr int kFocusLevel = 19;
// Up to this level nothing is loaded or drawn; up to kFocusLevel - 1 the
// focus is dropped.
constexpr int kTopHiddenLevel = 16;
constexpr int kFirstRoomLevel = 18;
// Above this level leaving indoor mode keeps the indoor limits until the map
// comes back down.
constexpr int kTopPlainLevel = 21;
constexpr int kIndoorMode = 5;
constexpr int kPlainMode = 1;
// Half the side, in map units, of the square around the map centre that a building's outline must
// touch to be a focus candidate.
constexpr int kFocusHalfSquare = 25;
constexpr std::uint32_t kCodeChangePause = 100;
// Surface indices are unsigned shorts, so a larger vertex array could not be addressed; Draw skips
// such a surface.
constexpr int kMaxSurfaceVertices = 65534;
// Divisible by both 2 and 3, so a split run never cuts a line or a triangle in half.
constexpr int kChunk = 30000;
constexpr std::uint32_t kRiseHeadStart = 200;
constexpr std::uint32_t kRiseTime = 500;
constexpr float kRiseStep = 0.3f;
constexpr float kFlat = 0.0001f;
const char* const kOutlineTexture = "roadhalohat.png";

// The string is built on the first call and reused by each later comparison.
const CVString& TwentyZeros() {
  static const CVString zeros("00000000000000000000");
  return zeros;
}

// The object at `index` of a tile when it is of `type`, else null.
const GridDrawObj* ObjectAt(const GridDrawLayerMan& tile, int index, int type) {
  // The drawing loops run up to the set's layer depth, which can exceed the number of objects in a
  // single tile, so an index past the end is an ordinary case.
  if (index < 0 || static_cast<std::size_t>(index) >= tile.drawObjs.size()) return nullptr;
  const GridDrawObj* obj = tile.drawObjs[static_cast<std::size_t>(index)].get();
  return obj != nullptr && obj->type == type ? obj : nullptr;
}

// The tile frame: the tile's left-bottom corner relative to the centre at
// the unrounded status level, then 2^(status level - data level) on x and y
// (a tile unit is 2^(18 - data level) map units) and that times `zFactor`
// on z.
float PushTileFrame(gl::CMatrixStack& stack, const CQVDBID& key, const CMapStatus& status,
                    float zFactor) {
  // Map units to view units: 1 at level 18, 2 at level 19, 0.5 at level 17. Narrowing to float
  // waits until the centre has been subtracted, so large map coordinates do not use up the float's
  // digits.
  const double k = 1.0 / std::exp2(18.0 - static_cast<double>(status.level));
  stack.qglPushMatrix();
  stack.qglTranslatef(static_cast<float>((key.bound.left - status.centerX) * k),
                      static_cast<float>((key.bound.bottom - status.centerY) * k), 0.0f);
  // The data level is read as a signed byte. With status level 19.5 and data level 18 the scale is
  // 2^1.5, about 2.83.
  const auto s = static_cast<float>(
      std::exp2(static_cast<double>(status.level) - static_cast<std::int8_t>(key.dataLevel)));
  stack.qglScalef(s, s, s * zFactor);
  return s;
}

// The passes [from, to) as draws of at most kChunk vertices or indices.
void DrawRuns(const DrawKeyList& passes, int from, int to, GLenum mode, const IndexArray* indices,
              gl::CQGLProgram* colourBy, bool widths) {
  for (int i = from; i < to; ++i) {
    const tagDrawKey& pass = passes[i];
    if (colourBy != nullptr) {
      colourBy->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
    }
    // GL rejects a width of zero or less, so such a pass is drawn one pixel wide.
    if (widths) glLineWidth(pass.width > 0.0f ? pass.width : 1.0f);
    // A pass of 70000 goes out as 30000, 30000 and 10000. The offset counts vertices without an
    // index array and indices with one.
    for (int done = 0; done < pass.count; done += kChunk) {
      const int first = pass.first + done;
      const int count = std::min(kChunk, pass.count - done);
      if (indices == nullptr) {
        glDrawArrays(mode, first, count);
      } else {
        glDrawElements(mode, count, GL_UNSIGNED_SHORT, indices->GetData() + first);
      }
    }
  }
  // Line width is global GL state, so it is put back for whoever draws lines next.
  if (widths) glLineWidth(1.0f);
}

}  // namespace

// --- CGridIndoorData ---

CGridIndoorData::~CGridIndoorData() { Release(); }

int CGridIndoorData::AddData(CQVDBEntiySet* set, EMAPSTYLE style) {
  auto* layer = static_cast<CGridIndoorLayer*>(m_layer);
  if (set == nullptr || layer == nullptr) return 0;
  // Without a GL object the tiles are built for client memory.
  const bool vertexBuffers = m_gl != nullptr && m_gl->IsSupportedVBO() != 0;
  // One object per geo layer, in the tile's order, so that an index names
  // the same layer in every tile; the drawing loops walk the indices.
  const auto fill = [&](GridDrawLayerMan& tile, const _korva_vi::CQVDBGeoLayer* geo, int i) {
    if (geo == nullptr) return true;
    auto obj = NewTileObj(tile, layer, geo->type, i, vertexBuffers);
    if (obj == nullptr) return false;
    const unsigned level = tile.id.level;
    if (geo->type == CGridIndoorLayer::kSurfaceType) {
      obj->CalculateIDRGridSurface(&tile.id, geo, level, style);
      // The two calls lay out the border differently: strips with vertex buffers, indexed
      // triangles without. DrawGridSurfaceBorder repeats the test when drawing, so its answer must
      // match the one used here.
      if (vertexBuffers) {
        obj->CalculateIDRGridSurfaceBorderVBO(&tile.id, geo, level, style);
      } else {
        obj->CalculateIDRGridSurfaceBorder(&tile.id, geo, level, style);
      }
    } else if (geo->type == CGridIndoorLayer::kRoomType) {
      obj->CalculateIDRGridHouse(geo, level, style);
    }
    // A layer of any other type is appended too, without geometry from here, because it holds its
    // place in the index order.
    tile.drawObjs.push_back(std::move(obj));
    return true;
  };
  const int built = BuildGridTiles(*set, m_layerDepth, fill, [&](GridDrawLayerMan* kept) {
    // The pool owns the tile from here on; its count is this set's reference.
    layer->AddGridDataToPool(kept);
    m_tiles.push_back(kept);
  });
  layer->m_built.fetch_add(built);
  return built;
}

// Lists a tile that came from the pool and strikes its key from the missing list. The count is not
// raised here, so the reference that Release later drops must already have been taken.
void CGridIndoorData::AttachData(GridDrawLayerMan* tile, int index) {
  if (tile == nullptr) return;
  m_tiles.push_back(tile);
  // The depth is the largest object count among the attached tiles, so that the drawing loops
  // reach each layer of the deepest one.
  m_layerDepth = std::max(m_layerDepth, static_cast<int>(tile->drawObjs.size()));
  if (index >= 0 && index < m_missing.GetSize()) m_missing.RemoveAt(index);
}

// Keys still missing count as well as tiles, so a building is held as soon as it is listed, before
// its geometry is built.
bool CGridIndoorData::HoldsBuilding() const {
  for (int i = 0; i < m_missing.GetSize(); ++i) {
    if (CGridIndoorLayer::IsEffectiveBuilding(m_missing[i].buildingId)) return true;
  }
  return std::any_of(m_tiles.begin(), m_tiles.end(), [](const GridDrawLayerMan* tile) {
    return CGridIndoorLayer::IsEffectiveBuilding(tile->id.buildingId);
  });
}

// Drops one reference per listed tile and deletes none, since the pool owns them. A tile listed
// twice would lose two references. Calling this again is harmless because the lists are then
// empty.
void CGridIndoorData::Release() {
  for (GridDrawLayerMan* tile : m_tiles) tile->DecreaseRef();
  m_tiles.clear();
  m_missing.RemoveAll();
  m_layerDepth = 0;
}

// --- CGridIndoorLayer ---

CGridIndoorLayer::CGridIndoorLayer() : GridTileLayer(kMinPoolLimit) { m_shown = 1; }

CGridIndoorLayer::~CGridIndoorLayer() { ClearLayer(); }

VHRESULT IVBasemapIndoorFactory::CreateInstance(const CVString& iid, void** out) {
  return CreateLayerComponent<CGridIndoorLayer>(iid, out);
}

bool CGridIndoorLayer::IsEffectiveBuilding(const CVString& id) {
  return !id.IsEmpty() && !(id == TwentyZeros());
}

// Returns the id by value, so callers need not hold the lock while using it.
CVString CGridIndoorLayer::FocusBuilding() const {
  std::lock_guard<std::recursive_mutex> hold(m_focusLock);
  return m_focusId;
}

// The sets let go of their tiles before the pool is cleared, so no set is left pointing at a tile
// the pool has dropped.
void CGridIndoorLayer::ClearLayer() {
  ReleaseSets();
  m_pool.Clear();
  {
    std::lock_guard<std::recursive_mutex> hold(m_focusLock);
    m_focusId = CVString();
  }
  m_loadState = kLoadRequested;
}

// --- The pool ---

void CGridIndoorLayer::AddGridDataToPool(GridDrawLayerMan* tile) { m_pool.Add(tile); }

void CGridIndoorLayer::GetGridDataFromPool(CGridIndoorData* set) {
  if (set == nullptr) return;
  m_pool.Lend(set->m_missing, [set](GridDrawLayerMan* tile, int index) {
    // The engine lists a building once per floor record of its block; a
    // tile is listed (and drawn, and its rooms raised) once.
    if (std::find(set->Tiles().begin(), set->Tiles().end(), tile) != set->Tiles().end()) {
      // The key is satisfied, but attaching the tile again would make Release drop a second
      // reference for it.
      set->m_missing.RemoveAt(index);
      return false;
    }
    set->AttachData(tile, index);
    return true;
  });
}

// Meant to follow GetGridDataFromPool, which strikes out the keys the pool could supply; what is
// left in m_missing is asked for here, with `maximum` as the limit handed to ServeKeys.
int CGridIndoorLayer::LoadMapData(CGridIndoorData* set, int maximum) {
  if (set == nullptr || m_dataEngine == nullptr) return 0;
  return ServeKeys(kDataKind, set->m_missing, maximum,
                   [set](CQVDBEntiySet* entities) { set->AddData(entities, kMapStyle); });
}

// --- Focus and limits ---

void CGridIndoorLayer::UpdateFocusIndoorMap(const CVString& candidate) {
  // The lock is recursive because AcquireFocusBaseIndoorMapID calls this while already holding it.
  std::lock_guard<std::recursive_mutex> hold(m_focusLock);
  // Load passes repeat the same candidate often; stopping here keeps the engine command and the
  // posted message to real changes.
  if (candidate == m_focusId) return;
  m_focusId = candidate;
  if (m_dataEngine != nullptr) m_dataEngine->OnCommand(kFocusChanged, nullptr, nullptr);
  const int indoor = IsEffectiveBuilding(candidate) ? 1 : 0;
  // Draw reads this flag without taking the focus lock, to decide on the grey veil.
  m_indoorMode.store(indoor);
  gl::CVMsg::PostMessage(kIndoorModeMessage, static_cast<unsigned>(indoor), 0, m_mapControl);
}

void CGridIndoorLayer::AcquireFocusBaseIndoorMapID(const CGridIndoorData& set,
                                                   const CMapStatus& status, int level) {
  if (level < kFocusLevel || m_dataEngine == nullptr) return;
  const auto cx = static_cast<int>(status.centerX);
  const auto cy = static_cast<int>(status.centerY);
  // Map y grows upwards, so the top edge has the larger value: a centre of (1000, 2000) gives 975,
  // 2025, 1025, 1975.
  const _korva_vi::CVRect square(cx - kFocusHalfSquare, cy + kFocusHalfSquare,
                                 cx + kFocusHalfSquare, cy - kFocusHalfSquare);
  std::lock_guard<std::recursive_mutex> hold(m_focusLock);
  struct Candidate {
    CVString id;
    CVPoint centre;
  };
  std::vector<Candidate> candidates;
  std::vector<CVPoint> outline;
  // Candidates come only from keys still missing, so this must run before GetGridDataFromPool and
  // LoadMapData take keys off the list. Afterwards a building already served would no longer be
  // found.
  for (int i = 0; i < set.m_missing.GetSize(); ++i) {
    const CQVDBID& key = set.m_missing[i];
    if (!IsEffectiveBuilding(key.buildingId) || key.floorId.IsEmpty() ||
        key.floorId == TwentyZeros()) {
      continue;
    }
    CQVDEBaseIDRDes des;
    des.m_strBuildingId = key.buildingId;
    if (m_dataEngine->OnCommand(kDescribe, &des, nullptr) == -1) continue;
    outline.clear();
    for (int p = 0; p < des.m_arrOutlinePoints.GetSize(); ++p) {
      const _korva_vi::_VDPoint& point = des.m_arrOutlinePoints[p];
      // The clipper works on integer points, so the fractions are cut off.
      outline.emplace_back(static_cast<int>(point.x), static_cast<int>(point.y));
    }
    if (outline.empty() || _korva_vi::CQVMTClipper::IsBoundIntersect(
                               &square, outline.data(), static_cast<int>(outline.size())) == 0) {
      continue;
    }
    candidates.push_back({des.m_strBuildingId, des.m_ptCentre});
  }
  CVString chosen;
  if (candidates.size() == 1) {
    chosen = candidates.front().id;
  } else if (candidates.size() > 1) {
    // Negative means nothing chosen yet. Distances are cut to whole units and compared strictly,
    // so 10.2 and 10.9 tie and the building listed first wins.
    long long best = -1;
    for (const Candidate& c : candidates) {
      const double dx = static_cast<double>(c.centre.x) - cx;
      const double dy = static_cast<double>(c.centre.y) - cy;
      const auto distance = static_cast<long long>(std::sqrt(dx * dx + dy * dy));
      if (best < 0 || distance < best) {
        best = distance;
        chosen = c.id;
      }
    }
  }
  // With no candidate the id is empty, which drops the current focus.
  UpdateFocusIndoorMap(chosen);
}

void CGridIndoorLayer::UpdateMapControlLimit(const CGridIndoorData* set, int level) {
  const bool indoor = set != nullptr && !FocusBuilding().IsEmpty() && set->HoldsBuilding();
  // Limits are applied only when the state flips; otherwise each load pass would reset them.
  if ((indoor ? 1 : 0) == m_limitsApplied.load()) return;
  // m_limitsApplied stays at 1 here, so a later pass at level 21 or below still makes the switch
  // to plain limits.
  if (!indoor && level > kTopPlainLevel) return;
  if (m_mapControl != nullptr) {
    const int mode = indoor ? kIndoorMode : kPlainMode;
    MapStatusLimits limits;
    limits.Reset(mode);
    m_mapControl->SetPreSatelliteMode(mode);
    m_mapControl->SetMapStatusLimits(limits);
  }
  m_limitsApplied.store(indoor ? 1 : 0);
}

// An absent shown set counts as holding a building; otherwise the codes that depend on this answer
// could never load the first set.
bool CGridIndoorLayer::ShownHoldsBuilding() {
  return ReadShown(
      [](const CGridIndoorData* shown) { return shown == nullptr || shown->HoldsBuilding(); });
}

// --- Loading ---

// One pass, by load code: 1 and 4 ask with downloads and build one tile;
// 2 asks without, sizes the pool to the view and builds one, then lets the
// data thread rest; 16, 0 and 8 load only while the shown set is absent or
// names a building, and build two. Every successful list re-chooses the
// focus and the limits and is published.
int CGridIndoorLayer::Req(const CMapStatus& status) {
  if (m_dataEngine == nullptr) return 0;
  const int code = IsNeedLoad(status);
  const int level = RoundLevel(status.level);
  if (level <= kTopHiddenLevel) {
    m_loadState = 0;
    UpdateMapControlLimit(nullptr, level);
    UpdateFocusIndoorMap(CVString());
    return 0;
  }
  // Levels 17 and 18 still load tiles, but without a focused building.
  if (level < kFocusLevel) UpdateFocusIndoorMap(CVString());

  CGridIndoorData* loading = LoadingSet();
  if (loading == nullptr) return 0;
  const bool settled = code == kLoadRequested || code == UPDATA_TYPE_STATUS_SETTLE;
  const bool changed = code == UPDATA_TYPE_STATUS_CHANGE;
  if (settled || changed || code == kLoadSwapPending) m_loadState = 0;
  if (!settled && !changed && !ShownHoldsBuilding()) return 0;

  const bool listed = ListKeys(*loading, kDataKind, status, settled ? 1 : 0);
  const auto focusThenLimits = [&] {
    AcquireFocusBaseIndoorMapID(*loading, status, level);
    UpdateMapControlLimit(loading, level);
  };
  // When listing fails, focus and limits are still brought up to date from the loading set, but
  // nothing is built or published.
  if (!listed) {
    focusThenLimits();
    return 0;
  }
  if (settled || changed) {
    focusThenLimits();
    if (changed) {
      // The count is read before pooled tiles are taken off the list, so it covers the whole view:
      // 40 listed keys give a limit of 80, unless kMinPoolLimit is higher.
      m_pool.SetLimit(
          std::max(kMinPoolLimit, 2 * static_cast<std::uint32_t>(loading->m_missing.GetSize())));
    }
  } else {
    // Limits come first on this path, so they are judged by the focus as it stood before this pass
    // chose one; a new choice reaches the limits on a later pass.
    UpdateMapControlLimit(loading, level);
    AcquireFocusBaseIndoorMapID(*loading, status, level);
  }
  GetGridDataFromPool(loading);
  const int built = LoadMapData(loading, settled || changed ? 1 : 2);
  // From here the set is published for drawing, so `loading` must not be touched below.
  m_dataControl.SwapBuffers();
  if (changed) _korva_vi::VSysSleep(kCodeChangePause);
  if (settled || changed || code == kLoadSwapPending) return 1;
  return built;
}

// --- Controller questions ---

bool CGridIndoorLayer::FocusDescription(CQVDEBaseIDRDes& out) {
  // Reads m_focusId without locking, so callers must hold m_focusLock.
  if (m_focusId.IsEmpty() || m_dataEngine == nullptr) return false;
  out.m_strBuildingId = m_focusId;
  return m_dataEngine->OnCommand(kDescribe, &out, nullptr) != -1;
}

bool CGridIndoorLayer::SwitchBaseIndoorMapFloor(const CVString& building, const CVString& floor) {
  std::lock_guard<std::recursive_mutex> hold(m_focusLock);
  if (m_dataEngine == nullptr) return false;
  CQVDEBaseIDRDes des;
  // An id that names no building means the focused one; if there is no focus either, the switch is
  // refused.
  des.m_strBuildingId = IsEffectiveBuilding(building) ? building : m_focusId;
  if (des.m_strBuildingId.IsEmpty()) return false;
  des.m_strCurrentFloor = floor;
  return m_dataEngine->OnCommand(kSwitchFloor, &des, nullptr) != -1;
}

int CGridIndoorLayer::GetFocusedBaseIndoorMapInfo(CVBundle& bundle) {
  CQVDEBaseIDRDes des;
  {
    // The lock covers the description and the id together so that they name the same building; the
    // rest works on the local copy.
    std::lock_guard<std::recursive_mutex> hold(m_focusLock);
    if (!FocusDescription(des)) return 0;
    bundle.SetString(CVString("focusindoorid"), m_focusId);
  }
  bundle.SetString(CVString("curfloor"), des.m_strCurrentFloor);
  _korva_vi::CVStringArray floors;
  for (int i = 0; i < des.m_arrFloorNames.GetSize(); ++i) floors.Add(des.m_arrFloorNames[i]);
  bundle.SetStringArray(CVString("floorlist"), floors);
  bundle.SetInt(CVString("idrtype"), des.m_nBuildingType);
  _korva_vi::CVDoubleArray attributes;
  int guide = 0;
  int search = 0;
  for (int i = 0; i < des.m_arrFloorOutlines.GetSize(); ++i) {
    // The lowest bit is reported floor by floor, while guide and search become 1 as soon as one
    // floor has the bit.
    const std::int16_t bits = des.m_arrFloorOutlines[i].m_nAttribute;
    attributes.Add((bits & 1) != 0 ? 1.0 : 0.0);
    guide |= (bits & _korva_vi::CIDRFloorOutline::kGuideBit) != 0 ? 1 : 0;
    search |= (bits & _korva_vi::CIDRFloorOutline::kSearchBit) != 0 ? 1 : 0;
  }
  bundle.SetDoubleArray(CVString("floorattribute"), attributes);
  bundle.SetInt(CVString("idrguide"), guide);
  bundle.SetInt(CVString("idrsearch"), search);
  return 1;
}

bool CGridIndoorLayer::IsBaseIndoorMapMode() { return !FocusBuilding().IsEmpty(); }

bool CGridIndoorLayer::IsPointInFocusIDRBorder(const _korva_vi::_VDPoint& point) {
  CQVDEBaseIDRDes des;
  {
    std::lock_guard<std::recursive_mutex> hold(m_focusLock);
    if (!FocusDescription(des)) return false;
  }
  return PtInPolygon(point, des.m_arrOutlinePoints.GetData(), des.m_arrOutlinePoints.GetSize());
}

// Even-odd test: a ray from the point towards larger x flips `inside` at each edge it crosses, so
// an odd number of crossings means inside.
bool CGridIndoorLayer::PtInPolygon(const _korva_vi::_VDPoint& point,
                                   const _korva_vi::_VDPoint* vertices, int n) {
  if (vertices == nullptr || n <= 0) return false;
  bool inside = false;
  for (int i = 0; i < n; ++i) {
    const _korva_vi::_VDPoint& a = vertices[i];
    const _korva_vi::_VDPoint& b = vertices[(i + 1) % n];
    // Edges whose ends share the same whole-number y are skipped, which also keeps the divisor
    // below from being zero.
    if (static_cast<long long>(a.y) == static_cast<long long>(b.y)) continue;
    const double low = std::min(a.y, b.y);
    const double high = std::max(a.y, b.y);
    // The lower end belongs to the edge and the upper end does not, so a ray through a vertex
    // shared by two rising edges counts it once.
    if (point.y < low || point.y >= high) continue;
    // For an edge from (0, 0) to (10, 10) and a point at y = 4, the crossing is at x = 4; a point
    // at x = 2 lies left of it and flips the answer.
    const double x = a.x + (point.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (point.x < x) inside = !inside;
  }
  return inside;
}

// --- Drawing ---

void CGridIndoorLayer::DrawGridBackGround(const CMapStatus& status) {
  gl::CQGLProgram* program = m_gl->m_pGLProgramCache->GetGLProgram(0);
  if (program == nullptr) return;
  const auto w = static_cast<float>(status.window.Width());
  const auto h = static_cast<float>(status.window.Height());
  // Reaches a full window width and height from the origin in each direction, twice the window's
  // size overall.
  const GLfloat quad[] = {-w, -h, 0, -w, h, 0, w, h, 0, w, -h, 0};
  gl::GLSetDepthTest(false);
  gl::GLSetBlend(true);
  gl::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  program->Use();
  program->UpdateMVPUniform();
  program->UpdateColorUniform(179.0f / 255.0f, 179.0f / 255.0f, 179.0f / 255.0f, 76.0f / 255.0f);
  // With no buffer bound, the attribute pointer below is taken as an address in client memory.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, quad);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableVertexAttribArray(0);
  gl::GLSetBlend(false);
}

void CGridIndoorLayer::DrawGridSurface(const GridDrawLayerMan& tile, const GridDrawObj& obj,
                                       const CMapStatus& status) {
  gl::CQGLProgram* program = m_gl->m_pGLProgramCache->GetGLProgram(0);
  if (program == nullptr) return;
  gl::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  PushTileFrame(stack, tile.id, status, 1.0f);
  gl::GLSetBlend(true);
  gl::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  program->Use();
  program->UpdateMVPUniform();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, obj.surfaceVerticesF.GetData());
  for (int i = 0; i < obj.surfacePasses.GetSize(); ++i) {
    const tagDrawKey& pass = obj.surfacePasses[i];
    program->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
    glDrawElements(GL_TRIANGLES, pass.count, GL_UNSIGNED_SHORT,
                   obj.surfaceIndices.GetData() + pass.first);
  }
  glDisableVertexAttribArray(0);
  gl::GLSetBlend(false);
  stack.qglPopMatrix();
}

void CGridIndoorLayer::DrawGridSurfaceBorder(const GridDrawLayerMan& tile, const GridDrawObj& obj,
                                             const CMapStatus& status) {
  long long vertices = 0;
  for (int i = 0; i < obj.borderPasses.GetSize(); ++i) vertices += obj.borderPasses[i].count;
  // A tile with too many border vertices loses its whole border, while its surface is still drawn.
  if (vertices > kMaxOutlineVertices || obj.borderPasses.GetSize() == 0) return;
  gl::CQGLProgram* program = m_gl->m_pGLProgramCache->GetGLProgram(3);
  const unsigned halo =
      m_mapControl != nullptr ? m_mapControl->GetSharedTexture(kOutlineTexture) : 0;
  // Without its texture the band would come out black.
  if (program == nullptr || halo == 0) return;
  const GridLineArrays& lines = obj.LineSet(0);
  gl::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  PushTileFrame(stack, tile.id, status, 1.0f);
  gl::GLSetDepthTest(false);
  gl::GLSetBlend(true);
  gl::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  program->Use();
  program->UpdateMVPUniform();
  gl::GLBindTexture2D(halo);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(2);
  const bool strips = m_gl->IsSupportedVBO() != 0;
  // Sizes are in bytes: a vertex element holds three floats, 12 bytes, while a texCoords element
  // is a single float, two of which serve one vertex.
  BindLayerArray(*this, obj.vboKeyF3, lines.vertices.GetData(), lines.vertices.GetSize() * 12, 0,
                 3);
  BindLayerArray(*this, obj.vboKeyTex, lines.texCoords.GetData(), lines.texCoords.GetSize() * 4, 2,
                 2);
  // The attributes keep the buffer that was bound when they were set, so unbinding does not
  // disturb them.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (int i = 0; i < obj.borderPasses.GetSize(); ++i) {
    const tagDrawKey& pass = obj.borderPasses[i];
    program->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
    if (strips) {
      glDrawArrays(GL_TRIANGLE_STRIP, pass.first, pass.count);
    } else {
      glDrawElements(GL_TRIANGLES, pass.count, GL_UNSIGNED_SHORT,
                     lines.indices.GetData() + pass.first);
    }
  }
  glDisableVertexAttribArray(2);
  glDisableVertexAttribArray(0);
  gl::GLSetBlend(false);
  stack.qglPopMatrix();
}

void CGridIndoorLayer::DrawGridHouseDeep(GridDrawLayerMan& tile, const GridDrawObj& obj,
                                         const CMapStatus& status) {
  // A flat map shows no room height, so the depth pass is left out.
  if (std::fabs(status.overlook) < kFlat) return;
  gl::CQGLProgram* program = m_gl->m_pGLProgramCache->GetGLProgram(0);
  if (program == nullptr) return;
  if (tile.rise < 1.0f) {
    const std::uint32_t now = _korva_vi::VSysTick();
    // A rise of exactly 0 marks a fresh start. Unsigned subtraction keeps the elapsed time right
    // even when the tick counter wraps.
    if (tile.rise == 0.0f) tile.riseStart = now - kRiseHeadStart;
    const std::uint32_t elapsed = now - tile.riseStart;
    tile.rise = elapsed > kRiseTime ? 1.0f : static_cast<float>(elapsed) / kRiseTime;
  }
  // House passes lie in three equal groups: walls, roofs, outlines. Six passes give walls 0-1,
  // roofs 2-3 and outlines 4-5.
  const int third = obj.housePasses.GetSize() / 3;
  gl::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  PushTileFrame(stack, tile.id, status, tile.rise < 1.0f ? tile.rise : 1.0f);
  program->Use();
  program->UpdateMVPUniform();
  program->UpdateColorUniform(1, 1, 1, 1);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_FRONT);
  gl::GLSetDepthTest(true);
  // Colour is masked out, leaving depth and alpha. DrawGridHouse then blends only the nearest
  // faces, so hidden walls do not show through translucent ones.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pushes filled faces slightly back so that outlines at the same depth stay visible.
  glPolygonOffset(1.0f, 0.5f);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  if (obj.housePasses.GetSize() >= 3) {
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, obj.wallVerticesF.GetData());
    DrawRuns(obj.housePasses, 0, third, GL_TRIANGLES, nullptr, nullptr, false);
  }
  glDisable(GL_CULL_FACE);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, obj.roofVerticesF.GetData());
  DrawRuns(obj.housePasses, third, 2 * third, GL_TRIANGLES, &obj.roofIndicesF, nullptr, false);
  glDisable(GL_POLYGON_OFFSET_FILL);
  DrawRuns(obj.housePasses, 2 * third, obj.housePasses.GetSize(), GL_LINES, &obj.roofIndicesF,
           nullptr, false);
  glDisableVertexAttribArray(0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl::GLSetDepthTest(false);
  stack.qglPopMatrix();
}

void CGridIndoorLayer::DrawGridHouse(GridDrawLayerMan& tile, const GridDrawObj& obj,
                                     const CMapStatus& status) {
  gl::CQGLProgram* plain = m_gl->m_pGLProgramCache->GetGLProgram(0);
  gl::CQGLProgram* lit = m_gl->m_pGLProgramCache->GetGLProgram(1);
  if (plain == nullptr || lit == nullptr) return;
  if (std::fabs(status.overlook) < kFlat) tile.rise = 0.0f;
  const int third = obj.housePasses.GetSize() / 3;
  // DrawHouse stops below level 18, so walls are culled only at level 18 itself; closer in, both
  // sides are drawn.
  const bool cull = RoundLevel(status.level) <= kFirstRoomLevel;
  gl::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  // Uses the rise DrawGridHouseDeep has just set, so both passes produce the same depths.
  PushTileFrame(stack, tile.id, status, tile.rise);
  if (cull) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
  }
  // The depth pass has already written these same faces, so equal depth must pass or nothing would
  // be drawn.
  gl::GLDepthFunc(GL_LEQUAL);
  gl::GLSetDepthTest(true);
  gl::GLSetBlend(true);
  gl::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.0f, 0.5f);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(0);
  if (obj.housePasses.GetSize() >= 3) {
    lit->Use();
    lit->UpdateMVPUniform();
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, obj.wallVerticesF.GetData());
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, obj.wallColors.GetData());
    DrawRuns(obj.housePasses, 0, third, GL_TRIANGLES, nullptr, nullptr, false);
    glDisableVertexAttribArray(1);
  }
  plain->Use();
  plain->UpdateMVPUniform();
  if (cull) glDisable(GL_CULL_FACE);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, obj.roofVerticesF.GetData());
  DrawRuns(obj.housePasses, third, 2 * third, GL_TRIANGLES, &obj.roofIndicesF, plain, false);
  glDisable(GL_POLYGON_OFFSET_FILL);
  DrawRuns(obj.housePasses, 2 * third, obj.housePasses.GetSize(), GL_LINES, &obj.roofIndicesF,
           plain, true);
  glDisableVertexAttribArray(0);
  gl::GLSetBlend(false);
  gl::GLSetDepthTest(false);
  stack.qglPopMatrix();
  // Only a tilted frame moves the rise on: a flat map keeps it at 0, so the
  // next tilt starts the animation afresh instead of finding it part-way
  // with a start time from long ago (which would finish it at once).
  if (std::fabs(status.overlook) >= kFlat) tile.rise = std::min(1.0f, tile.rise + kRiseStep);
}

void CGridIndoorLayer::DrawHouse(const CGridIndoorData& set, const CMapStatus& status) {
  const int level = RoundLevel(status.level);
  if (level < kFirstRoomLevel) return;
  const auto rooms = [&](int index, auto draw) {
    for (GridDrawLayerMan* tile : set.Tiles()) {
      if (tile->IsEmpty() != 0 || static_cast<int>(tile->id.requestLevel) > level) continue;
      if (const GridDrawObj* obj = ObjectAt(*tile, index, kRoomType)) draw(*tile, *obj);
    }
  };
  // For each layer, the depth of all tiles is laid down before any colour, so rooms also hide
  // those of neighbouring tiles.
  for (int index = 0; index < set.m_layerDepth; ++index) {
    rooms(index, [&](GridDrawLayerMan& tile, const GridDrawObj& obj) {
      DrawGridHouseDeep(tile, obj, status);
    });
    rooms(index, [&](GridDrawLayerMan& tile, const GridDrawObj& obj) {
      DrawGridHouse(tile, obj, status);
    });
  }
}

void CGridIndoorLayer::Draw(const CMapStatus& status, DRAW_TYPE) {
  const CGridIndoorData* shown = DrawnSet(status);
  if (shown == nullptr) return;
  const int level = RoundLevel(status.level);
  if (level <= kTopHiddenLevel) {
    m_loadState = 0;
    return;
  }
  if (m_gl == nullptr || m_gl->m_pMatrixStack == nullptr || m_gl->m_pGLProgramCache == nullptr) {
    return;
  }
  // Drawn before the rotations below, so the veil stays square to the screen when the map tilts or
  // turns.
  if (m_indoorMode.load() == 1 && level >= kFocusLevel) DrawGridBackGround(status);
  gl::CMatrixStack& stack = *m_gl->m_pMatrixStack;
  // The later call acts on the points first: the map turns about its vertical axis, then tilts.
  stack.qglRotatef(status.overlook, 1, 0, 0);
  stack.qglRotatef(status.rotation, 0, 0, 1);

  int surfaceIndex = -1;
  for (int index = 0; index < shown->m_layerDepth; ++index) {
    for (const GridDrawLayerMan* tile : shown->Tiles()) {
      if (tile->IsEmpty() != 0) continue;
      const GridDrawObj* obj = ObjectAt(*tile, index, kSurfaceType);
      if (obj == nullptr) continue;
      const int vertices = obj->surfaceVerticesF.GetSize();
      if (vertices < 1 || vertices > kMaxSurfaceVertices) continue;
      DrawGridSurface(*tile, *obj, status);
      // Ends up as the highest index at which a surface was drawn; only that layer gets borders.
      surfaceIndex = index;
    }
  }
  // Borders wait until all surfaces are down, so a neighbouring tile's surface cannot cover them.
  if (surfaceIndex >= 0) {
    for (const GridDrawLayerMan* tile : shown->Tiles()) {
      if (tile->IsEmpty() != 0) continue;
      if (const GridDrawObj* obj = ObjectAt(*tile, surfaceIndex, kSurfaceType)) {
        DrawGridSurfaceBorder(*tile, *obj, status);
      }
    }
  }
  // glClear obeys the depth mask, so depth writes must be on for the clear to take effect.
  gl::GLDepthMask(true);
  glClear(GL_DEPTH_BUFFER_BIT);
  DrawHouse(*shown, status);
}

}  // namespace _korva_framework
