// What the temporary tile stores of the data engines share: the storage
// component they keep tiles in, the pooled HTTP client they download with,
// a stored value read back out, and the comma lists of their requests.
// Internal to the data engines; callers lock as their store's header says.
#pragma once

#include "engine/base/CVMem.h"
#include "engine/base/CVString.h"

namespace _korva_framework {
class IVDataStorageInterface;
class IVHttpClientPoolInterface;
}  // namespace _korva_framework

namespace _korva_vi {
namespace vi_map {
class CVHttpClient;
class CVHttpEventObserver;
}  // namespace vi_map

namespace store_parts {

// Registers the SQLite storage factory (repeats are harmless) and creates
// one storage engine; null when that fails.
_korva_framework::IVDataStorageInterface* CreateStorage();

// A client lent by the HTTP client pool, given back (with `observer`
// detached) by Return.
struct PooledClient {
  _korva_framework::IVHttpClientPoolInterface* pool = nullptr;
  vi_map::CVHttpClient* client = nullptr;

  // Registers the pool factory, creates the pool and takes one client.
  static PooledClient Take();
  void Return(vi_map::CVHttpEventObserver* observer);
};

// A value read out of the storage component, freed on every path.
struct StoredValue {
  void* data = nullptr;
  int length = 0;
  StoredValue() = default;
  StoredValue(const StoredValue&) = delete;
  StoredValue& operator=(const StoredValue&) = delete;
  ~StoredValue() {
    if (data != nullptr) CVMem::Deallocate(data);
  }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(data); }
};

// Appends `text` to a comma-separated list.
inline void AppendListed(CVString& list, const CVString& text) {
  if (!list.IsEmpty()) list += ",";
  list += text;
}

}  // namespace store_parts
}  // namespace _korva_vi
