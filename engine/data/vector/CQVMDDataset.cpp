/*
 * Looks a tile up in the memory cache, then in the offline packages, then in the temporary store,
 * and passes requests on to that store's online loader. Query pushes what it finds in the last two
 * into the memory cache, so a later lookup can end there. IsExisted follows the same order but
 * leaves the cache as it is.
 */
#include "engine/data/vector/CQVMDDataset.h"

namespace _korva_vi {

std::atomic<unsigned long> g_ulOfflineReqNum{0};
std::atomic<unsigned long> g_ulOnCacheReqNum{0};

CQVMDDataset::CQVMDDataset()
    : m_tmp_holder(std::make_unique<CQVMDDataTMP>()),
      m_tmp(*m_tmp_holder),
      m_vmp(std::make_unique<CQVMDDataVMP>()) {
  m_tmp.m_nMode = 1;
}

CQVMDDataset::~CQVMDDataset() { Release(); }

int CQVMDDataset::Init(const CVString& cfgRoot, const CVString& offlineRoot,
                       const CVString& tmpRoot, const CVString& tmpSecondDir,
                       const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int a,
                       int b, int c, int d, int e) {
  if (cfgRoot.IsEmpty() || offlineRoot.IsEmpty() || tmpRoot.IsEmpty() || a < 0 || b < 0 ||
      buffer == nullptr || cfg == nullptr) {
    return 0;
  }
  Release();
  if (m_cache.Init(b, 0) == 0) return 0;
  // The offline packages lie beside the package root's last folder.
  const CVString offlineDir =
      offlineRoot.GetLength() > 2 ? offlineRoot.Left(offlineRoot.GetLength() - 2) : CVString();
  // Cutting two characters fits a last folder of one letter and its separator: "/map/h/" becomes
  // "/map/". A root of two characters or fewer gives an empty text.
  if (m_vmp->Init(offlineDir, tmpPast, cfg, buffer, a) == 0) {
    Release();
    return 0;
  }
  if (m_tmp.Init(tmpRoot, tmpSecondDir, cfg, buffer, c, d, e) == 0) {
    Release();
    return 0;
  }
  return 1;
}

void CQVMDDataset::Release() {
  m_vmp->Release();
  m_tmp.Release();
}

int CQVMDDataset::OnCommand(int action, void* in, void** out) {
  if (action == 100 || action == 101 || action == 108 || (action >= 200 && action <= 217) ||
      action == 1000) {
    return static_cast<int>(m_vmp->OnCommand(action, in, out));
  }
  if (action >= 300 && action <= 303) return m_tmp.OnCommand(action, static_cast<int*>(in));
  return 0;
}

int CQVMDDataset::CheckMapMission(CQVDEDataCfg* cfg) { return m_vmp->CheckMapMission(cfg); }

// Version and level are not copied, so a tile has one cache entry whatever version its key
// carries, including one written into it by IsExisted.
CQVDBID CQVMDDataset::CacheKey(const CQVDBID& key) {
  CQVDBID out;
  out.subKind = 4;
  out.levelIndex = key.levelIndex;
  out.block1 = key.block1;
  out.block2 = key.block2;
  out.block3 = key.block3;
  out.block4 = key.block4;
  out.bound = key.bound;
  return out;
}

int CQVMDDataset::IsExisted(CQVDBID& key, int describe, int cacheOnly) {
  // A cached tile answers 1 before any version is compared, so a stale stored copy is not noticed
  // while the tile stays in the cache.
  if (m_cache.IsExisted(CacheKey(key)) != 0) return 1;
  if (cacheOnly != 0) return 0;
  // The offline part leaves the key's version alone.
  int version = static_cast<int>(key.version);
  if (m_vmp->IsExisted(key.level, &key.bound, &version, describe) != 0) return 1;
  return m_tmp.IsExisted(key);
}

std::shared_ptr<CQVDBEntiy> CQVMDDataset::Query(const CQVDBID& key, int describe, int cacheOnly) {
  const CQVDBID normal = CacheKey(key);
  if (auto cached = m_cache.Query(normal)) return std::static_pointer_cast<CQVDBEntiy>(cached);
  if (cacheOnly != 0) return nullptr;
  // The offline part is asked with the caller's key because it needs the level, which the
  // normalised key lacks.
  if (std::unique_ptr<CQVDBEntiy> offline = m_vmp->Query(key.level, &key.bound, describe)) {
    offline->SetID(normal);
    ++g_ulOfflineReqNum;
    std::shared_ptr<CQVDBEntiy> entity(std::move(offline));
    m_cache.Push(normal, entity);
    return entity;
  }
  std::unique_ptr<CQVDBEntiy> stored = m_tmp.Query(normal);
  if (!stored) return nullptr;
  ++g_ulOnCacheReqNum;
  // Shared ownership keeps the entity alive for the caller even after ReleaseMemoryCache drops the
  // cache's own reference.
  std::shared_ptr<CQVDBEntiy> entity(std::move(stored));
  m_cache.Push(normal, entity);
  return entity;
}

int CQVMDDataset::Request(CQVDBID** keys, int count, int describe) {
  return describe == 1 ? m_tmp.Request(keys, count) : 0;
}

}  // namespace _korva_vi
