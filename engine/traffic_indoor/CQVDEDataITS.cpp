/*
 * Turns a map view into the block keys of the traffic data it needs and hands out the stored
 * entities for such keys. GetIDSet lists the keys, trims them to the view, returns those the
 * dataset holds and requests the missing or due ones; GetBacks and GetLBEvt look keys up and pass
 * the results through Hand. Storage and requests belong to m_dataset, which Init must set up
 * first. m_lock guards the keys cached for the last view and m_handLock guards the one entity set
 * given to callers; no method here holds both at once.
 */
#include "engine/traffic_indoor/CQVDEDataITS.h"

#include <algorithm>

#include "engine/base/CVBundle.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/model/CQVMTClipper.h"
#include "engine/model/CQVMTQSorter.h"
#include "engine/traffic_indoor/CQVIDID.h"

namespace _korva_vi {

namespace {

using _korva_framework::V_E_NOINTERFACE;
using _korva_framework::V_S_OK;
using _korva_framework::VHRESULT;

// Unsigned, as every refresh test of the traffic engine: a key whose
// fields are all 0 is always due.
bool Due(const CQVDBID& key, std::uint32_t now) { return now - key.aux3 >= key.version; }

}  // namespace

IVQVDBaseInterface* CQVDEDataITS::Create() { return new CQVDEDataITS(); }

int CQVDEDataITS::Register() { return IVQVDEBaseFactory::Register(kInterfaceName, &Create); }

CQVDEDataITS::CQVDEDataITS() : m_dataset(std::make_unique<CQVIDDataset>()) {
  m_cached.SetSize(0, 16);
}

CQVDEDataITS::~CQVDEDataITS() { DataRelease(); }

// A match adds a reference that the caller must give back with Release; on a mismatch *out is left
// untouched.
VHRESULT CQVDEDataITS::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || iid.Compare(kInterfaceName) != 0) return V_E_NOINTERFACE;
  AddRef();
  *out = static_cast<IVQVDBaseInterface*>(this);
  return V_S_OK;
}

int CQVDEDataITS::AddRef() { return ++m_nRefCount; }

int CQVDEDataITS::Release() {
  // The count is copied first because the member is gone once the object deletes itself.
  const int count = --m_nRefCount;
  if (count == 0) delete this;
  return count;
}

int CQVDEDataITS::Init(const CVString& cfgRoot, const CVString& vmpRoot, const CVString& tmpRoot,
                       const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
                       int labelCacheLimit, int backsCacheLimit, int memoryEntries, int fileEntries,
                       int byteLimit) {
  // Bad arguments are refused before DataRelease, so an earlier successful Init stays in force.
  if (!CQVIDDataset::InitArgumentsValid(cfgRoot, vmpRoot, tmpRoot, labelCacheLimit, backsCacheLimit,
                                        cfg, buffer)) {
    return 0;
  }
  DataRelease();
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  if (m_dataset->Init(cfgRoot, vmpRoot, tmpRoot, tmpPast, cfg, buffer, labelCacheLimit,
                      backsCacheLimit, memoryEntries, fileEntries, byteLimit) == 0) {
    return 0;
  }
  m_bInitOK = 1;
  return 1;
}

int CQVDEDataITS::DataRelease() {
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_level = 0;
    m_bound = CVRect();
    m_cached.RemoveAll();
    m_cached.SetSize(0, 16);
  }
  {
    std::lock_guard<std::mutex> hold(m_handLock);
    // The set holds raw pointers into the two lists below, so it is emptied before they let the
    // entities go. Sets handed out earlier are void from here on.
    m_set.Release();
    m_handedBacks.clear();
    m_handedLabels.clear();
  }
  m_pDataCfg = nullptr;
  m_pBuffer = nullptr;
  m_dataset->Release();
  m_bInitOK = 0;
  return 1;
}

void CQVDEDataITS::SetTime(int week, int hour, int minute) {
  m_dataset->SetTime(week, hour, minute);
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // The cached keys belong to the old time; an empty cache makes the next GetIDSet run the full
  // query even for an unchanged view.
  m_cached.RemoveAll();
  m_bRebuild = 1;
}

