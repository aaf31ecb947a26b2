/*
 * Keeps component factories in one map and calls them on request. InitComServer creates the mutex
 * and the map and has to run before ComRegist and ComCreateInstance, which test the mutex handle
 * before they lock and the map pointer afterwards. UnitComServer deletes the map but leaves the
 * mutex in place, so a later InitComServer starts again with an empty registry.
 */
#include "engine/system/CVComServer.h"

#include "engine/base/CVMem.h"

namespace _korva_framework {

using _korva_vi::CVMapStringToPtr;
using _korva_vi::CVMutexGuard;

_korva_vi::CVMutex CVComServer::m_mutex;
CVMapStringToPtr* CVComServer::m_pCLSID2FFMap = nullptr;

VHRESULT CVComServer::InitComServer() {
  m_mutex.Create();  // does nothing once created
  CVMutexGuard guard(m_mutex);
  if (m_pCLSID2FFMap != nullptr) {
    m_pCLSID2FFMap->RemoveAll();
  } else {
    m_pCLSID2FFMap = _korva_vi::VNew<CVMapStringToPtr>(1, __FILE__, __LINE__);
    if (m_pCLSID2FFMap != nullptr) m_pCLSID2FFMap->RemoveAll();
  }
  return V_S_OK;
}

VHRESULT CVComServer::UnitComServer() {
  if (m_mutex.GetHandle() == nullptr) return V_S_OK;
  CVMutexGuard guard(m_mutex);
  _korva_vi::VDelete(m_pCLSID2FFMap);
  m_pCLSID2FFMap = nullptr;
  return V_S_OK;
}

VHRESULT CVComServer::ComRegist(const CVString& name, VComFactory factory) {
  if (m_mutex.GetHandle() == nullptr) return V_E_UNEXPECTED;
  CVMutexGuard guard(m_mutex);
  if (m_pCLSID2FFMap == nullptr || name.IsEmpty() || factory == nullptr) return V_E_UNEXPECTED;
  void* existing = nullptr;
  if (m_pCLSID2FFMap->Lookup(static_cast<const unsigned short*>(name), existing))
    return V_E_UNEXPECTED;
  // The factory's address is stored as a plain void*, so ComCreateInstance has to cast it back to
  // the same VComFactory type before the call.
  m_pCLSID2FFMap->SetAt(static_cast<const unsigned short*>(name), reinterpret_cast<void*>(factory));
  return V_S_OK;
}

VHRESULT CVComServer::ComCreateInstance(const CVString& name, const CVString& iid, void** out) {
  if (m_mutex.GetHandle() == nullptr) return V_E_UNEXPECTED;
  CVMutexGuard guard(m_mutex);
  if (m_pCLSID2FFMap == nullptr) return V_E_UNEXPECTED;
  void* entry = nullptr;
  if (!m_pCLSID2FFMap->Lookup(static_cast<const unsigned short*>(name), entry) ||
      entry == nullptr) {
    return V_E_UNEXPECTED;
  }
  return reinterpret_cast<VComFactory>(entry)(iid, out);
}

}  // namespace _korva_framework
