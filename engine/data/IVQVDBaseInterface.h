// IVQVDBaseInterface: the one interface every kind engine of the map data
// implements (vector map, satellite imagery, heat map, traffic, indoor), so
// that the data-engine facade can hold one engine per data kind and route
// queries and numbered actions to it.
//
// What the facade relies on from every engine:
// - Init answers non-zero on success and sets the flag IsInitOK reads;
//   DataRelease clears it.
// - Release answers 0 when the engine destroyed itself.
// - An entity set handed out by GetBacks or GetLable stays owned by the
//   engine and valid until that engine's next query that hands out an
//   entity set; callers copy what they keep.
// - GetIDSet with a request flag of 0 never starts network traffic; only a
//   non-zero flag may start downloads of missing tiles.
//
// Threads: queries reach an engine from the map controller's data thread.
// The interface holds no lock; each engine protects its own caches and
// stores. The operations below are declared in the order of the engines'
// virtual table; there is no virtual destructor (an engine ends itself in
// Release).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVString.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/model/CQVDBID.h"
#include "engine/system/IVInterface.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVDBEntiySet;
class CQVDEDataCfg;
class CVBundle;

// Set by the map controller when traffic is switched on; the traffic
// dataset clears it (compare-exchange) once it has reported the switch-on
// with its first tile request for a city with real-time traffic.
extern std::atomic<int> g_bItsSwitchToShow;

// A numbered action of the data engines (a 32-bit code); the codes and
// their routing belong to the data-engine facade.
enum EQVDBAction : std::int32_t {};

class IVQVDBaseInterface : public _korva_framework::IVInterface {
 public:
  // Configuration root, offline package root, temporary-store root, the
  // previous temporary-store root, the configuration owner (borrowed), the
  // shared decode buffer (borrowed) and five engine-specific numbers.
  virtual int Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tmpRoot,
                   const CVString& tmpPastRoot, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int a,
                   int b, int c, int d, int e) = 0;
  // The keys covering the view at `level`; a non-zero `request` may start
  // downloads of the missing ones.
  virtual int GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids, int request,
                       CVBundle* bundle) = 0;
  // The keys of one building's tiles. Default: 0.
  virtual int GetIDSet(std::uint16_t level, tagQuadrangle* view, const CVString& buildingId,
                       CVArray<CQVDBID>& ids, int request);
  // 1 when the data of every key is at hand. Default: 0.
  virtual int IsExisted(const CVArray<CQVDBID>& ids);
  // Default: 0.
  virtual int GetIDThumb(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids, int flag);
  // Coarser keys already at hand that stand in for `ids`. Default: 0.
  virtual int GetIDTab(std::uint16_t level, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
                       CVArray<CQVDBID>& tab, CVBundle* bundle);
  // The background layers of `count` keys; `set` stays owned by the engine.
  virtual int GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) = 0;
  // The labels of `count` keys; `set` stays owned by the engine. Default: 0.
  virtual int GetLable(CQVDBID* keys, int count, CQVDBEntiySet*& set);
  // The action's result, or -1 when the engine takes no such action.
  virtual int OnCommand(EQVDBAction action, void* in, void** out) = 0;
  virtual int DataRelease() = 0;
  // Drops the memory cache. Default: nothing.
  virtual void ReleaseCacheData();
  // Open / close the temporary store. Default: 0.
  virtual int OpenCache();
  virtual int CloseCache();
  // Default: 0.
  virtual int ResumeCache();
  // The "initialised" flag.
  virtual int IsInitOK();

 protected:
  IVQVDBaseInterface() = default;
  ~IVQVDBaseInterface() = default;

  std::atomic<std::int32_t> m_nRefCount{0};
  int m_bInitOK = 0;                   // set by a successful Init, cleared by DataRelease
  CQVDEDataCfg* m_pDataCfg = nullptr;  // borrowed from the facade
};

// The reference count and interface query every kind engine has: it answers
// to Derived::kInterfaceName (adding a reference) and the release of its last
// reference destroys it. Derived makes this class a friend when its
// destructor is private.
template <class Derived>
class CountedKindEngine : public IVQVDBaseInterface {
 public:
  _korva_framework::VHRESULT QueryInterface(const CVString& iid, void** out) override {
    if (out == nullptr || iid.Compare(Derived::kInterfaceName) != 0) {
      return _korva_framework::V_E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<IVQVDBaseInterface*>(this);
    return _korva_framework::V_S_OK;
  }
  int AddRef() override { return ++m_nRefCount; }
  int Release() override {
    const int count = --m_nRefCount;
    if (count == 0) delete static_cast<Derived*>(this);
    return count;
  }

 protected:
  CountedKindEngine() = default;
  ~CountedKindEngine() = default;
};

}  // namespace _korva_vi
