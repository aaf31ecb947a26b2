/*
 * Answers the heat map's view queries by joining a level grid with a tile dataset. GetIDSet turns
 * a view into grid keys, asks the dataset about each and requests what is missing or expired;
 * GetIDTab looks for stored coarser tiles, and GetBacks turns keys into an entity set. The
 * remembered view keys and the tile set live on between calls, and DataRelease empties both.
 */
#include "engine/data/heatmap/CQVDEDataHEM.h"

namespace _korva_vi {

const int gQVHEMLayer[kQVHEMLayerRows][5] = {
    {17, 21, 17, 512, 512},      {16, 16, 16, 1024, 1024},    {15, 15, 15, 2048, 2048},
    {14, 14, 14, 4096, 4096},    {13, 13, 13, 8192, 8192},    {12, 12, 12, 16384, 16384},
    {11, 11, 11, 32768, 32768},  {10, 10, 10, 65536, 65536},  {9, 9, 9, 131072, 131072},
    {8, 8, 8, 262144, 262144},   {7, 7, 7, 524288, 524288},   {6, 6, 6, 1048576, 1048576},
    {5, 5, 5, 2097152, 2097152}, {4, 4, 4, 4194304, 4194304}, {3, 3, 3, 8388608, 8388608},
};

const RegularGrid kHeatMapGrid(QVDB_KIND_HEATMAP, gQVHEMLayer,
                               RegularGrid::LimitRule::firstOfEachRow);

int CQVDHID_Query(int level, const CVRect* bound, CVArray<CQVDBID>& keys, int offset) {
  return kHeatMapGrid.Query(level, bound, keys, offset);
}

CQVDEDataHEM* CQVDEDataHEM::Create() { return new CQVDEDataHEM(); }

CQVDEDataHEM::~CQVDEDataHEM() { DataRelease(); }

int CQVDEDataHEM::Init(const CVString& cfgRoot, const CVString& dataRoot, const CVString& folder,
                       const CVString& previousFolder, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
                       int reserve, int capacity, int memoryRecords, int recordLimit,
                       int byteLimit) {
  if (cfgRoot.IsEmpty() || dataRoot.IsEmpty() || folder.IsEmpty() || reserve < 0 || capacity < 0 ||
      cfg == nullptr || buffer == nullptr) {
    return 0;
  }
  // Starting from a released state lets Init run again on an engine in use; m_bInitOK stays 0 if
  // the dataset refuses.
  DataRelease();
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  if (m_dataset.Init(cfgRoot, dataRoot, folder, previousFolder, cfg, buffer, reserve, capacity,
                     memoryRecords, recordLimit, byteLimit) == 0) {
    return 0;
  }
  m_bInitOK = 1;
  return 1;
}

int CQVDEDataHEM::DataRelease() {
  m_pDataCfg = nullptr;
  m_last.Release();
  // The tile set is filled from the dataset's entities, so it is emptied before the dataset is
  // released.
  m_tiles.Clear();
  m_pBuffer = nullptr;
  m_dataset.Release();
  m_bInitOK = 0;
  return 1;
}

int CQVDEDataHEM::OnCommand(EQVDBAction action, void* in, void** out) {
  return m_dataset.OnCommand(static_cast<int>(action), in, out);
}

int CQVDEDataHEM::GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                           int request, CVBundle* /*bundle*/) {
  if (m_last.Get(kHeatMapGrid, level, view, ids) == 0) return 0;
  if (request == 0) return 1;

  // The remembered keys learn what the store knows; missing and expired
  // tiles go out farthest first, as the store expects them.
  m_last.Ids().RemoveAll();
  CQVDBID* wanted[RegularGrid::kMaxKeys];
  int n = 0;
  // Walking backwards puts the farthest key first in `wanted`, while inserting at the front
  // restores the nearest-first order: for keys A, B, C the request names C, B, A and the
  // remembered keys end as A, B, C.
  for (int i = ids.GetSize() - 1; i >= 0; --i) {
    int found = 0, expired = 0;
    m_dataset.Query(ids[i], found, expired, 0);
    // These pointers lead into `ids`, which must not grow or shrink until Request returns.
    if ((found == 0 || expired != 0) && n < RegularGrid::kMaxKeys) wanted[n++] = &ids[i];
    m_last.Ids().InsertAt(0, ids[i]);
  }
  if (n > 0) m_dataset.Request(wanted, n);
  return 1;
}

int CQVDEDataHEM::GetIDTab(std::uint16_t level, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
                           CVArray<CQVDBID>& tab, CVBundle* /*bundle*/) {
  if (view == nullptr || view->GetBoundRect().IsRectEmpty()) return 0;
  m_tiles.Clear();
  tab.SetSize(0, 20);
  if (ids.GetSize() == 0) return 1;
  kHeatMapGrid.Substitutes(level, ids, tab,
                           [this](CQVDBID& key) { return m_dataset.IsExisted(key) != 0; });
  return 1;
}

int CQVDEDataHEM::GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count <= 0) return 0;
  return m_tiles.Fill(
      keys, count,
      [this](CQVDBID& key) {
        // Both flags are dropped here: an expired tile is still handed out.
        int found = 0, expired = 0;
        return m_dataset.Query(key, found, expired, 1);
      },
      set);
}

}  // namespace _korva_vi
