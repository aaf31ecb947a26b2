/*
 * Turns a view into the tile keys of one custom layer and those keys into entities. GetIDSet gets
 * the keys from kCustomTileGrid through m_last and, for source 1, has the dataset request the
 * tiles it lacks; GetBacks then fills m_tiles by querying the dataset key by key. Init must
 * succeed first, since it sets the source kind both steps depend on.
 */
#include "engine/data/custom_tile/CQVDEDataSDKTile.h"

#include "engine/data/key_grid.h"

namespace _korva_vi {

const int gQVSTLayer[kQVSTLayerRows][5] = {
    {22, 22, 22, 16, 16},        {21, 21, 21, 32, 32},        {20, 20, 20, 64, 64},
    {19, 19, 19, 128, 128},      {18, 18, 18, 256, 256},      {17, 17, 17, 512, 512},
    {16, 16, 16, 1024, 1024},    {15, 15, 15, 2048, 2048},    {14, 14, 14, 4096, 4096},
    {13, 13, 13, 8192, 8192},    {12, 12, 12, 16384, 16384},  {11, 11, 11, 32768, 32768},
    {10, 10, 10, 65536, 65536},  {9, 9, 9, 131072, 131072},   {8, 8, 8, 262144, 262144},
    {7, 7, 7, 524288, 524288},   {6, 6, 6, 1048576, 1048576}, {5, 5, 5, 2097152, 2097152},
    {4, 4, 4, 4194304, 4194304}, {3, 3, 3, 8388608, 8388608},
};

const RegularGrid kCustomTileGrid(QVDB_KIND_CUSTOM_TILE, gQVSTLayer,
                                  RegularGrid::LimitRule::firstOfEachRow);

int CQVDSTID_Query(int level, const CVRect* bound, CVArray<CQVDBID>& keys, int offset) {
  return kCustomTileGrid.Query(level, bound, keys, offset);
}

int CQVDSTCallBack_Compare_ID(const void* a, const void* b, void* centre) {
  return key_grid::CompareByCityBlockDistance(a, b, centre);
}

int CQVDEDataSDKTile::Init(const CVString& folder, const CVString& urlTemplate, int kind,
                           int limit) {
  m_nKind = kind;
  if (kind == QVDST_SOURCE_URL && (folder.IsEmpty() || urlTemplate.IsEmpty())) return 0;
  Release();
  m_dataset.SetDataCallBackFunc(m_callback);
  m_dataset.SetTileLayerID(m_layerId);
  // A reserve of 0, a memory cache of capacity 1, 2 store records in memory and a limit of 2000
  // records; only the byte limit is the caller's.
  return m_dataset.Init(folder, kind, urlTemplate, 0, 1, 2, 2000, limit) != 0 ? 1 : 0;
}

void CQVDEDataSDKTile::SetDataCallBackFunc(SDKTileDataCallBack callback) {
  m_callback = callback;
  m_dataset.SetDataCallBackFunc(callback);
}

void CQVDEDataSDKTile::SetTileLayerID(unsigned long id) {
  m_layerId = id;
  m_dataset.SetTileLayerID(id);
}

int CQVDEDataSDKTile::OnCommand(int action, void* /*in*/, void** /*out*/) {
  return m_dataset.OnCommand(action);
}

void CQVDEDataSDKTile::Release() {
  m_last.Release();
  m_tiles.Clear();
  m_dataset.Release();
}

int CQVDEDataSDKTile::GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                               int request) {
  if (m_last.Get(kCustomTileGrid, level, view, ids) == 0) return 0;
  // Sources 0 and 2 call the application from CQVDSTDataSet::Query, when GetBacks asks for a tile,
  // so there is nothing to request here.
  if (request == 0 || m_nKind != QVDST_SOURCE_URL) return 1;
  // Points into ids, so ids must not grow or shrink before Request has returned.
  CQVDBID* missing[RegularGrid::kMaxKeys];
  int n = 0;
  // Runs from the farthest key to the nearest: with three keys and the middle one stored, missing
  // holds key 2, then key 0.
  for (int i = ids.GetSize() - 1; i >= 0 && n < RegularGrid::kMaxKeys; --i) {
    if (m_dataset.IsExisted(ids[i]) == 0) missing[n++] = &ids[i];
  }
  if (n > 0) m_dataset.Request(missing, n);
  return 1;
}

int CQVDEDataSDKTile::GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) {
  if (keys == nullptr || count <= 0) return 0;
  return m_tiles.Fill(
      keys, count, [this](CQVDBID& key) { return m_dataset.Query(key); }, set);
}

}  // namespace _korva_vi
