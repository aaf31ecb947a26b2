/*
 * Turns a view and a level into sorted tile keys, and tile keys into entity sets of backgrounds,
 * roads or labels. GetIDSet remembers its last level, bound and keys, to repeat an answer and to
 * tell which way the view moved. The content queries share one working set: each applies a pending
 * cache release, empties the previous answer through BeginContent, fills m_set from dataset tiles
 * and hands out its address. Callers only borrow that set.
 */
#include "engine/data/vector/CQVDEDataMap.h"

#include <algorithm>
#include <cmath>

#include "engine/base/CVBundle.h"
#include "engine/data/vector/CQVMDID.h"
#include "engine/model/CQVDBGeoBArcLable.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBGeoObjSet.h"
#include "engine/model/CQVMTQSorter.h"

namespace _korva_vi {

namespace {

constexpr int kPointLabels = 3;
constexpr int kRoadLabels = 5;
constexpr int kRoadLabels3D = 13;
constexpr int kRoadsHead = 9;

// Adding half the extent to the low edge avoids forming the sum of two large coordinates, which
// could overflow.
_VPoint Centre(const CVRect& r) {
  return {r.left + (r.right - r.left) / 2, r.bottom + (r.top - r.bottom) / 2};
}

}  // namespace

CQVDEDataMap* CQVDEDataMap::Create() { return new CQVDEDataMap(); }

CQVDEDataMap::~CQVDEDataMap() { DataRelease(); }

int CQVDEDataMap::Init(const CVString& cfgRoot, const CVString& offlineRoot,
                       const CVString& tmpRoot, const CVString& tmpPastRoot, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, int a, int b, int c, int d, int e) {
  if (cfgRoot.IsEmpty() || offlineRoot.IsEmpty() || tmpRoot.IsEmpty() || a < 0 || b < 0 ||
      buffer == nullptr || cfg == nullptr) {
    return 0;
  }
  // A repeated Init starts from a released engine, so m_bInitOK stays 0 if the dataset then fails
  // to start.
  DataRelease();
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  if (m_dataset.Init(cfgRoot, offlineRoot, tmpRoot, tmpRoot, tmpPastRoot, cfg, buffer, a, b, c, d,
                     e) != 1) {
    return 0;
  }
  m_bInitOK = 1;
  return 1;
}

// Init and the destructor run this too, so it must work on an engine that was never initialised.
int CQVDEDataMap::DataRelease() {
  m_pDataCfg = nullptr;
  m_lastLevel = 0;
  m_lastRect = CVRect();
  m_lastIds.RemoveAll();
  BeginContent();
  m_pBuffer = nullptr;
  m_dataset.Release();
  m_dataset.ReleaseMemoryCache();
  m_releasePending = false;
  m_bInitOK = 0;
  return 1;
}

void CQVDEDataMap::ReleaseCacheData() { m_releasePending = true; }

void CQVDEDataMap::ApplyPendingRelease() {
  // The exchange reads and clears the mark in one step, so a mark set by another thread after it
  // is kept for the next query.
  if (m_releasePending.exchange(false)) m_dataset.ReleaseMemoryCache();
}

int CQVDEDataMap::OpenCache() { return m_dataset.OpenCache(); }
int CQVDEDataMap::CloseCache() { return m_dataset.CloseCache(); }

int CQVDEDataMap::OnCommand(EQVDBAction action, void* in, void** out) {
  return m_dataset.OnCommand(static_cast<int>(action), in, out);
}

int CQVDEDataMap::GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                           int request, CVBundle* bundle) {
  if (view == nullptr || ids.GetSize() != 0) return 0;
  const CVRect rect = view->GetBoundRect();
  if (rect.IsRectEmpty()) return 0;
  ApplyPendingRelease();

  if (level == m_lastLevel && rect == m_lastRect) {
    if (m_lastIds.GetSize() == 0) return 0;
    ids.Copy(m_lastIds);
  } else {
    const int expand = bundle != nullptr ? bundle->GetInt(CVString("param_Expand")) : 0;
    int west = expand, north = expand, east = expand, south = expand;
    // The sort point starts at the centre of the last view: (0, 0) before any.
    _VPoint p = Centre(m_lastRect);
    // Movement counts only within one level, as a share of the last view's size. With no expansion
    // given, a last view from x 0 to 1000 and a new one from 200 to 1200 give fx = 0.2, so p.x
    // moves from 500 to the edge at 1000 and east becomes 1.
    if (level == m_lastLevel) {
      const _VPoint now = Centre(rect), before = Centre(m_lastRect);
      const double w = m_lastRect.right - m_lastRect.left;
      const double h = m_lastRect.top - m_lastRect.bottom;
      const double fx = w != 0 ? (now.x - before.x) / w : 0;
      const double fy = h != 0 ? (now.y - before.y) / h : 0;
      const int halfW = static_cast<int>(w) / 2, halfH = static_cast<int>(h) / 2;
      if (fx > 0.1) {
        p.x += halfW;
        if (expand == 0) east = 1;
      } else if (fx < -0.1) {
        p.x -= halfW;
        if (expand == 0) west = 1;
      }
      if (fy > 0.1) {
        p.y += halfH;
        if (expand == 0) north = 1;
      } else if (fy < -0.1) {
        p.y -= halfH;
        if (expand == 0) south = 1;
      }
    }
    // Stored before the query, so a view that yields no keys is remembered as empty and not
    // queried again while unchanged.
    m_lastLevel = level;
    m_lastRect = rect;
    m_lastIds.RemoveAll();
    std::uint32_t sides = 0;
    // Each side takes one byte, so values are clamped first: 300 becomes 255 and -5 becomes 0,
    // where a bare cast would give 44 and 251.
    PackSide(sides, static_cast<std::uint8_t>(std::clamp(west, 0, 255)),
             static_cast<std::uint8_t>(std::clamp(north, 0, 255)),
             static_cast<std::uint8_t>(std::clamp(east, 0, 255)),
             static_cast<std::uint8_t>(std::clamp(south, 0, 255)));
    if (CQVMDID_Query(level, &rect, ids, 0, 0, sides, nullptr) == 0 || ids.GetSize() == 0) {
      ids.RemoveAll();
      return 0;
    }
    CQVMTQSorter::QSort(ids.GetData(), ids.GetSize(), sizeof(CQVDBID), &p,
                        &CQVMTCallBack_Compare_ID);
    // Cutting after the sort drops the keys last in the order, and the remembered list is the cut
    // one, so it too fits missing[].
    if (ids.GetSize() > kMaxKeys) ids.SetSize(kMaxKeys, -1);
    m_lastIds.Copy(ids);
  }

  if (request == 0) return 1;
  CQVDBID* missing[kMaxKeys];
  int n = 0;
  for (int i = ids.GetSize() - 1; i >= 0 && n < kMaxKeys; --i) {
    if (m_dataset.IsExisted(ids[i], 1, 0) == 0) missing[n++] = &ids[i];
  }
  if (n > 0) m_dataset.Request(missing, n, 1);
  return 1;
}

