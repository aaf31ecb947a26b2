// CQVDEDataITS: the kind engine of real-time traffic ("korva_map_qvde_its_engine").
// It enumerates the traffic tiles of a view, asks its dataset which are
// stored and has the missing or due ones requested, and hands out the
// stored tiles and the event labels of a view. Register() puts its
// constructor into the kind-engine factory.
//
// Entities handed out by GetBacks and GetLBEvt stay valid until the next
// call of the same query (or DataRelease): the engine keeps a shared
// reference to each in a list of its own besides the dataset's caches.
//
// Threads: GetIDSet, GetBacks, GetLable and GetLBEvt on the data thread;
// SetTime on the thread that sets the prediction time; OnCommand on any.
// m_lock guards the last level and bound, the cached key list and the
// rebuild flag; m_handLock the handed-out lists and the result set. Neither
// is held while the dataset is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/traffic_indoor/traffic/CQVIDDataset.h"

namespace _korva_vi {

class CQVDEDataITS final : public IVQVDBaseInterface {
 public:
  static constexpr const char* kInterfaceName = "korva_map_qvde_its_engine";
  static constexpr int kMaxKeys = 400;

  // A new engine (count 0); the factory's constructor.
  static IVQVDBaseInterface* Create();
  // Registers Create with the kind-engine factory; 1.
  static int Register();

  _korva_framework::VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int Init(const CVString& cfgRoot, const CVString& vmpRoot, const CVString& tmpRoot,
           const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int labelCacheLimit,
           int backsCacheLimit, int memoryEntries, int fileEntries, int byteLimit) override;
  int GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids, int request,
               CVBundle* bundle) override;
  using IVQVDBaseInterface::GetIDSet;
  int GetIDTab(std::uint16_t level, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
               CVArray<CQVDBID>& tab, CVBundle* bundle) override;
  int GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) override;
  int GetLable(CQVDBID* keys, int count, CQVDBEntiySet*& set) override;
  int OnCommand(EQVDBAction action, void* in, void** out) override;
  int DataRelease() override;
  int OpenCache() override;
  int CloseCache() override;

  int GetLBEvt(CQVDBID* keys, int count, CQVDBEntiySet*& set);
  // Real-time traffic for 0, 0, 0; otherwise the prediction for that time.
  void SetTime(int week, int hour, int minute);
  // 1 when a key of the cached list is due for refresh.
  int IsHaveBlockExpired();

  CQVIDDataset& Dataset() { return *m_dataset; }

 private:
  CQVDEDataITS();
  ~CQVDEDataITS();
  // Keeps this call's entities in `list` (the previous call's go) and
  // fills the result set with them.
  int Hand(std::vector<std::shared_ptr<CQVDBEntiy>> found,
           std::vector<std::shared_ptr<CQVDBEntiy>>& list, CQVDBEntiySet& result,
           const CQVDBID* keys, int count, CQVDBEntiySet*& set);

  std::recursive_mutex m_lock;
  std::uint16_t m_level = 0;  // guarded by m_lock
  CVRect m_bound;             // guarded by m_lock
  CVArray<CQVDBID> m_cached;  // guarded by m_lock
  int m_bRebuild = 0;         // guarded by m_lock
  std::mutex m_handLock;
  // One result set per query, so a label query leaves the tiles handed
  // out before it in place.
  CQVDBEntiySet m_backsSet;                                 // guarded by m_handLock
  CQVDBEntiySet m_labelSet;                                 // guarded by m_handLock
  std::vector<std::shared_ptr<CQVDBEntiy>> m_handedBacks;   // guarded by m_handLock
  std::vector<std::shared_ptr<CQVDBEntiy>> m_handedLabels;  // guarded by m_handLock
  CQVDBBuffer* m_pBuffer = nullptr;                         // not owned; set by Init
  std::unique_ptr<CQVIDDataset> m_dataset;
};

}  // namespace _korva_vi