int CQVDEDataITS::IsHaveBlockExpired() {
  const std::uint32_t now = VSysTimeSecs();
  // GetIDSet calls this with m_lock already held, which is why the mutex must be recursive.
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (int i = 0; i < m_cached.GetSize(); ++i) {
    // With aux3 = 1000 and version = 300 a key falls due at now = 1300.
    if (Due(m_cached[i], now)) return 1;
  }
  return 0;
}

// Fills ids, which must come in empty, with the keys for the view. When `request` is 0 these are
// all the keys that cover it, without a look at the store; otherwise only the stored ones, while
// missing or due blocks are requested. In that case 1 is returned even if nothing is stored yet.
int CQVDEDataITS::GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                           int request, CVBundle* bundle) {
  if (view == nullptr || ids.GetSize() != 0) return 0;
  CVRect bound = view->GetBoundRect();
  if (bound.IsRectEmpty()) return 0;
  // bForceReq bypasses the cached keys and requests stored blocks again even when they are not
  // due.
  const int force = bundle != nullptr ? bundle->GetBool(CVString("bForceReq")) : 0;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (level == m_level && bound == m_bound && m_cached.GetSize() != 0 && force == 0 &&
        IsHaveBlockExpired() == 0) {
      ids.Copy(m_cached);
      return 1;
    }
    m_bRebuild = 0;
    // The new view is recorded before its keys are known. The early returns below leave m_cached
    // empty, and an empty cache never counts as a hit, so a failed query is tried again.
    m_level = level;
    m_bound = bound;
    m_cached.RemoveAll();
  }
  int week = 0, hour = 0;
  m_dataset->GetTime(week, hour);
  // Once a week or hour is set, only levels 10 to 20 that the directory lists with ITS data for
  // this area go on; with both at 0 the check is skipped.
  if (week != 0 || hour != 0) {
    if (level < 10 || level > 20 || m_pDataCfg == nullptr) return 0;
    CQVDCDirectory& directory = m_pDataCfg->directory;
    CVMutexGuard lock(directory.lock);
    if (directory.IsHasITS(level, &bound) == 0) return 0;
  }
  CVArray<CQVDBID> keys;
  if (CQVIDID_Query(level, &bound, keys, 0) == 0 || keys.GetSize() == 0) return 0;
  const CVPoint corners[4] = {
      CVPoint(view->ptLB.x, view->ptLB.y), CVPoint(view->ptLT.x, view->ptLT.y),
      CVPoint(view->ptRT.x, view->ptRT.y), CVPoint(view->ptRB.x, view->ptRB.y)};
  // The bounding rectangle of a turned or tilted view covers corners outside the view, and keys
  // there are dropped. Walking backwards keeps the indexes still to be visited valid after
  // RemoveAt.
  for (int i = keys.GetSize() - 1; i >= 0; --i) {
    if (CQVMTClipper::IsBoundIntersect(&keys[i].bound, corners, 4) == 0) keys.RemoveAt(i);
  }
  if (keys.GetSize() == 0) return 0;
  int centre[2] = {bound.left + ((bound.right - bound.left) >> 1),
                   bound.bottom + ((bound.top - bound.bottom) >> 1)};
  // Sorting against the view centre has to come before the cut to kMaxKeys, so that the cut
  // removes the keys ranked last.
  CQVMTQSorter::QSort(keys.GetData(), keys.GetSize(), sizeof(CQVDBID), centre,
                      CQVITCallBack_Compare_ID);
  if (keys.GetSize() > kMaxKeys) keys.SetSize(kMaxKeys);
  if (request == 0) {
    ids.Copy(keys);
    return 1;
  }

  const std::uint32_t now = VSysTimeSecs();
  CVArray<CQVDBID> stored;
  std::vector<CQVDBID> pending;
  for (int i = keys.GetSize() - 1; i >= 0; --i) {
    CQVDBID key = keys[i];
    if (const std::unique_ptr<CQVDBEntiy> entity = m_dataset->IsExisted(&key)) {
      // The entity's own ID replaces the computed key, so Due tests the aux3 and version kept with
      // the data.
      key = entity->GetID();
      stored.Add(key);
      if ((force != 0 || Due(key, now)) && pending.size() < kMaxKeys) pending.push_back(key);
    } else if (pending.size() < kMaxKeys) {
      // A block that is not stored is requested but left out of ids.
      key.version = now;
      pending.push_back(key);
    }
  }
  if (!pending.empty()) {
    // The pointers refer to elements of pending, so they are taken only after it has stopped
    // growing.
    std::vector<CQVDBID*> pointers;
    for (CQVDBID& key : pending) pointers.push_back(&key);
    m_dataset->Request(pointers.data(), static_cast<int>(pointers.size()));
  }
  ids.Copy(stored);
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_cached.Copy(stored);
  return 1;
}