int CQVDEDataMap::IsExisted(const CVArray<CQVDBID>& ids) {
  ApplyPendingRelease();
  for (int i = ids.GetSize() - 1; i >= 0; --i) {
    CQVDBID key = ids.GetAt(i);
    if (m_dataset.IsExisted(key, 1, 0) == 0) return 0;
  }
  return 1;
}

int CQVDEDataMap::GetIDThumb(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                             int /*flag*/) {
  if (view == nullptr || view->GetBoundRect().IsRectEmpty() || ids.GetSize() != 0) return 0;
  // The view's own keys are worked out with request 0, so nothing is fetched. This view also
  // becomes the one GetIDSet compares the next view with.
  CVArray<CQVDBID> local;
  if (GetIDSet(level, view, local, 0, nullptr) == 0) return 0;
  return GetIDTab(level, view, local, ids, nullptr);
}

int CQVDEDataMap::GetIDTab(std::uint16_t level, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
                           CVArray<CQVDBID>& tab, CVBundle* /*bundle*/) {
  if (view == nullptr || view->GetBoundRect().IsRectEmpty()) return 0;
  ApplyPendingRelease();
  // This ends the previous answer as well: an entity set handed out earlier is emptied, even if 0
  // is returned below.
  BeginContent();
  tab.SetSize(0, 20);
  if (ids.GetSize() == 0) return 0;
  CVRect all = ids.GetAt(0).bound;
  for (int i = 1; i < ids.GetSize(); ++i) {
    const CVRect& b = ids.GetAt(i).bound;
    all.left = std::min(all.left, b.left);
    all.right = std::max(all.right, b.right);
    all.bottom = std::min(all.bottom, b.bottom);
    all.top = std::max(all.top, b.top);
  }
  if (CQVMDID_Query(level, &all, tab, 1, 1, 0, nullptr) == 0) {
    tab.RemoveAll();
    return 0;
  }
  // Going backwards keeps the remaining indexes valid during removal. The list may end up empty
  // and the answer is still 1.
  for (int i = tab.GetSize() - 1; i >= 0; --i) {
    if (m_dataset.IsExisted(tab[i], 1, 0) == 0) tab.RemoveAt(i, 1);
  }
  // Cut only after the filter, so missing tiles do not use up the 20 places.
  if (tab.GetSize() > kMaxSubstitutes) tab.SetSize(kMaxSubstitutes, -1);
  return 1;
}

