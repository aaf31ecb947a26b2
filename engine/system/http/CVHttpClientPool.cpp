/*
 * Keeps a vector of slots, each owning one heap-allocated HTTP client, and lends the clients out
 * by raw pointer. Borrowing scans from the front and marks a slot in use; returning takes the slot
 * out, resets its client and appends it at the back, which yields the lending order. The component
 * mutex guards the vector, while a separate lock guards creation of the single instance. Callers
 * come in through the factory, whose successful query adds the reference that Release later drops.
 */
#include "engine/system/http/CVHttpClientPool.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace _korva_framework {

using _korva_vi::CVMutexGuard;
using _korva_vi::vi_map::CVHttpClient;

const char* const kHttpClientPoolName = "korva_base_httpclientpool_0";
const char* const kHttpClientPoolInterface = "korva_base_httpclientpool_control";

CVHttpClientPool* CVHttpClientPool::m_pHttpClientPool = nullptr;

int tagHttpClientItem::Init() {
  // An existing client is reused, so a repeated call does not leak it. If allocation fails the
  // slot stays null, and GetHttpClient skips it.
  if (client == nullptr) {
    client = new (std::nothrow) CVHttpClient();
    if (client == nullptr) return 0;
  }
  inUse = 0;
  return client->Init(CVHttpClientPool::kSocketsPerClient, CVHttpClientPool::kRangeBlockSize);
}

void tagHttpClientItem::ReleaseHttpClient() {
  client->StopRequest();
  client->SetSupportRange(1, CVHttpClientPool::kRangeBlockSize);
  client->SetRangeInUrl(0);
  client->SetUseZXProxy(0);
  client->SetUseZXProxyDefault(0);
  client->SetUseGzip(0);
  client->SetKeepAlive(0);
  client->SetTimeOut(CVHttpClientPool::kDefaultTimeOut);
  client->SetMaxBodySize(0);
  client->DetachHttpEventObserver(nullptr);
  client->SetNeedDetailErrMSG(0);
  client->ClearRequestHeader();
  // SetHostName refuses the empty name, which would leave the last user's host.
  client->ClearHostName();
  inUse = 0;
}

// Slots are copied freely inside the vector and have no destructor, so the client is freed only by
// this explicit call.
int tagHttpClientItem::UnInit() {
  if (client == nullptr) return 0;
  inUse = 0;
  const int result = client->UnInit();
  delete client;
  client = nullptr;
  return result;
}

CVHttpClientPool::CVHttpClientPool() { InitHttpPool(); }

CVHttpClientPool::~CVHttpClientPool() {
  if (m_iRefCnt == 0) UnInitHttpPool();
}

CVHttpClientPool* CVHttpClientPool::GetInstance() {
  static std::mutex creation;
  std::lock_guard<std::mutex> lock(creation);
  if (m_pHttpClientPool == nullptr) m_pHttpClientPool = new (std::nothrow) CVHttpClientPool();
  return m_pHttpClientPool;
}

int CVHttpClientPool::InitHttpPool() {
  m_mutex.Create(reinterpret_cast<const unsigned short*>(u"HttpClientPool_Mutex"));
  m_items.assign(kInitialSize, tagHttpClientItem{});
  for (tagHttpClientItem& item : m_items) item.Init();
  return 1;
}

int CVHttpClientPool::UnInitHttpPool() {
  for (tagHttpClientItem& item : m_items) item.UnInit();
  m_items.clear();
  return 0;
}

int CVHttpClientPool::GetSlotCount() {
  CVMutexGuard lock(m_mutex);
  return static_cast<int>(m_items.size());
}

CVHttpClient* CVHttpClientPool::GetHttpClient() {
  CVMutexGuard lock(m_mutex);
  for (tagHttpClientItem& item : m_items) {
    if (item.inUse == 0 && item.client != nullptr) {
      item.inUse = 1;
      return item.client;
    }
  }
  const size_t first = m_items.size();
  // Growing may move the slots, but lent pointers stay valid because they point to the clients
  // themselves. With all 30 lent, first is 30, the size becomes 40, slot 30 is lent and 31 to 39
  // wait for later calls.
  m_items.resize(first + kGrowth);
  for (size_t i = first; i < m_items.size(); ++i) m_items[i].Init();
  tagHttpClientItem& fresh = m_items[first];
  if (fresh.inUse == 0 && fresh.client != nullptr) {
    fresh.inUse = 1;
    return fresh.client;
  }
  return nullptr;
}

int CVHttpClientPool::ReleaseHttpClient(CVHttpClient* client) {
  if (client == nullptr) return 0;
  tagHttpClientItem item;
  {
    CVMutexGuard lock(m_mutex);
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [client](const tagHttpClientItem& i) { return i.client == client; });
    if (it == m_items.end()) return 0;
    // The copy carries the client pointer past the erase, so the reset can run without holding the
    // pool lock.
    item = *it;
    m_items.erase(it);
  }
  // Out of the array while it is reset: nobody can borrow it meanwhile.
  item.ReleaseHttpClient();
  CVMutexGuard lock(m_mutex);
  m_items.push_back(item);
  return 1;
}

VHRESULT CVHttpClientPool::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || iid != CVString(kHttpClientPoolInterface)) return V_E_NOINTERFACE;
  // The count starts at 0 and GetInstance leaves it alone, so the first successful query makes it
  // 1 and one matching Release destroys the pool.
  AddRef();
  *out = static_cast<IVHttpClientPoolInterface*>(m_pHttpClientPool);
  return V_S_OK;
}

int CVHttpClientPool::AddRef() { return ++m_iRefCnt; }

int CVHttpClientPool::Release() {
  const int count = --m_iRefCnt;
  if (count == 0) {
    m_pHttpClientPool = nullptr;
    delete this;
  }
  return count;
}

VHRESULT IVHttpClientPoolFactory::CreateInstance(const CVString& iid, void** out) {
  if (out == nullptr || iid != CVString(kHttpClientPoolInterface)) return V_E_NOINTERFACE;
  CVHttpClientPool* pool = CVHttpClientPool::GetInstance();
  if (pool == nullptr) return V_E_UNEXPECTED;
  return pool->QueryInterface(iid, out);
}

}  // namespace _korva_framework
