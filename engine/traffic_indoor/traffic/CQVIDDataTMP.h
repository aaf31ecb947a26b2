// CQVIDDataTMP: the traffic tiles received from the server, and the tile
// queries of the traffic engine. A tile record carries a shape (road
// polylines) and a state (one congestion value per polyline); the latest
// record that carried a state is kept in an index store held in memory
// only, the latest that carried a shape in a data store backed by the file
// "ITTempdat.sdb" in the temp folder, both under the tile's cache key
// ("level_column_row"). A shape found in neither is read from the attached
// offline traffic files. It also builds the tile request missions and parses
// each received traffic package.
//
// Stored values are copies of the package's records with the receive time
// written at offset 10; the receive buffer is never written. A record that
// does not decode is removed from its store (so the tile is requested again)
// and counted in LogMonitorIts.
//
// Threads: Init, Release and AttachDataVMP on the owner's thread before and
// after use. RstParse (socket thread), GetMission and GetPreMission run
// under the owner's lock (the traffic dataset's), which also guards the
// package (GetPackage). Query and IsExisted on the data thread. OnCommand,
// OpenCache and CloseCache on any thread. Each store is used only under its
// own recursive lock, and the two locks are never held together; no lock is
// held while the offline reader or the message bus is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/traffic_indoor/traffic/CQVIDBinaryPackage.h"
#include "engine/traffic_indoor/traffic/CQVIDDataTMPEntity.h"

namespace _korva_framework {
class IVDataStorageInterface;
}

namespace _korva_vi {

class CQVDBBuffer;
class CQVDBMission;
class CQVDEDataCfg;
class CQVIDCache;
class CQVIDDataVMP;

class CQVIDDataTMP {
 public:
  static constexpr int kActionSize = 400;
  static constexpr int kActionClean = 401;
  static constexpr int kActionSave = 405;
  static constexpr int kMissionType = 13;
  static constexpr int kKeysPerUrl = 30;
  static constexpr int kMaxKeys = 400;
  // A state older than this is not drawn.
  static constexpr std::uint32_t kStateLifetime = 1800;
  static constexpr unsigned kSaveLockMs = 2000;
  static constexpr int kIndexEntries = 500;
  static constexpr unsigned kMessage = 65289;  // new data of a kind
  static constexpr unsigned kMessageTraffic = 21;

  // Registers the storage component and creates both stores from it
  // (either may be missing when the component cannot be created).
  CQVIDDataTMP();
  // Releases both stores, each under its lock.
  ~CQVIDDataTMP();
  CQVIDDataTMP(const CQVIDDataTMP&) = delete;
  CQVIDDataTMP& operator=(const CQVIDDataTMP&) = delete;

  // 0 when the configuration, buffer or cache is null or `tmpRoot` empty.
  // Otherwise keeps the two folders and the three pointers (none owned),
  // creates the temp folder, opens the index store in memory (500 entries)
  // and the data store "ITTempdat" in `tmpRoot` with the given memory
  // entries, file entries and byte limit, and answers 1.
  int Init(const CVString& tmpRoot, const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
           CQVIDCache* cache, int memoryEntries, int fileEntries, int byteLimit);
  // Forgets the temp folder and the three pointers; the stores stay open.
  void Release();

  // 400: OnTemporyGetSize; 401: OnTemporyClean; 405: OnTemporySave; else 0.
  int OnCommand(EQVDBAction action, void* in, void** out);
  // The data store's length in bytes; 0 without a store.
  int OnTemporyGetSize();
  // Clears both stores; when the legacy folder is set and is not the temp
  // folder, deletes "ITTempidx.tmp" and "ITTempdat.tmp" there. 1.
  int OnTemporyClean();
  // Flushes the data store, waiting at most 2000 ms for its lock: the
  // flush's result, or 0 without a store or the lock.
  int OnTemporySave();
  // The data store's Open() / Close(); 0 without a store.
  int OpenCache();
  int CloseCache();

  // Keeps the offline reader (not owned) the shapes fall back to; 0 for null.
  int AttachDataVMP(CQVIDDataVMP* vmp);

  // The package the owner loads with the request's keys before the first
  // chunk and that RstParse reads. Under the owner's lock.
  CQVIDBinaryPackage& GetPackage() { return m_package; }

  // The whole body received so far. Stores the records completed since the
  // last call: -1 when the body does not read or completes nothing new; 1
  // when a store write of this pass succeeded (message 65289 / 21 posted
  // once); 0 otherwise. When shapes arrived, the offline files learn the
  // package's changed city shape stamps. `error` is not written.
  int RstParse(const unsigned char* data, unsigned length, int& error);