void CQVDEDataMap::BeginContent() {
  m_set.Release();
  m_entity1.Release();
  m_entity1.SetID(CQVDBID());
  m_entity2.Release();
  m_entity2.SetID(CQVDBID());
  m_merger.Release();
  m_mergerUsed = false;
  // Cleared last, because the set, the entities and the merger above may still refer to objects of
  // these tiles.
  m_held.clear();
}

int CQVDEDataMap::GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  return CopyLayers(keys, count, set, Part::backs);
}

int CQVDEDataMap::GetRoads(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  return CopyLayers(keys, count, set, Part::roads);
}

int CQVDEDataMap::CopyLayers(CQVDBID* keys, int count, CQVDBEntiySet*& set, Part part) {
  if (keys == nullptr || count < 1) return 0;
  ApplyPendingRelease();
  BeginContent();
  for (int i = 0; i < count; ++i) {
    // Taken from the key before the tile is looked up, so the set's bound also covers tiles that
    // are not at hand.
    m_set.SetLevel(keys[i].requestLevel);
    m_set.MixBound(keys[i].bound);
    std::shared_ptr<CQVDBEntiy> tile = m_dataset.Query(keys[i], 1, 0);
    if (!tile) continue;
    // A tile without layers still yields an entity if presence is non-zero, or for roads if
    // presence2 is. With presence 0 and presence2 1, GetBacks skips it while GetRoads returns an
    // entity holding just the head layer.
    if (tile->GetSize() == 0 && tile->presence == 0 &&
        (part == Part::backs || tile->presence2 == 0)) {
      continue;
    }
    // One entity per key, owned by the set until the next query.
    auto entity = std::make_unique<CQVDBEntiy>();
    entity->presence = tile->presence;
    entity->SetID(keys[i]);
    CVArray<CQVDBGeoLayer*> layers;
    if (part == Part::backs) {
      tile->GetBacks(layers);
    } else {
      CQVDBGeoLayer head;
      head.type = kRoadsHead;
      entity->Add(head);
      tile->GetRoads(layers);
    }
    for (int l = 0; l < layers.GetSize(); ++l) entity->Add(*layers[l]);
    entity->Rare(m_pBuffer);
    m_set.Add(std::move(entity));
  }
  if (m_set.GetData().GetSize() == 0) return 0;
  set = &m_set;
  return 1;
}

