/*
 * Sets up a storage component and a pooled HTTP client for a derived store and wraps their use in
 * null checks, so a component that could not be created turns the calls into no-ops or a 0 or
 * false result. Whole-store operations such as OpenStore, ClearStore and SaveStore take
 * m_storeLock themselves. The value operations take no lock, which lets a caller hold it once
 * around several of them. A derived store is expected to call OpenStore and SetUpClient before
 * use, and DetachClient when it goes.
 */
#include "engine/data/CQVDBHttpTempStore.h"

#include "engine/base/CVMem.h"
#include "engine/system/CVComServer.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpClientPool.h"
#include "engine/system/storage/CVDataStorage.h"

namespace _korva_vi {

namespace {

using _korva_framework::CVComServer;
using _korva_framework::IVDataStorageInterface;
using _korva_framework::IVHttpClientPoolInterface;

}  // namespace

// Frees the buffer even when GetValue returned false, as it does for a value of length 0.
CQVDBHttpTempStore::StoredValue::~StoredValue() {
  if (data != nullptr) CVMem::Deallocate(data);
}

CQVDBHttpTempStore::CQVDBHttpTempStore() {
  // The lock has to exist before any of the store calls can take it.
  m_storeLock.Create(nullptr, 1);
  // Earlier registrations of either factory are harmless.
  CVComServer::ComRegist(CVString(_korva_framework::kDataStorageName),
                         &_korva_framework::IVDataStorageFactory::CreateInstance);
  CVComServer::ComRegist(CVString(_korva_framework::kHttpClientPoolName),
                         &_korva_framework::IVHttpClientPoolFactory::CreateInstance);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(_korva_framework::kDataStorageName),
                                     CVString(_korva_framework::kDataStorageSqliteId),
                                     &out) == _korva_framework::V_S_OK) {
    m_pStorage = static_cast<IVDataStorageInterface*>(out);
  }
  out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(_korva_framework::kHttpClientPoolName),
                                     CVString(_korva_framework::kHttpClientPoolInterface),
                                     &out) == _korva_framework::V_S_OK) {
    m_pClientPool = static_cast<IVHttpClientPoolInterface*>(out);
    // The client belongs to the pool, so a non-null m_pClient implies a non-null m_pClientPool;
    // the destructor relies on that.
    m_pClient = m_pClientPool->GetHttpClient();
  }
}

void CQVDBHttpTempStore::DetachClient() {
  if (m_pClient != nullptr) m_pClient->DetachHttpEventObserver(this);
}

// The order matters: events are stopped first, then the client goes back to the pool, and only
// then is the pool released. The storage is released under the lock, so a store call holding it
// finishes first.
CQVDBHttpTempStore::~CQVDBHttpTempStore() {
  DetachClient();
  if (m_pClient != nullptr) m_pClientPool->ReleaseHttpClient(m_pClient);
  if (m_pClientPool != nullptr) m_pClientPool->Release();
  CVMutexGuard lock(m_storeLock);
  if (m_pStorage != nullptr) m_pStorage->Release();
  m_pStorage = nullptr;
}

void CQVDBHttpTempStore::OpenStore(const CVString& folder, const char* name, int memoryRecords,
                                   int recordLimit, int byteLimit) {
  CVMutexGuard lock(m_storeLock);
  if (m_pStorage != nullptr) {
    m_pStorage->Open(folder, CVString(name), CVString("fifo"), memoryRecords, recordLimit,
                     byteLimit);
  }
}

void CQVDBHttpTempStore::SetUpClient(int requestType, unsigned timeOutMs) {
  if (m_pClient == nullptr) return;
  m_pClient->SetKeepAlive(1);
  m_pClient->SetRequestType(requestType);
  m_pClient->SetTimeOut(timeOutMs);
  m_pClient->SetUseGzip(0);
  // Detaching first lets SetUpClient run again, for instance with another time-out, without this
  // store being entered twice.
  m_pClient->DetachHttpEventObserver(this);
  m_pClient->AttachHttpEventObserver(this);
}

int CQVDBHttpTempStore::CloseCache() {
  CVMutexGuard lock(m_storeLock);
  return m_pStorage != nullptr ? m_pStorage->Close() : 0;
}

int CQVDBHttpTempStore::OpenCache() {
  CVMutexGuard lock(m_storeLock);
  return m_pStorage != nullptr ? m_pStorage->Open() : 0;
}

int CQVDBHttpTempStore::StoreSize() {
  CVMutexGuard lock(m_storeLock);
  return m_pStorage != nullptr ? m_pStorage->GetLength() : 0;
}

int CQVDBHttpTempStore::SaveStore() {
  // Waits a limited time, so a long store operation cannot block the saving thread for good. A
  // return of 0 can mean a time-out, no storage or a flush that returned 0.
  if (m_storeLock.Lock(2000) == 0) return 0;
  const int flushed = m_pStorage != nullptr ? m_pStorage->Flush() : 0;
  m_storeLock.Unlock();
  return flushed;
}

void CQVDBHttpTempStore::ClearStore() {
  CVMutexGuard lock(m_storeLock);
  if (m_pStorage != nullptr) m_pStorage->Clear();
}

// Pass a fresh StoredValue each time: a buffer it already holds is not freed here before the
// pointer is handed to GetKey.
bool CQVDBHttpTempStore::GetValue(const CVString& key, StoredValue& out) {
  if (m_pStorage == nullptr) return false;
  return m_pStorage->GetKey(key, out.data, out.length) != 0 && out.data != nullptr &&
         out.length > 0;
}

bool CQVDBHttpTempStore::PutValue(const CVString& key, const void* data, int length) {
  if (m_pStorage == nullptr) return false;
  // The result is ignored, since the key may well be absent. If SetKey then fails, the older value
  // is gone as well.
  m_pStorage->Remove(key);
  return m_pStorage->SetKey(key, data, length) != 0;
}

void CQVDBHttpTempStore::RemoveValue(const CVString& key) {
  if (m_pStorage != nullptr) m_pStorage->Remove(key);
}

// Asks for presence only, without loading the value or looking at its length as GetValue does.
bool CQVDBHttpTempStore::HasValue(const CVString& key) {
  return m_pStorage != nullptr && m_pStorage->IsExist(key) != 0;
}

}  // namespace _korva_vi
