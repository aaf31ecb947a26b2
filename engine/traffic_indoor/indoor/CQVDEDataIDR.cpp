/*
 * Turns a map view, or one building's id, into the list of indoor tile keys to draw, asks the
 * dataset for the tiles that are missing, and hands out backgrounds and labels for given keys. The
 * view form of GetIDSet finds grid blocks, expands them to building keys, filters, sorts and keeps
 * the list for the next identical view; the building form starts from the description's block
 * units. GetBacks and GetLable both answer with a pointer to the one m_set, so a result holds
 * until the next call of either, or DataRelease. Storage and requests lie with m_dataset.
 */
#include "engine/traffic_indoor/indoor/CQVDEDataIDR.h"

#include "engine/config/CQVDCIDRCfg.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/model/CQVMTClipper.h"
#include "engine/model/CQVMTQSorter.h"
#include "engine/traffic_indoor/indoor/CQVIDRID.h"

namespace _korva_vi {

namespace {

constexpr char kEmptyBuilding[] = "00000000000000000000";

// True for a key that still stands for a block; such keys get no description check and no
// background.
bool NoBuilding(const CVString& id) { return id.IsEmpty() || id.Compare(kEmptyBuilding) == 0; }

// The layout of keys the building form makes from a description's blocks:
// the first row of the indoor grid.
constexpr std::uint8_t kIndexObjectKind = 4;
constexpr std::uint8_t kLowestLevel = 16;
constexpr std::uint8_t kDataLevel = 18;

}  // namespace

IVQVDBaseInterface* CQVDEDataIDR::Create() { return new CQVDEDataIDR(); }

int CQVDEDataIDR::Register() { return IVQVDEBaseFactory::Register(kInterfaceName, &Create); }

// The dataset exists from construction on, so the methods here use it without a null test.
CQVDEDataIDR::CQVDEDataIDR() : m_dataset(std::make_unique<CQVDEIDRDataset>()) {
  m_cached.SetSize(0, 16);
}

CQVDEDataIDR::~CQVDEDataIDR() { DataRelease(); }

int CQVDEDataIDR::Init(const CVString& cfgRoot, const CVString& vmpRoot, const CVString& tmpRoot,
                       const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
                       int packageCacheLimit, int cacheLimit, int memoryEntries, int fileEntries,
                       int byteLimit) {
  // Checked before DataRelease, so a call with bad arguments leaves an earlier, working setup
  // untouched.
  if (!CQVDEIDRDataset::InitArgumentsValid(cfgRoot, vmpRoot, tmpRoot, packageCacheLimit, cacheLimit,
                                           cfg, buffer)) {
    return 0;
  }
  DataRelease();
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  if (m_dataset->Init(cfgRoot, vmpRoot, tmpRoot, tmpRoot, tmpPast, cfg, buffer, packageCacheLimit,
                      cacheLimit, memoryEntries, fileEntries, byteLimit) == 0) {
    return 0;
  }
  // DataRelease cleared the flag, so it stays 0 when the dataset fails to start.
  m_bInitOK = 1;
  return 1;
}

void CQVDEDataIDR::ClearCached() {
  m_cached.RemoveAll();
  m_cached.SetSize(0, 16);
}

int CQVDEDataIDR::DataRelease() {
  m_pDataCfg = nullptr;
  m_level = 0;
  m_bound = CVRect();
  ClearCached();
  // The set was handed raw pointers to entities that m_backs and m_labels own, so it is emptied
  // before they are destroyed.
  m_set.Release();
  m_backs.clear();
  m_pBuffer = nullptr;
  m_dataset->Release();
  // The labels borrow from their sources: labels first.
  m_labels.clear();
  m_labelSources.clear();
  m_bInitOK = 0;
  return 1;
}

// Collects the buildings whose description is missing or outdated and requests them together at
// the end. With dropOutside, keys whose building outline misses the bound are removed from ids. A
// key whose description is not there yet stays in the list.
void CQVDEDataIDR::CheckDescriptions(CVArray<CQVDBID>& ids, const CVRect& bound, bool dropOutside) {
  CVArray<CQVDBID> wanted;
  for (int i = 0; i < ids.GetSize();) {
    const CQVDBID& key = ids[i];
    if (NoBuilding(key.buildingId)) {
      ++i;
      continue;
    }
    // A copy: an outdated description writes its stamp into the key, which
    // the description request is to carry but the tile key is not.
    CQVDBID asked = key;
    if (m_dataset->IsExistDesInfo(&asked) == 0) {
      bool listed = false;
      // Several floors of one building share its id, so three floor keys lead to one description
      // request.
      for (int w = 0; w < wanted.GetSize() && !listed; ++w) {
        listed = wanted[w].buildingId.Compare(asked.buildingId) == 0;
      }
      if (!listed) wanted.Add(asked);
    } else if (dropOutside) {
      const std::shared_ptr<CQVDEBaseIDRDes> des = m_dataset->QueryDes(&key);
      // A description without an outline cannot place its building outside
      // the view, so such a building stays.
      if (des && des->m_arrOutlinePoints.GetSize() > 0 &&
          CQVMTClipper::IsBoundIntersectD(&bound, des->m_arrOutlinePoints.GetData(),
                                          des->m_arrOutlinePoints.GetSize()) == 0) {
        // The next key moves into position i, so i does not advance; key refers into the array and
        // must not be used after this.
        ids.RemoveAt(i);
        continue;
      }
    }
    ++i;
  }
  if (wanted.GetSize() > 0) m_dataset->RequestDesInfo(wanted);
}

// The cut applies to the caller's list as well as the kept copy. Where the list is sorted, that
// must come first, because the cut drops the tail.
void CQVDEDataIDR::Keep(CVArray<CQVDBID>& ids) {
  if (ids.GetSize() > kMaxKeys) ids.SetSize(kMaxKeys);
  m_cached.Copy(ids);
}

// Walks from the end of the list and stops at kMaxKeys missing tiles.
void CQVDEDataIDR::RequestMissing(const CVArray<CQVDBID>& ids) {
  std::vector<CQVDBID> missing;
  for (int i = ids.GetSize() - 1; i >= 0 && missing.size() < kMaxKeys; --i) {
    CQVDBID key = ids[i];
    // An outdated stored tile writes its version into the copy, so that
    // the request sends it.
    if (m_dataset->IsExisted(&key, 0) == 0) missing.push_back(key);
  }
  if (missing.empty()) return;
  std::vector<CQVDBID*> pointers;
  // Pointers are taken once missing has stopped growing, since a push_back that reallocates would
  // leave earlier ones dangling.
  pointers.reserve(missing.size());
  for (CQVDBID& key : missing) pointers.push_back(&key);
  m_dataset->Request(pointers.data(), static_cast<int>(pointers.size()));
}

// Expects an empty ids and answers 1 only with at least one key in it. Keys come from the view's
// bounding rectangle and are then narrowed to the quadrangle itself.
int CQVDEDataIDR::GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                           int request, CVBundle* /*bundle*/) {
  if (view == nullptr || ids.GetSize() != 0) return 0;
  const CVRect bound = view->GetBoundRect();
  if (bound.IsRectEmpty()) return 0;
  if (level == m_level && bound == m_bound && m_dataset->IsNeedUpdate() == 0) {
    // An empty result is remembered too: the same view answers 0 at once until the dataset reports
    // an update.
    if (m_cached.GetSize() == 0) return 0;
    ids.Copy(m_cached);
    // Tiles still missing are asked for again on each repeat of the view, though the list is not
    // rebuilt.
    if (request != 0) RequestMissing(ids);
    return 1;
  }
  m_dataset->ResetUpdateState();
  // Recorded before the steps that can return 0, together with the emptied list, so that a view
  // without indoor data is not searched again.
  m_level = level;
  m_bound = bound;
  ClearCached();

  int indoor = 0;
  if (m_pDataCfg != nullptr) {
    // The list pointer is used only between lock and unlock.
    m_pDataCfg->lockIDRCfg();
    if (CQVDCIDRCfg* list = m_pDataCfg->getIDRCfg()) indoor = list->IsHasIDR(level, &bound);
    m_pDataCfg->unlockIDRCfg();
  }
  // A copy, because IsHasIDRVMP receives it through a non-const pointer, while the description
  // check and the sort centre need the view's own rectangle.
  CVRect asked = bound;
  if (indoor == 0 && m_dataset->IsHasIDRVMP(level, &asked) == 0) return 0;

  CVArray<CQVDBID> keys;
  if (CQVIDRID_Query(level, &asked, keys, 0, 0) == 0) return 0;
  const CVPoint corners[4] = {
      CVPoint(view->ptLB.x, view->ptLB.y), CVPoint(view->ptLT.x, view->ptLT.y),
      CVPoint(view->ptRT.x, view->ptRT.y), CVPoint(view->ptRB.x, view->ptRB.y)};
  // Backwards, so a removal does not shift keys still to be visited. A tilted view fills only part
  // of its bounding rectangle, and blocks outside the quadrangle go here.
  for (int i = keys.GetSize() - 1; i >= 0; --i) {
    if (CQVMTClipper::IsBoundIntersect(&keys[i].bound, corners, 4) == 0) keys.RemoveAt(i);
  }
  if (keys.GetSize() == 0) return 0;

  for (int i = 0; i < keys.GetSize(); ++i) {
    CVArray<CQVDBID> buildings;
    // The call names the key's block (twenty zeros) whatever it answers, so
    // a key it cannot expand stays as the block's key.
    if (m_dataset->GetIDRIDInBlockUnit(&keys[i], buildings) == 1 && buildings.GetSize() > 0) {
      ids.Append(buildings);
    } else {
      ids.Add(keys[i]);
    }
  }
  CheckDescriptions(ids, bound, true);
  if (ids.GetSize() == 0) return 0;

  // Midpoint by half the extent: left 100 and right 301 give 100 + 100 = 200.
  int centre[2] = {((bound.right - bound.left) >> 1) + bound.left,
                   ((bound.top - bound.bottom) >> 1) + bound.bottom};
  CQVMTQSorter::QSort(ids.GetData(), ids.GetSize(), sizeof(CQVDBID), centre,
                      CQVDEIDRCallBack_Compare_ID);
  Keep(ids);
  if (request != 0) RequestMissing(ids);
  return 1;
}

