// CQVDEQuery: the one entry through which the map controller and its
// layers reach map data (component "korva_map_vmapdata_0", interface
// "korva_map_vmapdata_engine", a process-wide singleton). It owns the data
// configuration owner, one shared decode buffer of 262144 bytes and one
// engine per data kind, created by name through the engine factory
// "korva_map_qvde_base_0"; it routes every query to the engine of its query
// type (initialising it on first use) and every numbered action to the
// engine or configuration owner that takes it.
//
// The kinds this build has an engine for are listed once, in kEngineKinds
// (CQVDEQuery.cpp): the vector map, satellite imagery and the heat map are
// built in; the traffic and indoor engines come from constructors their
// library registers (IVQVDEBaseFactory::Register). A slot without an engine
// answers its queries 0 or none and its actions -1, as the mist slot's
// always do. Traffic event labels (type 16, label 256) are the traffic
// engine's GetLable of one key spanning the view.
//
// Threads: Init and DataRelease run while no query does (the map controller
// calls them before loading starts). Queries come from the map
// controller's data thread; OnCommand, the cache calls and
// ReleaseCacheData may come from the view code's thread. ReleaseCacheData
// only marks the shared buffer and the map engine's memory cache; both are
// released at the start of the next query on the data thread. The facade
// holds no lock of its own; each engine protects its own stores.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVArray.h"
#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBID.h"
#include "engine/system/IVInterface.h"

namespace _korva_vi {

class CQVDEDataCfg;
class CQVDEDataMap;

// Query types: the data kind a query names.
enum EQVDEQueryType : std::int32_t {
  QVDE_QUERY_NONE = -1,
  QVDE_QUERY_MAP = 1,
  QVDE_QUERY_TRAFFIC = 16,
  QVDE_QUERY_SATELLITE = 256,
  QVDE_QUERY_SATELLITE_ROADS = 257,  // satellite imagery with the vector roads over it
  QVDE_QUERY_INDOOR = 4112,
  QVDE_QUERY_HEATMAP = 0x1000001,
  QVDE_QUERY_MIST = 0x1000002,
  QVDE_QUERY_FURTHER = 0x1000003,
};

// Label types of GetLable.
enum EQVDELabelType : std::int32_t {
  QVDE_LABEL_ALL = 0,
  QVDE_LABEL_POINTS = 1,
  QVDE_LABEL_ROADS = 16,
  QVDE_LABEL_TRAFFIC_EVENTS = 256,
};

constexpr const char* kMapDataEngineName = "korva_map_vmapdata_0";
constexpr const char* kMapDataEngineInterface = "korva_map_vmapdata_engine";
constexpr const char* kKindEngineFactoryName = "korva_map_qvde_base_0";

class IVMapDataengineInterface : public _korva_framework::IVInterface {
 public:
  virtual int Init(const CVString& cfgRoot, const CVString& styleRoot, const CVString& indoorRoot,
                   const CVString& offlineRoot, const CVString& tmpRoot,
                   const CVString& tmpPastRoot, const CVString& importRoot, _VSize viewSize,
                   int screenType, int mapLimit, int satelliteLimit, int trafficLimit,
                   int fourthLimit) = 0;
  virtual int GetIDSet(int type, std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                       int request, CVBundle* bundle, unsigned expand, CVRect* ignored) = 0;
  virtual int GetIDSet(int type, std::uint16_t level, tagQuadrangle* view,
                       const CVString& buildingId, CVArray<CQVDBID>& ids, int flag) = 0;
  virtual int IsExisted(int type, const CVArray<CQVDBID>& ids) = 0;
  virtual int GetIDThumb(int type, std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                         int flag) = 0;
  virtual int GetIDTab(int type, std::uint16_t level, tagQuadrangle* view,
                       const CVArray<CQVDBID>& ids, CVArray<CQVDBID>& tab, CVBundle* bundle) = 0;
  virtual CQVDBEntiySet* GetBacks(int type, CQVDBID* keys, int count, CVBundle* ignored) = 0;
  virtual CQVDBEntiySet* GetLable(int type, std::uint16_t level, tagQuadrangle* view, int labelType,
                                  CVBundle* bundle) = 0;
  virtual int OnCommand(int action, void* in, void** out) = 0;
  virtual int DataRelease() = 0;
  virtual void ReleaseCacheData() = 0;
  virtual IVQVDBaseInterface* GetIts() = 0;
  virtual IVQVDBaseInterface* GetDom() = 0;
  virtual IVQVDBaseInterface* GetMap() = 0;
  // The interface's own answer: none.
  virtual IVQVDBaseInterface* GetIdr() { return nullptr; }
  virtual int CloseCache() = 0;
  virtual int ResumeCache() = 0;

 protected:
  ~IVMapDataengineInterface() = default;
};

class CQVDEQuery final : public IVMapDataengineInterface {
 public:
  static constexpr unsigned kBufferSize = 262144;

