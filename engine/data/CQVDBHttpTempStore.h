// CQVDBHttpTempStore: what the online temporary stores of the data engines
// share (vector tiles, indoor descriptions and floor tiles): the key/value
// storage component that keeps downloaded values on disk, guarded by one
// store lock, and one HTTP client lent by the client pool, whose events the
// store observes.
//
// Threads: construction, destruction and the set-up calls belong to the
// owner (the map engine's data thread); the store calls may come from any
// thread and take m_storeLock. A derived store calls DetachClient first in
// its own destructor, so that no event reaches it half destroyed (the client
// calls its observers under its observer lock, so once DetachClient returns
// no event is running in the store).
#pragma once

#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/system/http/CVHttpEventObserver.h"

namespace _korva_framework {
class IVDataStorageInterface;
class IVHttpClientPoolInterface;
}  // namespace _korva_framework

namespace _korva_vi {

namespace vi_map {
class CVHttpClient;
}

class CQVDBHttpTempStore : public vi_map::CVHttpEventObserver {
 public:
  CQVDBHttpTempStore(const CQVDBHttpTempStore&) = delete;
  CQVDBHttpTempStore& operator=(const CQVDBHttpTempStore&) = delete;

  // The storage's Close / Open with its stored parameters; 0 without one.
  int CloseCache();
  int OpenCache();

 protected:
  // Registers the storage and client pool factories, creates the storage
  // component and takes a client from the pool.
  CQVDBHttpTempStore();
  // Detaches (again), gives the client back and releases the storage.
  ~CQVDBHttpTempStore() override;
  void DetachClient();

  // Opens the store `name` in `folder` with the "fifo" policy and the
  // memory-record, record and byte limits (a store that does not open keeps
  // nothing).
  void OpenStore(const CVString& folder, const char* name, int memoryRecords, int recordLimit,
                 int byteLimit);
  // Keep-alive, the request type and time-out, no gzip; this store attached
  // (once) as the client's event observer.
  void SetUpClient(int requestType, unsigned timeOutMs);

  // The store's length in bytes, 0 without a store.
  int StoreSize();
  // Flushes with the store lock taken within 2000 ms; else 0.
  int SaveStore();
  // Empties the store.
  void ClearStore();

  // A stored value, freed on every path.
  struct StoredValue {
    StoredValue() = default;
    StoredValue(const StoredValue&) = delete;
    StoredValue& operator=(const StoredValue&) = delete;
    ~StoredValue();
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(data); }
    void* data = nullptr;
    int length = 0;
  };
  // Store lock held: the value under `key`; false when there is none (or
  // it is empty).
  bool GetValue(const CVString& key, StoredValue& out);
  // Store lock held: `key` holds exactly these bytes afterwards (any older
  // value removed first). False when nothing was stored.
  bool PutValue(const CVString& key, const void* data, int length);
  // Store lock held: removes the value under `key`.
  void RemoveValue(const CVString& key);
  // Store lock held: a value is stored under `key`.
  bool HasValue(const CVString& key);

  vi_map::CVHttpClient* m_pClient = nullptr;  // lent by the pool
  CVMutex m_storeLock;

 private:
  _korva_framework::IVHttpClientPoolInterface* m_pClientPool = nullptr;
  _korva_framework::IVDataStorageInterface* m_pStorage = nullptr;  // guarded by m_storeLock
};

}  // namespace _korva_vi