// Produces no table: it empties tab and also the shared entity set, so a set from an earlier
// GetBacks or GetLBEvt call has no content afterwards.
int CQVDEDataITS::GetIDTab(std::uint16_t, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
                           CVArray<CQVDBID>& tab, CVBundle*) {
  if (view == nullptr || view->GetBoundRect().IsRectEmpty() || ids.GetSize() != 0) return 0;
  std::lock_guard<std::mutex> hold(m_handLock);
  m_set.Release();
  tab.RemoveAll();
  tab.SetSize(0, 16);
  return 1;
}

int CQVDEDataITS::GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count <= 0) return 0;
  std::vector<std::shared_ptr<CQVDBEntiy>> found;
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<CQVDBEntiy> entity = m_dataset->QueryBacks(&keys[i]);
    // Blocks without content are skipped; if none is left, Hand returns 0 and does not touch the
    // caller's pointer.
    if (entity == nullptr || entity->GetSize() == 0) continue;
    entity->SetID(keys[i]);
    entity->Rare(m_pBuffer);
    found.push_back(std::move(entity));
  }
  return Hand(std::move(found), m_handedBacks, keys, count, set);
}

int CQVDEDataITS::GetLable(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  return GetLBEvt(keys, count, set);
}

int CQVDEDataITS::GetLBEvt(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count <= 0) return 0;
  std::vector<std::shared_ptr<CQVDBEntiy>> found;
  for (int i = 0; i < count; ++i) {
    if (std::shared_ptr<CQVDBEntiy> entity = m_dataset->QueryLable(&keys[i])) {
      found.push_back(std::move(entity));
    }
  }
  return Hand(std::move(found), m_handedLabels, keys, count, set);
}

// Publishes the found entities through the single m_set. The set stores bare pointers, and `list`
// holds the shared ownership that keeps them alive. Backs and labels have separate lists but share
// the set, so a caller must finish with one result before asking for another of either sort.
int CQVDEDataITS::Hand(std::vector<std::shared_ptr<CQVDBEntiy>> found,
                       std::vector<std::shared_ptr<CQVDBEntiy>>& list, const CQVDBID* keys,
                       int count, CQVDBEntiySet*& set) {
  std::lock_guard<std::mutex> hold(m_handLock);
  m_set.Release();
  // The previous call's entities go; this call's stay until the next one.
  list = std::move(found);
  // The bound grows over the requested keys, including those for which nothing was found.
  for (int i = 0; i < count; ++i) {
    m_set.SetLevel(keys[i].level);
    m_set.MixBound(keys[i].bound);
  }
  for (const auto& entity : list) m_set.Attach(entity.get());
  if (m_set.entities.GetSize() == 0) return 0;
  set = &m_set;
  return 1;
}

int CQVDEDataITS::OnCommand(EQVDBAction action, void* in, void** out) {
  return m_dataset->OnCommand(action, in, out);
}

int CQVDEDataITS::OpenCache() { return m_dataset->TempStore().OpenCache(); }

int CQVDEDataITS::CloseCache() { return m_dataset->TempStore().CloseCache(); }

}  // namespace _korva_vi