  // The singleton, made on the first call (no reference yet).
  static CQVDEQuery* GetInstance();
  // 1 while the facade is initialised.
  static bool IsInstanceOK() { return s_bIntanceOK.load(); }

  _korva_framework::VHRESULT QueryInterface(const CVString& iid, void** out) override;
  int Release() override;
  int AddRef() override;

  int Init(const CVString& cfgRoot, const CVString& styleRoot, const CVString& indoorRoot,
           const CVString& offlineRoot, const CVString& tmpRoot, const CVString& tmpPastRoot,
           const CVString& importRoot, _VSize viewSize, int screenType, int mapLimit,
           int satelliteLimit, int trafficLimit, int fourthLimit) override;
  int GetIDSet(int type, std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
               int request, CVBundle* bundle, unsigned expand, CVRect* ignored) override;
  int GetIDSet(int type, std::uint16_t level, tagQuadrangle* view, const CVString& buildingId,
               CVArray<CQVDBID>& ids, int flag) override;
  int IsExisted(int type, const CVArray<CQVDBID>& ids) override;
  int GetIDThumb(int type, std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                 int flag) override;
  int GetIDTab(int type, std::uint16_t level, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
               CVArray<CQVDBID>& tab, CVBundle* bundle) override;
  CQVDBEntiySet* GetBacks(int type, CQVDBID* keys, int count, CVBundle* ignored) override;
  CQVDBEntiySet* GetLable(int type, std::uint16_t level, tagQuadrangle* view, int labelType,
                          CVBundle* bundle) override;
  // The routed receiver's answer; -1 when nobody takes the action.
  int OnCommand(int action, void* in, void** out) override;
  int DataRelease() override;
  void ReleaseCacheData() override;
  IVQVDBaseInterface* GetIts() override { return m_slots[kTraffic]; }
  IVQVDBaseInterface* GetDom() override { return m_slots[kSatellite]; }
  IVQVDBaseInterface* GetMap() override { return m_slots[kMap]; }
  int CloseCache() override;
  // Opens (not resumes) the temporary stores again.
  int ResumeCache() override;

  IVQVDBaseInterface* GetHem() { return m_slots[kHeatMap]; }
  // The slot of a query type (257 and unknown types: none).
  IVQVDBaseInterface* GetQVDBase(int type);
  // The slot's engine is there and initialised, or is initialised now.
  int CheckQVDEBase(int type);
  int InitQVDEBase(int type);
  CQVDEDataCfg* GetDataCfg() { return m_cfg.get(); }

  // Slots, in the facade's order.
  enum Slot : int { kMap, kSatellite, kIndoor, kHeatMap, kMist, kTraffic, kFurther, kSlotCount };

 private:
  CQVDEQuery() = default;
  ~CQVDEQuery();

  // Registers the engine factory and creates the engines this build has;
  // the first failure's code (everything made is released).
  int OnCreate();
  void OnDestory();
  // Every query's guard: a known type, a view with a non-empty bound and an
  // engine that is (or can be) initialised. Applies a pending cache release.
  bool Guard(int type, tagQuadrangle* view);
  void ApplyPendingRelease();
  CQVDEDataMap* MapEngine();

  std::unique_ptr<CQVDBBuffer> m_buffer;
  std::unique_ptr<CQVDEDataCfg> m_cfg;
  IVQVDBaseInterface* m_slots[kSlotCount] = {};  // one reference each
  struct Params {
    CVString cfgRoot, styleRoot, indoorRoot, offlineRoot, tmpRoot, tmpPastRoot, importRoot;
    _VSize viewSize{0, 0};
    int screenType = 0;
    int mapLimit = 0, trafficLimit = 0, satelliteLimit = 0, fourthLimit = 0;  // fourth unused
  } m_params;
  std::atomic<std::int32_t> m_nRefCount{0};
  std::atomic<bool> m_releasePending{false};

  static CQVDEQuery* m_DataEngine;
  static std::atomic<bool> s_bIntanceOK;
};

// The component factories: the facade ("korva_map_vmapdata_engine") and the
// kind engines (a new engine of the named kind each time).
class IVMapDataengineFactory {
 public:
  static _korva_framework::VHRESULT CreateInstance(const CVString& iid, void** out);
};
// Makes the kind engines by interface name. The vector map engine is built
// in; engines of libraries above engine/data (traffic, indoor) are made from
// constructors those libraries register by interface name, so engine/data
// never links them. The registration must happen before the facade creates
// its engines (the map controller's Init, or a test). Any thread.
class IVQVDEBaseFactory {
 public:
  using Maker = IVQVDBaseInterface* (*)();
  static _korva_framework::VHRESULT CreateInstance(const CVString& iid, void** out);
  // Keeps `make` for the engine named `interfaceName` (a later call for the
  // same name replaces it; null forgets it). 0 for a null or empty name.
  static int Register(const char* interfaceName, Maker make);
};

}  // namespace _korva_vi
