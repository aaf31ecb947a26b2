/*
 * Wraps two components that CVComServer makes by name: a storage engine whose calls go through one
 * mutex, and an HTTP client borrowed from a pool and handed back. Making either can fail, so the
 * code checks for a null engine, pool or client and then answers 0 or does nothing. It also
 * decides whether an HTTP reply is too long to buffer, from the bytes counted so far and from the
 * length the reply declares.
 */
#include "engine/data/store_parts.h"

#include "engine/system/CVComServer.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpClientPool.h"
#include "engine/system/storage/CVDataStorage.h"

namespace _korva_vi::store_parts {

using _korva_framework::CVComServer;

GuardedStorage::GuardedStorage() {
  lock.Create(nullptr, 1);
  // The factory has to be registered before ComCreateInstance can find the component under this
  // name.
  CVComServer::ComRegist(CVString(_korva_framework::kDataStorageName),
                         &_korva_framework::IVDataStorageFactory::CreateInstance);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(_korva_framework::kDataStorageName),
                                     CVString(_korva_framework::kDataStorageSqliteId),
                                     &out) == _korva_framework::V_S_OK) {
    engine = static_cast<_korva_framework::IVDataStorageInterface*>(out);
  }
}

// The guard is a local, so it unlocks before the member mutex itself is destroyed.
GuardedStorage::~GuardedStorage() {
  CVMutexGuard guard(lock);
  if (engine != nullptr) engine->Release();
  engine = nullptr;
}

int GuardedStorage::Open(const CVString& folder, const char* name, int memoryRecords,
                         int recordLimit, int byteLimit) {
  CVMutexGuard guard(lock);
  return engine != nullptr ? engine->Open(folder, CVString(name), CVString("fifo"), memoryRecords,
                                          recordLimit, byteLimit)
                           : 0;
}

int GuardedStorage::Size() {
  CVMutexGuard guard(lock);
  return engine != nullptr ? engine->GetLength() : 0;
}

void GuardedStorage::Clear() {
  CVMutexGuard guard(lock);
  if (engine != nullptr) engine->Clear();
}

int GuardedStorage::Save(unsigned waitMs) {
  // Gives up after `waitMs` where the other calls wait through a guard; with no guard here, each
  // path past this line has to unlock by hand.
  if (lock.Lock(waitMs) == 0) return 0;
  const int flushed = engine != nullptr ? engine->Flush() : 0;
  lock.Unlock();
  return flushed;
}

int GuardedStorage::Close() {
  CVMutexGuard guard(lock);
  return engine != nullptr ? engine->Close() : 0;
}

int GuardedStorage::Reopen() {
  CVMutexGuard guard(lock);
  return engine != nullptr ? engine->Open() : 0;
}

PooledClient PooledClient::Take() {
  PooledClient taken;
  CVComServer::ComRegist(CVString(_korva_framework::kHttpClientPoolName),
                         &_korva_framework::IVHttpClientPoolFactory::CreateInstance);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(_korva_framework::kHttpClientPoolName),
                                     CVString(_korva_framework::kHttpClientPoolInterface),
                                     &out) == _korva_framework::V_S_OK) {
    taken.pool = static_cast<_korva_framework::IVHttpClientPoolInterface*>(out);
    taken.client = taken.pool->GetHttpClient();
  }
  return taken;
}

void PooledClient::Return(vi_map::CVHttpEventObserver* observer) {
  if (client != nullptr) {
    // The observer is detached before the client goes back: the pool may lend the client again,
    // and its later events must not reach this observer. The pool is released last because it
    // takes the client back.
    client->DetachHttpEventObserver(observer);
    pool->ReleaseHttpClient(client);
  }
  if (pool != nullptr) pool->Release();
  // Cleared so that a second Return finds nothing to give back.
  client = nullptr;
  pool = nullptr;
}

bool ReplyTooLong(vi_map::CVHttpClient& client, std::uint64_t held, std::uint64_t adding,
                  std::uint64_t cap) {
  // A reply of exactly `cap` bytes passes: with 16777216, held 16777210 and adding 6 is accepted,
  // adding 7 is refused.
  if (held + adding > cap) return true;
  if (client.GetResContentTotalSize() > 0 &&
      static_cast<std::uint64_t>(client.GetResContentTotalSize()) > cap) {
    return true;
  }
  CVString name("Content-Length");
  CVString value;
  if (client.GetResHeader(name, value) == 0) return false;
  // Read in 64 bits and stopped at the cap: a length past 32 bits is
  // refused too, never wrapped.
  std::uint64_t declared = 0;
  // "99999999999" against the default cap stops at its eighth digit, since 99999999 is already
  // above 16777216. An empty value skips the loop and counts as not too long.
  for (int i = 0; i < value.GetLength(); ++i) {
    const unsigned short c = value.GetAt(i);
    if (c < '0' || c > '9') return false;
    declared = declared * 10 + (c - '0');
    if (declared > cap) return true;
  }
  return false;
}

}  // namespace _korva_vi::store_parts
