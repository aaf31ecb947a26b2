/*
 * Answers whether offline packages hold vector map data for a level and rectangle, and reads it.
 * One frame, guarded by m_frameLock, is tried first with the package it has open; after that the
 * configuration's index names candidate packages to try in turn. Init must succeed before the
 * index can be used, since it supplies the configuration pointer.
 */
#include "engine/data/CQVMDDataVMP.h"

#include "engine/base/CVArray.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/CQVMDDataTMP.h"
#include "engine/data/CQVMDDataset.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

std::atomic<int> g_bHasOffPackage{0};

namespace {

// Budgets for BudgetLock: IsExisted uses only kNoWait, while Query uses kWait for the index and
// for the named packages.
constexpr unsigned kNoWait = 0;
constexpr unsigned kWait = 0xFFFFFFFFu;

// Holds a CVMutex taken with a budget, for one scope.
class BudgetLock {
 public:
  BudgetLock(CVMutex& mutex, unsigned ms) : m_mutex(mutex), m_held(mutex.Lock(ms) != 0) {}
  ~BudgetLock() {
    // Unlocks only what was really taken; callers must ask held() before touching the guarded
    // data.
    if (m_held) m_mutex.Unlock();
  }
  BudgetLock(const BudgetLock&) = delete;
  BudgetLock& operator=(const BudgetLock&) = delete;
  bool held() const { return m_held; }

 private:
  CVMutex& m_mutex;
  const bool m_held;
};

}  // namespace

// The counters are read and zeroed in one atomic step, so each call reports the requests since the
// previous one and none is lost in between. The package flag is only read.
int CQVMTStatistics_info_log(int& hasOfflinePackage, std::uint32_t& offlineRequests,
                             std::uint32_t& onlineRequests, std::uint32_t& cacheRequests) {
  hasOfflinePackage = g_bHasOffPackage.load();
  offlineRequests = static_cast<std::uint32_t>(g_ulOfflineReqNum.exchange(0));
  onlineRequests = static_cast<std::uint32_t>(g_ulOnlinesReqNum.exchange(0));
  cacheRequests = static_cast<std::uint32_t>(g_ulOnCacheReqNum.exchange(0));
  return 1;
}

CQVMDDataVMP::CQVMDDataVMP() {
  // The mutex has to be created before the guard on the next line can take it.
  m_frameLock.Create(nullptr, 1);
  CVMutexGuard lock(m_frameLock);
  m_frame.m_nDataKind = kQVMDVectorKind;
}

CQVMDDataVMP::~CQVMDDataVMP() { Release(); }

int CQVMDDataVMP::Init(const CVString& offlineDir, const CVString& secondDir, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, int cacheSize) {
  // The second directory is the previous temporary-store folder, which may
  // be empty.
  if (offlineDir.IsEmpty() || cfg == nullptr || buffer == nullptr) return 0;
  m_strOfflineDir = offlineDir;
  m_strSecondDir = secondDir;
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  if (CVFile::IsDirectoryExist(offlineDir.GetBuffer()) == 0) {
    CVFile::CreateDirectory(offlineDir.GetBuffer());
  }
  int ok = 0;
  {
    CVMutexGuard lock(m_frameLock);
    ok = m_frame.Init(offlineDir, cacheSize, buffer, cfg);
  }
  // Tested after the guard's scope has closed, because Release takes m_frameLock itself.
  if (ok == 0) {
    Release();
    return 0;
  }
  return 1;
}

void CQVMDDataVMP::Release() {
  m_strOfflineDir.Empty();
  m_strSecondDir.Empty();
  m_pDataCfg = nullptr;
  m_pBuffer = nullptr;
  CVMutexGuard lock(m_frameLock);
  m_frame.Release();
}

int CQVMDDataVMP::IsExisted(std::uint16_t level, const CVRect* rect, int* version, int describe) {
  if (rect == nullptr || describe == 0) return 0;
  const int wanted = PackageClass(level);
  {
    BudgetLock lock(m_frameLock, kNoWait);
    // A busy frame gives 0 at once, so 0 means "not found now" and does not prove that the data is
    // absent.
    if (!lock.held()) return 0;
    if (m_frame.IsOpened() != 0 && m_frame.GetClassTag() == wanted &&
        m_frame.IsExisted(m_frame.GetName(), wanted, level, rect, version, 0) != 0) {
      return 1;
    }
  }
  if (m_pDataCfg == nullptr) return 0;
  CVArray<CVString> names;
  {
    // The index lock covers only the copying of names and is dropped before the frame is locked
    // again.
    BudgetLock lock(m_pDataCfg->userdat.lock, kNoWait);
    if (!lock.held()) return 0;
    m_pDataCfg->userdat.Query(level, rect, describe, names);
  }
  for (int i = 0; i < names.GetSize(); ++i) {
    // The lock is taken anew for each package, so other threads can use the frame between two
    // candidates; a package met while the frame is busy is skipped.
    BudgetLock lock(m_frameLock, kNoWait);
    if (lock.held() && m_frame.IsExisted(names[i], wanted, level, rect, version, 0) != 0) return 1;
  }
  return 0;
}

std::unique_ptr<CQVDBEntiy> CQVMDDataVMP::Query(std::uint16_t level, const CVRect* rect,
                                                int describe) {
  if (rect == nullptr || describe == 0) return nullptr;
  const int wanted = PackageClass(level);
  {
    BudgetLock lock(m_frameLock, kNoWait);
    // A busy frame does not end the call here, unlike in IsExisted: the search goes on through the
    // index, where it waits.
    if (lock.held() && m_frame.IsOpened() != 0 && m_frame.GetClassTag() == wanted) {
      if (auto entity = m_frame.Query(m_frame.GetName(), wanted, level, rect)) return entity;
    }
  }
  if (m_pDataCfg == nullptr) return nullptr;
  CVArray<CVString> names;
  {
    BudgetLock lock(m_pDataCfg->userdat.lock, kWait);
    if (!lock.held()) return nullptr;
    m_pDataCfg->userdat.Query(level, rect, describe, names);
  }
  for (int i = 0; i < names.GetSize(); ++i) {
    BudgetLock lock(m_frameLock, kWait);
    if (!lock.held()) continue;
    // The first package that yields an entity wins, in the order the index listed them.
    if (auto entity = m_frame.Query(names[i], wanted, level, rect)) return entity;
  }
  return nullptr;
}

}  // namespace _korva_vi
