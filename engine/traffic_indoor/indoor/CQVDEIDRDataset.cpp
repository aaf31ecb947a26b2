/*
 * Looks up tiles, block building lists and descriptions in a memory cache first, then in the
 * offline packages, then in the online store, and pushes what it finds back into the cache.
 * QueryLBPoi instead asks the packages before the cache. A floor choice takes a detour:
 * SwitchBaseIDRFloor only notes it in m_selection and posts a message, and the next QueryDes of
 * that building moves it into the description. IsNeedUpdate gathers the dataset's own flag and
 * those of both stores, and ResetUpdateState clears the same three.
 */
#include "engine/traffic_indoor/indoor/CQVDEIDRDataset.h"

#include "engine/config/CQVDEDataCfg.h"
#include "engine/system/CVMsg.h"

namespace _korva_vi {

namespace {

constexpr char kEmptyBuilding[] = "00000000000000000000";
constexpr unsigned kMessage = 65289;
constexpr unsigned kIndoorData = 51;

// Twenty zeros stand for "no building" as well, because BlockBuildings puts them into keys that
// mean a whole block.
bool NoBuilding(const CVString& id) { return id.IsEmpty() || id.Compare(kEmptyBuilding) == 0; }

// A default key that names only `building`.
CQVDBID BuildingKey(const CVString& building) {
  // The cache compares whole keys, so the other fields keep their defaults; requests for one
  // building from different tiles or floors then meet in one entry.
  CQVDBID key;
  key.Init();
  key.buildingId = building;
  return key;
}

CQVDBID IndexKey(const CQVDBID& key) {
  // Works on a copy, so the caller's key stays as it was, and fixes subKind so that keys differing
  // only there share one cache entry.
  CQVDBID copy = key;
  copy.subKind = 4;
  return copy;
}

}  // namespace

CQVDEIDRDataset::CQVDEIDRDataset() {
  m_selectionLock.Create(nullptr, 1);
  m_desLock.Create(nullptr, 1);
}

CQVDEIDRDataset::~CQVDEIDRDataset() { Release(); }

int CQVDEIDRDataset::Init(const CVString& cfgRoot, const CVString& vmpRoot, const CVString& tmpRoot,
                          const CVString& tmpRoot2, const CVString& tmpPast, CQVDEDataCfg* cfg,
                          CQVDBBuffer* buffer, int packageCacheLimit, int cacheLimit,
                          int memoryEntries, int fileEntries, int byteLimit) {
  if (!InitArgumentsValid(cfgRoot, vmpRoot, tmpRoot, packageCacheLimit, cacheLimit, cfg, buffer)) {
    return 0;
  }
  // Has to come before the assignment below, since Release sets m_pDataCfg to null.
  Release();
  m_pDataCfg = cfg;
  // The chain stops at the first failure. A cacheLimit of 0 is accepted: the caches then refuse
  // each push, and lookups go on to the packages and stores.
  const bool ok = m_tileCache.Init(cacheLimit) == 1 && m_blockCache.Init(cacheLimit) == 1 &&
                  m_desCache.Init(cacheLimit) == 1 &&
                  m_packages.Init(vmpRoot, tmpPast, cfg, buffer, packageCacheLimit) == 1 &&
                  m_tileStore.Init(tmpRoot, tmpRoot2, cfg, buffer, &m_tileCache, memoryEntries,
                                   fileEntries, byteLimit) == 1 &&
                  m_desStore.Init(tmpRoot, tmpRoot2, cfg, buffer, &m_desCache, memoryEntries,
                                  fileEntries, byteLimit) == 1;
  if (!ok) {
    Release();
    return 0;
  }
  return 1;
}

bool CQVDEIDRDataset::InitArgumentsValid(const CVString& cfgRoot, const CVString& vmpRoot,
                                         const CVString& tmpRoot, int packageCacheLimit,
                                         int cacheLimit, const CQVDEDataCfg* cfg,
                                         const CQVDBBuffer* buffer) {
  return !cfgRoot.IsEmpty() && !vmpRoot.IsEmpty() && !tmpRoot.IsEmpty() && packageCacheLimit >= 0 &&
         cacheLimit >= 0 && buffer != nullptr && cfg != nullptr;
}

void CQVDEIDRDataset::Release() {
  m_tileStore.Release();
  m_desStore.Release();
  m_packages.Release();
  m_tileCache.Release();
  m_blockCache.Release();
  {
    CVMutexGuard lock(m_desLock);
    m_desCache.Release();
  }
  {
    CVMutexGuard lock(m_selectionLock);
    m_selection.RemoveAll();
  }
  m_bUpdate = 0;
  m_pDataCfg = nullptr;
}

int CQVDEIDRDataset::OnCommand(int action, void* in, void** out) {
  switch (action) {
    case 642: {
      const auto* des = static_cast<const CQVDEBaseIDRDes*>(in);
      if (des == nullptr || NoBuilding(des->m_strBuildingId) || SwitchBaseIDRFloor(des) == 0) {
        return -1;
      }
      m_bUpdate = 1;
      return 0;
    }
    case 643: {
      auto* des = static_cast<CQVDEBaseIDRDes*>(in);
      if (des == nullptr) return -1;
      // The lookup fills a copy, so a failure leaves the caller's object alone, and the assignment
      // back runs after the description lock is released.
      CQVDEBaseIDRDes copy(*des);
      if (GetBaseFocusIDRInfo(copy) == 0) return -1;
      *des = copy;
      return 0;
    }
    case 644:
    case 660:
    case 662: return m_desStore.OnCommand(action, in, out);
    case 650:
    case 651:
    case 652: return m_tileStore.OnCommand(action, in, out);
    case 661: {
      const int result = m_desStore.OnCommand(action, in, out);
      m_tileCache.Release();
      return result;
    }
    case 663: m_bUpdate = 1; return 0;
    default: return 0;
  }
}

std::shared_ptr<CQVDBEntiy> CQVDEIDRDataset::Query(const CQVDBID* key) {
  if (key == nullptr) return nullptr;
  const CQVDBID id = IndexKey(*key);
  if (auto cached = m_tileCache.Query(id)) return std::static_pointer_cast<CQVDBEntiy>(cached);
  if (std::shared_ptr<CQVDBEntiy> tile = m_packages.Query(id)) {
    m_tileCache.Push(id, tile);
    return tile;
  }
  // Reached only when neither memory nor packages had the tile. A miss is not remembered, so the
  // next call for the same key asks all three again.
  std::shared_ptr<CQVDBEntiy> tile = m_tileStore.Query(id);
  if (tile) {
    m_tileCache.Push(id, tile);
    vi_map::CVMsg::PostMessage(kMessage, kIndoorData, 0, nullptr);
  }
  return tile;
}

std::shared_ptr<CQVDBEntiy> CQVDEIDRDataset::QueryLBPoi(const CQVDBID* key) {
  if (key == nullptr) return nullptr;
  const CQVDBID id = IndexKey(*key);
  if (std::shared_ptr<CQVDBEntiy> tile = m_packages.Query(id)) return tile;
  return std::static_pointer_cast<CQVDBEntiy>(m_tileCache.Query(id));
}

void CQVDEIDRDataset::ApplySelection(CQVDEBaseIDRDes& des) {
  if (des.m_strBuildingId.IsEmpty()) return;
  CVString floor;
  if (m_selection.Lookup(des.m_strBuildingId, floor) == 0) return;
  if (!floor.IsEmpty()) des.m_strCurrentFloor = floor;
  // A choice is used once: from here on the description itself carries the floor. An empty floor
  // changes nothing in the description, but its entry goes too.
  m_selection.RemoveKey(des.m_strBuildingId);
}

std::shared_ptr<CQVDEBaseIDRDes> CQVDEIDRDataset::QueryDes(const CQVDBID* key) {
  if (key == nullptr) return nullptr;
  const CQVDBID id = BuildingKey(key->buildingId);
  {
    // SwitchBaseIDRFloor and GetBaseFocusIDRInfo call QueryDes while they hold m_desLock, so this
    // code relies on the holder being able to take that lock again.
    CVMutexGuard lock(m_desLock);
    if (auto cached = std::static_pointer_cast<CQVDEBaseIDRDes>(m_desCache.Query(id))) {
      CVMutexGuard selection(m_selectionLock);
      ApplySelection(*cached);
      return cached;
    }
  }
  // Loading happens outside the lock taken in this method; it is taken again below to apply the
  // floor and push.
  std::shared_ptr<CQVDEBaseIDRDes> des = m_packages.QueryDes(id);
  if (!des) des = m_desStore.Query(id);
  if (!des) return nullptr;
  CVMutexGuard lock(m_desLock);
  {
    // Applied before the push, so the cache never hands out this description without the pending
    // floor.
    CVMutexGuard selection(m_selectionLock);
    ApplySelection(*des);
  }
  m_desCache.Push(id, des);
  return des;
}

int CQVDEIDRDataset::IsExisted(CQVDBID* key, int /*unused*/) {
  if (key == nullptr) return 0;
  if (m_packages.IsExisted(key->level, &key->bound, nullptr) != 0) return 1;
  return m_tileStore.IsExisted(*key) != 0 ? 1 : 0;
}

int CQVDEIDRDataset::IsExistDesInfo(CQVDBID* key) {
  const std::shared_ptr<CQVDEBaseIDRDes> des = QueryDes(key);
  if (!des) return 0;
  const std::uint32_t stamp = des->m_nStamp;
  int didr = 0;
  // Without a configuration didr stays 0, and no unsigned stamp is below 0, so each description
  // found counts as current.
  if (m_pDataCfg != nullptr) {
    m_pDataCfg->version.Lock();
    didr = m_pDataCfg->version.local.didr;
    m_pDataCfg->version.Unlock();
  }
  // Stamp 5 against didr 7 writes 5 into the key's version and answers 0; stamp 7 answers 1. The
  // key is not null here, because QueryDes finds nothing for a null key.
  if (stamp < static_cast<std::uint32_t>(didr)) {
    key->version = stamp;
    return 0;
  }
  return 1;
}

std::shared_ptr<CQVDBMap> CQVDEIDRDataset::QueryIDListInBlock(const CQVDBID* key) {
  if (key == nullptr) return nullptr;
  const CQVDBID id = IndexKey(*key);
  if (auto cached = m_blockCache.Query(id)) return std::static_pointer_cast<CQVDBMap>(cached);
  std::shared_ptr<CQVDBMap> list = m_packages.QueryIDList(&id);
  if (!list) list = m_tileStore.QueryIDList(id);
  // Only a list that was found is cached, so a block without one is looked up again next time.
  if (list) m_blockCache.Push(id, list);
  return list;
}

std::shared_ptr<CQVDBMap> CQVDEIDRDataset::BlockBuildings(CQVDBID* key) {
  if (key == nullptr) return nullptr;
  // With one fixed building id, the lists of a block are cached under the same key whichever
  // building the caller had in it.
  key->buildingId = CVString(kEmptyBuilding);
  return QueryIDListInBlock(key);
}

int CQVDEIDRDataset::GetIDRIDInBlockUnit(CQVDBID* key, CVArray<CQVDBID>& out) {
  const std::shared_ptr<CQVDBMap> list = BlockBuildings(key);
  if (!list) return 0;
  for (int i = 0; i < list->m_arrBuildingIds.GetSize(); ++i) {
    CQVDBID copy = *key;
    copy.buildingId = list->m_arrBuildingIds[i];
    // A building without a description is still added, with the floor the caller's key had.
    if (const auto des = QueryDes(&copy)) {
      // Another thread may be applying a floor choice to this same shared description, so the
      // floor is copied under the lock.
      CVMutexGuard lock(m_desLock);
      copy.floorId = des->m_strCurrentFloor;
    }
    out.Add(copy);
  }
  return 1;
}

int CQVDEIDRDataset::GetMultiIDRIDInBlockUnit(CQVDBID* key, CVArray<CQVDBID>& out) {
  const std::shared_ptr<CQVDBMap> list = BlockBuildings(key);
  if (!list) return 0;
  for (int i = 0; i < list->m_arrBuildingIds.GetSize(); ++i) {
    CQVDBID copy = *key;
    copy.buildingId = list->m_arrBuildingIds[i];
    const auto des = QueryDes(&copy);
    if (!des) return 0;
    for (int f = 0; f < des->m_arrFloorNames.GetSize(); ++f) {
      copy.floorId = des->m_arrFloorNames[f];
      out.Add(copy);
    }
  }
  return 1;
}

int CQVDEIDRDataset::IsHasIDRVMP(std::uint16_t level, CVRect* rect) {
  CVArray<CVString> names;
  m_packages.GetVMPFileList(level, rect, names);
  return names.GetSize() > 0 ? 1 : 0;
}

int CQVDEIDRDataset::IsNeedUpdate() {
  // One source with news is enough for 1.
  return m_bUpdate.load() == 1 || m_tileStore.IsNewData() == 1 || m_desStore.IsNewData() == 1 ? 1
                                                                                              : 0;
}

void CQVDEIDRDataset::ResetUpdateState() {
  m_bUpdate = 0;
  m_tileStore.ClearNewData();
  m_desStore.ClearNewData();
}

int CQVDEIDRDataset::IsFloorInValid(CQVDEBaseIDRDes* des, const CVString& floor) {
  if (des == nullptr) return 0;
  for (int i = 0; i < des->m_arrFloorNames.GetSize(); ++i) {
    // Despite the method's name, 1 means that the floor is in the description's list. The names
    // have to match exactly.
    if (des->m_arrFloorNames[i].Compare(floor) == 0) return 1;
  }
  return 0;
}

int CQVDEIDRDataset::SwitchBaseIDRFloor(const CQVDEBaseIDRDes* des) {
  if (des == nullptr) return 0;
  const CQVDBID id = BuildingKey(des->m_strBuildingId);
  CVMutexGuard desLock(m_desLock);
  // Also uses up an earlier pending choice for this building, before the new one is stored below.
  const std::shared_ptr<CQVDEBaseIDRDes> stored = QueryDes(&id);
  if (!stored || stored->m_strCurrentFloor.IsEmpty() || stored->m_strBuildingId.IsEmpty()) return 0;
  const CVString building = stored->m_strBuildingId;
  const CVString wanted = des->m_strCurrentFloor;
  {
    CVMutexGuard selection(m_selectionLock);
    // Trimmed in the map's own order, which carries no meaning.
    while (m_selection.GetCount() > kSelectionKept) {
      // Fetched anew in each round because the map has just lost an entry. With 21 entries two
      // rounds run and 19 stay.
      VPOSITION pos = m_selection.GetStartPosition();
      CVString key, value;
      m_selection.GetNextAssoc(pos, key, value);
      m_selection.RemoveKey(key);
    }
    m_selection.RemoveKey(building);
    m_selection.SetAt(building, wanted);
    // Linked buildings first get the same floor name; the links of this particular floor are
    // handled afterwards and may replace it.
    for (int i = 0; i < stored->m_arrLinkedIds.GetSize(); ++i) {
      m_selection.SetAt(stored->m_arrLinkedIds[i], wanted);
    }
    CVArray<CVString> links;
    CVString linkKey = building;
    linkKey += "|";
    linkKey += wanted;
    // The description's own lock comes last, after the description and selection locks, which are
    // both held here.
    CVMutexGuard own(stored->m_lock);
    if (stored->GetFloorLinks(linkKey, links) != 0) {
      for (int i = 0; i < links.GetSize(); ++i) {
        const CVString& link = links[i];
        // For building A and floor F2 the key is "A|F2". A link "B|F1" found under it splits at
        // the bar into B and F1, so B will show F1. A link without a bar is skipped.
        const int bar = link.Find(static_cast<unsigned short>('|'));
        if (bar < 0) continue;
        const CVString other = link.Left(bar);
        const CVString floor = link.Mid(bar + 1);
        if (floor.Compare("#") == 0) {
          m_selection.RemoveKey(building);
        } else {
          m_selection.SetAt(other, floor);
        }
      }
    }
  }
  // Sent once the selection lock is released. The third argument is 1 here and 0 for a tile that
  // Query took from the store.
  vi_map::CVMsg::PostMessage(kMessage, kIndoorData, 1, nullptr);
  return 1;
}

int CQVDEIDRDataset::GetBaseFocusIDRInfo(CQVDEBaseIDRDes& des) {
  if (NoBuilding(des.m_strBuildingId)) return 0;
  const CQVDBID id = BuildingKey(des.m_strBuildingId);
  // Held over lookup and copy, so the current floor cannot change while the description is being
  // copied.
  CVMutexGuard lock(m_desLock);
  const std::shared_ptr<CQVDEBaseIDRDes> found = QueryDes(&id);
  if (!found) return 0;
  des = *found;
  return 1;
}

}  // namespace _korva_vi
