/*
 * Serves the map view with satellite tiles on a fixed grid. GetIDSet turns a view into covered
 * keys and requests the missing ones, GetIDTab replaces keys with ones whose tiles are at hand,
 * and GetBacks fetches the entities for drawing. The dataset does the lookups, while m_last and
 * m_tiles keep results between calls until DataRelease.
 */
#include "engine/data/satellite/CQVDEDataDOM.h"

#include <mutex>

#include "engine/config/CQVDEDataCfg.h"

namespace _korva_vi {

// The last two columns double whenever the first drops by one: 19 has 128, 18 has 256, and 3 has
// 128 × 2^16 = 8388608. A new row has to keep to this.
const int gQVDDLayer[kQVDDLayerRows][5] = {
    {19, 20, 19, 128, 128},      {18, 18, 18, 256, 256},      {17, 17, 17, 512, 512},
    {16, 16, 16, 1024, 1024},    {15, 15, 15, 2048, 2048},    {14, 14, 14, 4096, 4096},
    {13, 13, 13, 8192, 8192},    {12, 12, 12, 16384, 16384},  {11, 11, 11, 32768, 32768},
    {10, 10, 10, 65536, 65536},  {9, 9, 9, 131072, 131072},   {8, 8, 8, 262144, 262144},
    {7, 7, 7, 524288, 524288},   {6, 6, 6, 1048576, 1048576}, {5, 5, 5, 2097152, 2097152},
    {4, 4, 4, 4194304, 4194304}, {3, 3, 3, 8388608, 8388608},
};

const RegularGrid kSatelliteGrid(QVDB_KIND_SATELLITE, gQVDDLayer, RegularGrid::LimitRule::stop);

int CQVDDID_Query(int level, const CVRect* rect, CVArray<CQVDBID>& keys, int offset) {
  return kSatelliteGrid.Query(level, rect, keys, offset);
}

CQVDEDataDOM* CQVDEDataDOM::Create() { return new CQVDEDataDOM(); }

CQVDEDataDOM::~CQVDEDataDOM() { DataRelease(); }

int CQVDEDataDOM::Init(const CVString& cfgRoot, const CVString& offlineRoot,
                       const CVString& tmpRoot, const CVString& tmpPastRoot, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, int a, int b, int c, int d, int e) {
  if (cfgRoot.IsEmpty() || offlineRoot.IsEmpty() || tmpRoot.IsEmpty() || a < 0 || b < 0 ||
      buffer == nullptr || cfg == nullptr) {
    return 0;
  }
  DataRelease();
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  if (m_dataset.Init(cfgRoot, offlineRoot, tmpRoot, tmpPastRoot, cfg, buffer, a, b, c, d, e) != 1) {
    return 0;
  }
  // Set last, so after a failed dataset Init it is still 0 from DataRelease.
  m_bInitOK = 1;
  return 1;
}

int CQVDEDataDOM::DataRelease() {
  m_pDataCfg = nullptr;
  m_last.Release();
  m_tiles.Clear();
  m_pBuffer = nullptr;
  m_dataset.Release();
  m_bInitOK = 0;
  return 1;
}

int CQVDEDataDOM::OpenCache() { return m_dataset.Store().OpenCache(); }
int CQVDEDataDOM::CloseCache() { return m_dataset.Store().CloseCache(); }

int CQVDEDataDOM::OnCommand(EQVDBAction action, void* /*in*/, void** /*out*/) {
  return m_dataset.OnCommand(static_cast<int>(action));
}

int CQVDEDataDOM::GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                           int request, CVBundle* /*bundle*/) {
  // Without a configuration no rectangle counts as covered.
  const auto covered = [this, level](const CVRect& rect) {
    return m_pDataCfg != nullptr && m_pDataCfg->directory.IsHasDOM(level, &rect) != 0;
  };
  if (m_last.Get(kSatelliteGrid, level, view, ids, covered) == 0) return 0;
  if (request == 0) return 1;
  CQVDBID* missing[RegularGrid::kMaxKeys];
  int n = 0;
  // Filled backwards because Request starts at the end of its array: missing ids 0, 1, 2 are
  // passed as 2, 1, 0, and ids[0] is asked for first. The pointers lead into ids, which must not
  // change before Request returns; it copies the keys it takes.
  for (int i = ids.GetSize() - 1; i >= 0 && n < RegularGrid::kMaxKeys; --i) {
    if (m_dataset.IsExisted(ids[i]) == 0) missing[n++] = &ids[i];
  }
  if (n > 0) m_dataset.Request(missing, n);
  return 1;
}

int CQVDEDataDOM::GetIDTab(std::uint16_t level, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
                           CVArray<CQVDBID>& tab, CVBundle* /*bundle*/) {
  if (view == nullptr || view->GetBoundRect().IsRectEmpty()) return 0;
  m_tiles.Clear();
  tab.SetSize(0, 20);
  // No ids is a success with an empty tab, whereas an empty view fails above and leaves tab
  // untouched.
  if (ids.GetSize() == 0) return 1;
  kSatelliteGrid.Substitutes(level, ids, tab,
                             [this](CQVDBID& key) { return m_dataset.IsExisted(key) != 0; });
  return 1;
}

int CQVDEDataDOM::GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count < 1) return 0;
  return m_tiles.Fill(
      keys, count,
      [this](const CQVDBID& key) {
        // Taken for each key and held over lookup, decoding and insertion, so a clean can run
        // between two tiles but cannot be followed by the insertion of a tile read before it.
        // Query locks the same mutex again, which needs it to be recursive.
        std::lock_guard<std::recursive_mutex> lock(m_dataset.Cache().Mutex());
        return m_dataset.Query(key);
      },
      set);
}

}  // namespace _korva_vi
