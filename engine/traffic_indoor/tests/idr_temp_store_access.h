// What the indoor store tests and fuzzers see of a store beyond its
// interface: the id of the request in flight, taking a request list as if
// it had been sent (the fuzzers have no server), and the stored bytes.
#pragma once

#include <optional>
#include <string>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/model/CQVDBID.h"
#include "engine/traffic_indoor/indoor/IDRTempStore.h"

namespace _korva_vi {

struct IDRTempStoreAccess {
  static unsigned RequestId(IDRTempStore& store) {
    CVMutexGuard lock(store.m_requestLock);
    return store.m_uiRequestId;
  }
  // The list becomes the request in flight without anything being sent;
  // its request id.
  static unsigned Adopt(IDRTempStore& store, const CVArray<CQVDBID>& list) {
    CVMutexGuard lock(store.m_requestLock);
    store.AdoptRequest(list, true);
    return store.m_uiRequestId;
  }
  static std::optional<std::string> Raw(IDRTempStore& store, const CVString& key) {
    CVMutexGuard lock(store.m_storeLock);
    IDRTempStore::StoredValue value;
    if (!store.GetValue(key, value)) return std::nullopt;
    return std::string(static_cast<const char*>(value.data),
                       static_cast<std::size_t>(value.length));
  }
  static bool PutRaw(IDRTempStore& store, const CVString& key, const std::string& bytes) {
    CVMutexGuard lock(store.m_storeLock);
    return store.PutValue(key, bytes.data(), static_cast<int>(bytes.size()));
  }
};

}  // namespace _korva_vi