// Without a description this requests it and answers 0, so the caller has to ask again later.
// Unlike the view form it appends to whatever ids already holds and does not sort.
int CQVDEDataIDR::GetIDSet(std::uint16_t level, tagQuadrangle* view, const CVString& buildingId,
                           CVArray<CQVDBID>& ids, int request) {
  if (view == nullptr) return 0;
  CQVDBID building;
  building.Init();
  building.buildingId = buildingId;
  const std::shared_ptr<CQVDEBaseIDRDes> des = m_dataset->QueryDes(&building);
  if (!des) {
    CVArray<CQVDBID> wanted;
    wanted.Add(building);
    m_dataset->RequestDesInfo(wanted);
    return 0;
  }
  m_level = level;
  m_bound = view->GetBoundRect();

  // Block units are fixed once a description is decoded; the shared
  // reference keeps them while the cache may drop the description.
  for (int u = 0; u < des->m_arrBlockUnits.GetSize(); ++u) {
    const IndoorBlockUnit& unit = des->m_arrBlockUnits[u];
    CQVDBID key;
    key.kind = QVDB_KIND_INDOOR;
    key.subKind = kIndexObjectKind;
    key.levelIndex = 0;
    key.baseLevel = kLowestLevel;
    key.dataLevel = kDataLevel;
    // Both level fields hold 8 bits, while m_level keeps the level as passed.
    key.level = static_cast<std::uint8_t>(level);
    key.requestLevel = static_cast<std::uint8_t>(level);
    key.block1 = static_cast<std::uint32_t>(unit.m_nBlock1);
    key.block2 = static_cast<std::uint32_t>(unit.m_nBlock2);
    key.block3 = static_cast<std::uint32_t>(unit.m_nBlock3);
    key.block4 = static_cast<std::uint32_t>(unit.m_nBlock4);
    key.bound = unit.m_rcBound;
    CVArray<CQVDBID> floors;
    if (m_dataset->GetMultiIDRIDInBlockUnit(&key, floors) == 1 && floors.GetSize() > 0) {
      ids.Append(floors);
    } else {
      ids.Add(key);
    }
  }
  // No dropping here: the caller named the building, so its keys stay even when it lies outside
  // the view.
  CheckDescriptions(ids, m_bound, false);
  if (ids.GetSize() == 0) return 0;
  Keep(ids);
  if (request != 0) RequestMissing(ids);
  return 1;
}

