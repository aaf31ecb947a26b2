/*
 * Chooses the traffic tiles for a view, has absent or outdated ones requested, and lends the
 * decoded tiles and labels to the caller. GetIDSet repeats its last key list while level and bound
 * are unchanged and no key is due; otherwise NearestKeys enumerates tiles, and the dataset sorts
 * them into stored and missing. GetBacks and GetLBEvt then turn keys into entities, and both
 * finish in Hand, which keeps the entities alive behind a result set of raw pointers. Init comes
 * first, as it supplies the configuration and buffer the queries use.
 */
#include "engine/traffic_indoor/traffic/CQVDEDataITS.h"

#include <algorithm>

#include "engine/base/CVBundle.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/key_grid.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/model/CQVMTClipper.h"
#include "engine/model/CQVMTQSorter.h"
#include "engine/traffic_indoor/traffic/CQVIDID.h"

namespace _korva_vi {

namespace {

using _korva_framework::V_E_NOINTERFACE;
using _korva_framework::V_S_OK;
using _korva_framework::VHRESULT;

// Unsigned, as every refresh test of the traffic engine: a key whose
// fields are all 0 is always due.
bool Due(const CQVDBID& key, std::uint32_t now) { return now - key.aux3 >= key.version; }

// The keys of the view (tiles meeting its quadrangle) nearest the centre
// of its bound, at most CQVDEDataITS::kMaxKeys, unsorted; 0 when there are
// none. One enumeration stops after 400 keys, counted from the bound's
// bottom row, so a larger view would lose its upper rows: rows are taken one
// at a time outward from the centre's row, each within 200 tiles of the
// centre's column, until no further row can hold a nearer key.
int NearestKeys(std::uint16_t level, const CVRect& bound, const CVPoint (&corners)[4],
                int (&centre)[2], CVArray<CQVDBID>& out) {
  constexpr std::size_t kKeep = CQVDEDataITS::kMaxKeys;
  // CVRect takes left, top, right, bottom, so this is a one-unit square at the centre. The tile it
  // meets supplies the tile size and the row from which the search starts.
  CVRect probe(centre[0], centre[1] + 1, centre[0] + 1, centre[1]);
  CVArray<CQVDBID> home;
  if (CQVIDID_Query(level, &probe, home, 0) == 0 || home.GetSize() == 0) return 0;
  const std::int64_t width = home[0].bound.right - home[0].bound.left;
  const std::int64_t height = home[0].bound.top - home[0].bound.bottom;
  const std::int64_t homeRow = home[0].bound.bottom;
  if (width <= 0 || height <= 0) return 0;
  // The sums are done in 64 bits because 200 tile widths beside a coordinate may not fit an int;
  // clamping to the bound brings them back into range for the casts below. With width 1000 and
  // centre 500000 the columns run from 300000 to 700001.
  const std::int64_t left = std::max<std::int64_t>(bound.left, centre[0] - 200 * width);
  const std::int64_t right = std::min<std::int64_t>(bound.right, centre[0] + 200 * width + 1);
  std::vector<CQVDBID> found;
  auto nearer = [&](const CQVDBID& a, const CQVDBID& b) {
    return key_grid::CityBlockDistance(a, centre) < key_grid::CityBlockDistance(b, centre);
  };
  auto trim = [&] {
    if (found.size() <= kKeep) return;
    // Moves the 400 nearest keys to the front without ordering them, which is cheaper than a full
    // sort; GetIDSet sorts the survivors.
    std::nth_element(found.begin(), found.begin() + kKeep - 1, found.end(), nearer);
    found.resize(kKeep);
  };
  bool open[2] = {true, true};  // upward, downward
  for (std::int64_t step = 0; open[0] || open[1]; ++step) {
    for (int side = 0; side < 2; ++side) {
      // At step 0 both directions mean the centre's own row, so the downward one is skipped or its
      // keys would be entered twice.
      if (!open[side] || (step == 0 && side == 1)) continue;
      const std::int64_t low = homeRow + (side == 0 ? step : -step) * height;
      const std::int64_t bottom = std::max<std::int64_t>(low, bound.bottom);
      const std::int64_t top = std::min<std::int64_t>(low + height, bound.top);
      // Rows move steadily outward, so once one lies outside the bound the rest on that side do
      // too and the direction is closed.
      if (bottom >= top || left >= right) {
        open[side] = false;
        continue;
      }
      // Pruning has to wait for 400 keys, since until then any further key is wanted. Trimming
      // first makes `worst` the distance of the 400th nearest key and not of some key about to be
      // dropped.
      if (found.size() >= kKeep) {
        trim();
        const std::int64_t worst = key_grid::CityBlockDistance(
            *std::max_element(found.begin(), found.end(), nearer), centre);
        // Every key of this row and beyond is at least this far vertically.
        if ((step - 1) * height > worst) {
          // The centre may lie anywhere in its row, so one row height is conceded. With height 100
          // and worst 350, step 4 is still read (300) and step 5 closes the side (400).
          open[side] = false;
          continue;
        }
      }
      CVRect band(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                  static_cast<int>(bottom));
      CVArray<CQVDBID> row;
      // An empty row does not close the direction, because tiles may follow beyond a gap.
      if (CQVIDID_Query(level, &band, row, 0) == 0) continue;
      for (int i = 0; i < row.GetSize(); ++i) {
        // The band follows the upright bound, but a turned or tilted view fills just part of it,
        // so tiles in the corners outside the quadrangle are dropped here.
        if (CQVMTClipper::IsBoundIntersect(&row[i].bound, corners, 4) != 0) found.push_back(row[i]);
      }
      // Waiting for more than 800 keys spreads the cost of trimming over several rows while still
      // limiting how far the list grows.
      if (found.size() > 2 * kKeep) trim();
    }
  }
  trim();
  out.RemoveAll();
  for (const CQVDBID& key : found) out.Add(key);
  return out.GetSize() > 0 ? 1 : 0;
}

}  // namespace

IVQVDBaseInterface* CQVDEDataITS::Create() { return new CQVDEDataITS(); }

int CQVDEDataITS::Register() { return IVQVDEBaseFactory::Register(kInterfaceName, &Create); }

CQVDEDataITS::CQVDEDataITS() : m_dataset(std::make_unique<CQVIDDataset>()) {
  m_cached.SetSize(0, 16);
}

CQVDEDataITS::~CQVDEDataITS() { DataRelease(); }

VHRESULT CQVDEDataITS::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || iid.Compare(kInterfaceName) != 0) return V_E_NOINTERFACE;
  // The reference taken here belongs to the caller, who gives it back with Release. On refusal
  // `*out` is left untouched.
  AddRef();
  *out = static_cast<IVQVDBaseInterface*>(this);
  return V_S_OK;
}