  // The mission for real-time tiles: keys walked from the last to the first
  // (null entries and keys without a request text skipped) into `out`
  // (emptied first, at most 400), the first 30 of them in the URL. Type 13,
  // named "ITSBack"; 1, or 0 when no key or URL came out.
  int GetMission(CQVDBID** keys, int count, CVArray<CQVDBID>& out, CQVDBMission& mission);
  int GetMission(CQVDBID* keys, int count, CVArray<CQVDBID>& out, CQVDBMission& mission);
  // The same for the prediction of week, hour and minute. The form over key
  // pointers (a new request) puts every key taken in the URL; the form over
  // a key array (a continuation) only the first 30.
  int GetPreMission(CQVDBID** keys, int count, int week, int hour, int minute,
                    CVArray<CQVDBID>& out, CQVDBMission& mission);
  int GetPreMission(CQVDBID* keys, int count, int week, int hour, int minute, CVArray<CQVDBID>& out,
                    CQVDBMission& mission);

  // The tile's shape is known (stored or offline): an entity without
  // geometry whose key carries the shape version (third field) and, when
  // the stored state is fresh for its interval and no city stamp is newer,
  // the state time, state version and interval (first, second and fourth
  // fields; 0 otherwise). Null without a shape.
  std::unique_ptr<CQVDBEntiy> IsExisted(const CQVDBID* key);
  // The tile to draw: one layer of type 4 per element holding its arcs
  // (object kind 4) by style, the key's fields set as for IsExisted. Null
  // without a shape, without a valid state, or for a state older than
  // 1800 s.
  std::unique_ptr<CQVDBEntiy> Query(const CQVDBID* key);
  // 1 when `data` decodes as a shape whose bound is the key's; otherwise the
  // entity is released and the answer is 0.
  int ParserShapeData(const CQVDBID* key, const char* data, int length, CQVIDDataTMPEntity& entity);

 private:
  struct StoreRelease {
    void operator()(_korva_framework::IVDataStorageInterface* store) const;
  };
  using Store = std::unique_ptr<_korva_framework::IVDataStorageInterface, StoreRelease>;
  enum class Write { kNone, kStored, kFailed };

  // Replaces the stored value of `name` by a stamped copy of `record`.
  static Write StoreStamped(CVMutex& lock, _korva_framework::IVDataStorageInterface* store,
                            const CVString& name, const char* record, std::uint64_t length,
                            std::uint32_t now);
  // Stores the stored value of `name` again, stamped; kNone when there is none.
  static Write RestoreStamped(CVMutex& lock, _korva_framework::IVDataStorageInterface* store,
                              const CVString& name, std::uint32_t now);
  // The tile's shape from the data store or the offline files, with the
  // error counting of both; false without one.
  bool FindShape(const CQVDBID& key, const CVString& name, CQVIDDataTMPEntity& entity);
  // The same from the key alone, giving its cache key in `name`.
  bool FindShape(const CQVDBID* key, CVString& name, CQVIDDataTMPEntity& entity);
  // A tile's entity without geometry: the key with the shape version and,
  // `withState`, the state's time, version and interval.
  static std::unique_ptr<CQVDBEntiy> NewEntity(const CQVDBID& key, const CQVIDDataTMPEntity& tile,
                                               bool withState);
  // The stored state read over the shape; a bad one is removed and counted.
  bool ReadStoredState(const CVString& name, CQVIDDataTMPEntity& entity);
  int BuildMission(CQVDBID* const* pointers, const CQVDBID* keys, int count, int listed,
                   const int* prediction, CVArray<CQVDBID>& out, CQVDBMission& mission);

  // Set by Init and Release on the owner's thread.
  CVString m_strTmpRoot;
  CVString m_strTmpPast;
  CQVDEDataCfg* m_pDataCfg = nullptr;              // not owned
  CQVIDCache* m_pCache = nullptr;                  // not owned
  CQVDBBuffer* m_pBuffer = nullptr;                // not owned
  std::atomic<CQVIDDataVMP*> m_pDataVMP{nullptr};  // not owned

  CVMutex m_indexLock;
  Store m_pIndexStore;  // guarded by m_indexLock
  CVMutex m_dataLock;
  Store m_pDataStore;  // guarded by m_dataLock

  CQVIDBinaryPackage m_package;  // guarded by the owner's lock
};

}  // namespace _korva_vi