// Answers 1 when no key is missing, so an empty list gives 1 too.
int CQVDEDataIDR::IsExisted(const CVArray<CQVDBID>& ids) {
  for (int i = ids.GetSize() - 1; i >= 0; --i) {
    // A copy, since the check may write a stored tile's version into the key it is given.
    CQVDBID key = ids.GetAt(i);
    if (m_dataset->IsExisted(&key, 0) == 0) return 0;
  }
  return 1;
}

// Builds one entity per key that has a tile to show. Answers 0 and leaves the caller's set pointer
// alone when there is none.
int CQVDEDataIDR::GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count < 1) return 0;
  m_set.Release();
  // The previous call's entities go now; the caller has copied them.
  m_backs.clear();
  for (int i = 0; i < count; ++i) {
    const CQVDBID& key = keys[i];
    if (NoBuilding(key.buildingId)) continue;
    // Level and rectangle go in before the tile is looked up, so the set also covers keys whose
    // tile has not arrived.
    m_set.SetLevel(key.requestLevel);
    m_set.MixBound(key.bound);
    const std::shared_ptr<CQVDBEntiy> tile = m_dataset->QueryBacks(&key);
    // A tile with no layers still passes if its presence is set, and then yields an entity
    // carrying just that value.
    if (!tile || (tile->presence == 0 && tile->GetSize() == 0)) continue;
    auto back = std::make_unique<CQVDBEntiy>();
    back->presence = tile->presence;
    back->SetID(key);
    CVArray<CQVDBGeoLayer*> layers;
    layers.SetSize(0, 16);
    tile->GetBacks(layers);
    for (int l = 0; l < layers.GetSize(); ++l) back->Add(*layers[l]);
    back->Rare(m_pBuffer);
    m_set.Attach(back.get());
    // Moving the unique_ptr leaves the entity at its address, so the pointer attached above stays
    // good.
    m_backs.push_back(std::move(back));
  }
  if (m_set.entities.GetSize() == 0) return 0;
  set = &m_set;
  return 1;
}