int CQVDEDataITS::AddRef() { return ++m_nRefCount; }

int CQVDEDataITS::Release() {
  // The new count is kept in a local because the member no longer exists after the delete.
  const int count = --m_nRefCount;
  if (count == 0) delete this;
  return count;
}

int CQVDEDataITS::Init(const CVString& cfgRoot, const CVString& vmpRoot, const CVString& tmpRoot,
                       const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
                       int labelCacheLimit, int backsCacheLimit, int memoryEntries, int fileEntries,
                       int byteLimit) {
  // Arguments are checked before DataRelease, so a call with invalid ones leaves an engine that is
  // already running as it was.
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

// The two locks are taken one after the other and not nested, so no lock order arises between
// them. The result sets are released before the lists are cleared because they hold raw pointers
// to entities the lists keep alive.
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
    m_backsSet.Release();
    m_labelSet.Release();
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
  // The dataset gets the new time before the key list is emptied. In the other order a GetIDSet in
  // between could refill the list under the old time.
  m_dataset->SetTime(week, hour, minute);
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_cached.RemoveAll();
  m_bRebuild = 1;
}

// GetIDSet calls this while it holds m_lock, which is why that mutex is recursive. A key with aux3
// 1000 and version 60 is due from 1060 on; a clock set back to 990 wraps the difference to a huge
// value and also makes it due.
int CQVDEDataITS::IsHaveBlockExpired() {
  const std::uint32_t now = VSysTimeSecs();
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (int i = 0; i < m_cached.GetSize(); ++i) {
    if (Due(m_cached[i], now)) return 1;
  }
  return 0;
}

