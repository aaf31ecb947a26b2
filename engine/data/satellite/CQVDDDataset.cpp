/*
 * Finds a tile in the cache of decoded tiles or else in the temporary store, and keeps what the
 * store decoded in the cache, so the next query for it needs no decoding while it stays there.
 */
#include "engine/data/satellite/CQVDDDataset.h"

namespace _korva_vi {

CQVDDDataset::CQVDDDataset()
    : m_tmp_holder(std::make_unique<CQVDDDataTMP>()), m_tmp(*m_tmp_holder) {}

// Members are destroyed in reverse order, so m_cache goes before the store that borrows it;
// Release makes the store forget that pointer first.
CQVDDDataset::~CQVDDDataset() { Release(); }

int CQVDDDataset::Init(const CVString& cfgRoot, const CVString& offlineRoot,
                       const CVString& tmpRoot, const CVString& tmpPast, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, int a, int b, int c, int d, int e) {
  if (cfgRoot.IsEmpty() || offlineRoot.IsEmpty() || tmpRoot.IsEmpty() || a < 0 || b < 0 ||
      buffer == nullptr || cfg == nullptr) {
    return 0;
  }
  Release();
  m_cache.Init(b);
  if (m_tmp.Init(tmpRoot, tmpPast, cfg, buffer, &m_cache, c, d, e) == 0) {
    Release();
    return 0;
  }
  return 1;
}

void CQVDDDataset::Release() {
  m_tmp.Release();
  m_cache.Release();
}

int CQVDDDataset::IsExisted(const CQVDBID& key) {
  if (m_cache.IsExisted(key) != 0) return 1;
  return m_tmp.IsExisted(key);
}

std::shared_ptr<CQVDBEntiy> CQVDDDataset::Query(const CQVDBID& key) {
  if (auto cached = m_cache.Query(key)) return cached;
  std::shared_ptr<CQVDBEntiy> entity(m_tmp.Query(key));
  if (entity) m_cache.Push(key, entity);
  return entity;
}

int CQVDDDataset::OnCommand(int action) {
  return action >= 500 && action <= 502 ? m_tmp.OnCommand(action) : 0;
}

}  // namespace _korva_vi