void CQVDEDataMap::CollectLabels(CQVDBID* keys, int count, bool points, bool roads) {
  for (int i = 0; i < count; ++i) {
    m_set.SetLevel(keys[i].requestLevel);
    m_set.MixBound(keys[i].bound);
    // Labels are shown only for tiles already loaded.
    std::shared_ptr<CQVDBEntiy> tile = m_dataset.Query(keys[i], 1, 1);
    if (!tile) continue;
    // The cache may evict the tile while the answer still borrows its label objects; this
    // reference keeps them alive.
    m_held.push_back(tile);
    for (int l = 0; l < tile->GetSize(); ++l) {
      CQVDBGeoLayer* layer = tile->layers[l];
      if (points && layer->type == kPointLabels) {
        // The point labels of all tiles go into one layer, created by the first tile that has
        // some, whose key the entity takes.
        if (m_entity1.GetSize() == 0) {
          m_entity1.SetID(keys[i]);
          CQVDBGeoLayer labels;
          labels.type = kPointLabels;
          m_entity1.Add(labels);
        }
        CQVDBGeoLayer* into = m_entity1.layers[0];
        for (int s = layer->GetSize() - 1; s >= 0; --s) into->AML(*layer->sets[s]);
      } else if (roads && layer->type == kRoadLabels && m_pBuffer != nullptr) {
        m_merger.AddBArcLable(&keys[i], layer, *m_pBuffer);
        m_mergerUsed = true;
      } else if (roads && layer->type == kRoadLabels3D && m_pBuffer != nullptr) {
        m_merger.AddBArc3DLable(&keys[i], layer, *m_pBuffer);
        m_mergerUsed = true;
      }
    }
  }
}

bool CQVDEDataMap::MergeRoadLabels(CQVDBID* keys, int count, bool merge) {
  if (!m_mergerUsed || m_merger.recordCount == 0 || m_pBuffer == nullptr) return false;
  m_entity2.SetID(keys[count - 1]);
  // With merging on, the sets of the first layer are folded into set 0, from the end so that lower
  // indexes stay valid: of four sets, 3, 2 and 1 go in turn. Otherwise the sets stay separate and
  // unsorted here.
  if (m_merger.GetMArcLable(&m_entity2, *m_pBuffer) != 0 && merge &&
      ROAD_LAB_POS_OPEN.load() != 0 && m_entity2.GetSize() > 0) {
    CQVDBGeoLayer* first = m_entity2.layers[0];
    for (int s = first->GetSize() - 1; s >= 1; --s) {
      first->AML(*first->sets[s]);
      first->sets.RemoveAt(s, 1);
    }
    m_entity2.Sort();
  }
  m_set.Attach(&m_entity2);
  return true;
}

bool CQVDEDataMap::AttachPointLabels() {
  if (m_entity1.GetSize() == 0) return false;
  m_entity1.Rare(m_pBuffer);
  m_entity1.Sort();
  m_set.Attach(&m_entity1);
  return true;
}

int CQVDEDataMap::GetLable(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count < 1) return 0;
  ApplyPendingRelease();
  BeginContent();
  CollectLabels(keys, count, true, true);
  // Either kind of label is enough for 1; with neither, the caller's set pointer is left as it
  // was.
  const bool roads = MergeRoadLabels(keys, count, true);
  const bool points = AttachPointLabels();
  if (!roads && !points) return 0;
  set = &m_set;
  return 1;
}

int CQVDEDataMap::GetLBPoi(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  ApplyPendingRelease();
  BeginContent();
  // Null or no keys still give 1 with an emptied set, so callers must look at the content, not the
  // answer.
  if (keys != nullptr && count >= 1) {
    CollectLabels(keys, count, true, false);
    AttachPointLabels();
  }
  set = &m_set;
  return 1;
}

int CQVDEDataMap::GetLBArc(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  ApplyPendingRelease();
  BeginContent();
  if (keys != nullptr && count >= 1) {
    CollectLabels(keys, count, false, true);
    // With merge false the road label sets stay as the merger built them, whatever
    // ROAD_LAB_POS_OPEN holds.
    MergeRoadLabels(keys, count, false);
  }
  set = &m_set;
  return 1;
}

}  // namespace _korva_vi