// `ids` must arrive empty. With `request` 0 it receives the nearest keys whether stored or not,
// and nothing is requested or cached; otherwise it receives the stored keys alone, possibly none,
// and the result is still 1.
int CQVDEDataITS::GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                           int request, CVBundle* bundle) {
  if (view == nullptr || ids.GetSize() != 0) return 0;
  CVRect bound = view->GetBoundRect();
  if (bound.IsRectEmpty()) return 0;
  const int force = bundle != nullptr ? bundle->GetBool(CVString("bForceReq")) : 0;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // An empty cached list counts as a miss, so a view with nothing stored yet is enumerated and
    // requested again on the next call.
    if (level == m_level && bound == m_bound && m_cached.GetSize() != 0 && force == 0 &&
        IsHaveBlockExpired() == 0) {
      ids.Copy(m_cached);
      return 1;
    }
    m_bRebuild = 0;
    // Level and bound are recorded before the work is done, but an early return below leaves the
    // list empty, so the next call cannot mistake them for a finished answer.
    m_level = level;
    m_bound = bound;
    m_cached.RemoveAll();
  }
  int week = 0, hour = 0;
  m_dataset->GetTime(week, hour);
  // For a prediction time, tiles are offered just on levels 10 to 20 and where the directory
  // reports coverage. The directory's lock ends with this block, before the longer enumeration.
  if (week != 0 || hour != 0) {
    if (level < 10 || level > 20 || m_pDataCfg == nullptr) return 0;
    CQVDCDirectory& directory = m_pDataCfg->directory;
    CVMutexGuard lock(directory.lock);
    if (directory.IsHasITS(level, &bound) == 0) return 0;
  }
  // The corners go round the outline in order; swapping two would make the shape cross itself and
  // spoil the intersection test.
  const CVPoint corners[4] = {
      CVPoint(view->ptLB.x, view->ptLB.y), CVPoint(view->ptLT.x, view->ptLT.y),
      CVPoint(view->ptRT.x, view->ptRT.y), CVPoint(view->ptRB.x, view->ptRB.y)};
  // Adding half the extent to the lower edge avoids summing two large coordinates: left 100 and
  // right 8292 give 100 + 4096 = 4196.
  int centre[2] = {bound.left + ((bound.right - bound.left) >> 1),
                   bound.bottom + ((bound.top - bound.bottom) >> 1)};
  CVArray<CQVDBID> keys;
  if (NearestKeys(level, bound, corners, centre, keys) == 0) return 0;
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
      // The stored entity's own ID replaces the enumerated key, so the due test and the cached
      // list work with the fields of the stored tile.
      key = entity->GetID();
      stored.Add(key);
      // A due or forced tile is requested and still returned, so the old data remains usable until
      // newer data arrives.
      if ((force != 0 || Due(key, now)) && pending.size() < kMaxKeys) pending.push_back(key);
    } else if (pending.size() < kMaxKeys) {
      key.version = now;
      pending.push_back(key);
    }
  }
  if (!pending.empty()) {
    // Pointers are gathered after `pending` is complete, since a later push_back could move its
    // elements and leave them dangling.
    std::vector<CQVDBID*> pointers;
    for (CQVDBID& key : pending) pointers.push_back(&key);
    m_dataset->Request(pointers.data(), static_cast<int>(pointers.size()));
  }
  ids.Copy(stored);
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_cached.Copy(stored);
  return 1;
}

// Yields an empty table and drops the contents of both result sets. The handed-out lists keep
// their entities until the next Hand or DataRelease.
int CQVDEDataITS::GetIDTab(std::uint16_t, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
                           CVArray<CQVDBID>& tab, CVBundle*) {
  if (view == nullptr || view->GetBoundRect().IsRectEmpty() || ids.GetSize() != 0) return 0;
  std::lock_guard<std::mutex> hold(m_handLock);
  m_backsSet.Release();
  m_labelSet.Release();
  tab.RemoveAll();
  tab.SetSize(0, 16);
  return 1;
}

int CQVDEDataITS::GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count <= 0) return 0;
  std::vector<std::shared_ptr<CQVDBEntiy>> found;
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<CQVDBEntiy> entity = m_dataset->QueryBacks(&keys[i]);
    // Keys without a tile, or with an empty one, are skipped, so the set's entries do not line up
    // with `keys` by index.
    if (entity == nullptr || entity->GetSize() == 0) continue;
    entity->SetID(keys[i]);
    entity->Rare(m_pBuffer);
    found.push_back(std::move(entity));
  }
  return Hand(std::move(found), m_handedBacks, m_backsSet, keys, count, set);
}

int CQVDEDataITS::GetLable(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  return GetLBEvt(keys, count, set);
}

// Unlike GetBacks this passes on whatever label entity the dataset returns, without a size test or
// a new ID. GetLable is the interface's way in to it.
int CQVDEDataITS::GetLBEvt(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count <= 0) return 0;
  std::vector<std::shared_ptr<CQVDBEntiy>> found;
  for (int i = 0; i < count; ++i) {
    if (std::shared_ptr<CQVDBEntiy> entity = m_dataset->QueryLable(&keys[i])) {
      found.push_back(std::move(entity));
    }
  }
  return Hand(std::move(found), m_handedLabels, m_labelSet, keys, count, set);
}

int CQVDEDataITS::Hand(std::vector<std::shared_ptr<CQVDBEntiy>> found,
                       std::vector<std::shared_ptr<CQVDBEntiy>>& list, CQVDBEntiySet& result,
                       const CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  std::lock_guard<std::mutex> hold(m_handLock);
  // The set must let go of its raw pointers before the list is replaced, as the replacement may
  // destroy the entities they point to.
  result.Release();
  // The previous call's entities go; this call's stay until the next one.
  list = std::move(found);
  // Level and bound come from the requested keys, including those for which nothing was found, so
  // the bound spans the whole request; the level is that of the last key.
  for (int i = 0; i < count; ++i) {
    result.SetLevel(keys[i].level);
    result.MixBound(keys[i].bound);
  }
  for (const auto& entity : list) result.Attach(entity.get());
  // With nothing found `set` keeps the caller's value, but the previous call's result is already
  // gone.
  if (result.entities.GetSize() == 0) return 0;
  set = &result;
  return 1;
}

int CQVDEDataITS::OnCommand(EQVDBAction action, void* in, void** out) {
  return m_dataset->OnCommand(action, in, out);
}

int CQVDEDataITS::OpenCache() { return m_dataset->TempStore().OpenCache(); }

int CQVDEDataITS::CloseCache() { return m_dataset->TempStore().CloseCache(); }

}  // namespace _korva_vi
