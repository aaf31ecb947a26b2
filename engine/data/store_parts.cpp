#include "engine/data/store_parts.h"

#include "engine/system/CVComServer.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpClientPool.h"
#include "engine/system/storage/CVDataStorage.h"

namespace _korva_vi::store_parts {

using _korva_framework::CVComServer;

_korva_framework::IVDataStorageInterface* CreateStorage() {
  CVComServer::ComRegist(CVString(_korva_framework::kDataStorageName),
                         &_korva_framework::IVDataStorageFactory::CreateInstance);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(_korva_framework::kDataStorageName),
                                     CVString(_korva_framework::kDataStorageSqliteId),
                                     &out) != _korva_framework::V_S_OK) {
    return nullptr;
  }
  return static_cast<_korva_framework::IVDataStorageInterface*>(out);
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
    client->DetachHttpEventObserver(observer);
    pool->ReleaseHttpClient(client);
  }
  if (pool != nullptr) pool->Release();
  client = nullptr;
  pool = nullptr;
}

}  // namespace _korva_vi::store_parts
