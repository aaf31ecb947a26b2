/*
 * Looks a tile up in the memory cache first and in the temporary store second, and caches what the
 * store decodes. Downloads and actions go straight to the store. The store borrows a pointer to
 * the cache, so both are set up and released together.
 */
#include "engine/data/heatmap/CQVDHDataset.h"

#include "engine/base/tick_source.h"

namespace _korva_vi {

CQVDHDataset::CQVDHDataset()
    : m_tmp_holder(std::make_unique<CQVDHDataTMP>()), m_tmp(*m_tmp_holder) {}

// m_cache is declared after the store and so is destroyed first; Release makes the store forget
// its cache pointer before that.
CQVDHDataset::~CQVDHDataset() { Release(); }

int CQVDHDataset::Init(const CVString& cfgRoot, const CVString& dataRoot, const CVString& folder,
                       const CVString& previousFolder, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
                       int reserve, int capacity, int memoryRecords, int recordLimit,
                       int byteLimit) {
  if (cfgRoot.IsEmpty() || dataRoot.IsEmpty() || folder.IsEmpty() || reserve < 0 || capacity < 0 ||
      cfg == nullptr || buffer == nullptr) {
    return 0;
  }
  Release();
  m_cache.Init(capacity);
  if (m_tmp.Init(folder, previousFolder, cfg, buffer, &m_cache, memoryRecords, recordLimit,
                 byteLimit) == 0) {
    Release();
    return 0;
  }
  return 1;
}

void CQVDHDataset::Release() {
  m_tmp.Release();
  m_cache.Release();
}

int CQVDHDataset::IsExisted(const CQVDBID& key) {
  if (m_cache.IsExisted(key) != 0) return 1;
  return m_tmp.IsExisted(key);
}

std::shared_ptr<CQVDBEntiy> CQVDHDataset::Query(CQVDBID& key, int& found, int& expired,
                                                int decode) {
  if (auto cached = m_cache.Query(key)) {
    found = 1;
    if (key.aux1 < VSysTimeSecs()) expired = 1;
    return cached;
  }
  std::shared_ptr<CQVDBEntiy> entity(m_tmp.Query(key, found, expired, decode));
  // The store has by now written the record's version, expiry and kind into key, so the entity is
  // filed under the updated key.
  if (entity) m_cache.Push(key, entity);
  return entity;
}

int CQVDHDataset::OnCommand(int action, void* in, void** out) {
  // Integer division: 800 to 803 give 200, while 799 gives 199 and 804 gives 201.
  return action / 4 == 200 ? m_tmp.OnCommand(action, in, out) : 0;
}

}  // namespace _korva_vi