// Makes one entity per key, with or without labels, and answers 1 for valid arguments even if no
// label was found, unlike GetBacks.
int CQVDEDataIDR::GetLable(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count < 1) return 0;
  m_set.Release();
  // The set is shared, so the backgrounds of an earlier GetBacks end here as well.
  m_backs.clear();
  m_labels.clear();
  m_labelSources.clear();
  for (int i = 0; i < count; ++i) {
    const CQVDBID& key = keys[i];
    auto label = std::make_unique<CQVDBEntiy>();
    m_set.SetLevel(key.requestLevel);
    m_set.MixBound(key.bound);
    std::shared_ptr<CQVDBEntiy> tile = m_dataset->QueryLBPoi(&key);
    CQVDBGeoLayer* points = nullptr;
    if (tile && tile->GetLabel(QVDB_LAYER_POINT_LABLES, points) != 0 && points != nullptr &&
        label->SetID(key) != 0) {
      CQVDBGeoLayer empty;
      empty.type = QVDB_LAYER_POINT_LABLES;
      label->Add(empty);
      // The layer is fetched back from the entity because the merge must fill the one stored
      // there, not the local it was added from.
      CQVDBGeoLayer* merged = label->layers[label->layers.GetSize() - 1];
      for (int s = points->sets.GetSize() - 1; s >= 0; --s) merged->AML(*points->sets[s]);
      // Keeps the tile alive as long as the labels that borrow from it, even if the dataset lets
      // go of it.
      m_labelSources.push_back(std::move(tile));
    }
    m_labels.push_back(std::move(label));
  }
  // Entities without labels kept an empty key rectangle, which the set
  // refuses.
  for (const auto& label : m_labels) m_set.Attach(label.get());
  set = &m_set;
  return 1;
}

int CQVDEDataIDR::OnCommand(EQVDBAction action, void* in, void** out) {
  return m_dataset->OnCommand(static_cast<int>(action), in, out);
}

int CQVDEDataIDR::OpenCache() { return m_dataset->OpenCache(); }

int CQVDEDataIDR::CloseCache() { return m_dataset->CloseCache(); }

}  // namespace _korva_vi
