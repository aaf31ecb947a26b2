// The controller's adapters to the offline-city manager, the city directory
// and the data caches: each turns a call into actions of the shared
// data-engine facade. Ints travel to the facade as pointers to them. The
// facade answers -1 for an engine it does not have; that value is passed on.
#include <initializer_list>

#include "engine/map/VMapControl.h"

namespace _korva_framework {

namespace {

// Sends the actions with no arguments; the result of the last one.
int SendAll(_korva_vi::IVMapDataengineInterface* facade, std::initializer_list<int> actions) {
  int result = 0;
  for (int action : actions) result = facade->OnCommand(action, nullptr, nullptr);
  return result;
}

}  // namespace

// --- Offline-city commands ---

int CVMapControl::SendWithInt(int action, int value) {
  return m_idataengine->OnCommand(action, &value, nullptr);
}

int CVMapControl::OnRecordAdd(int id) {
  if (m_idataengine == nullptr) return 0;
  return SendWithInt(202, id);
}

int CVMapControl::OnUsrcityMsgInterval(int interval) {
  if (m_idataengine == nullptr) return 0;
  return SendWithInt(215, interval) == 1 ? 1 : 0;
}

int CVMapControl::OnRecordStart(int id, int batch, int value) {
  if (m_idataengine == nullptr) return 0;
  if (batch != 0) {
    SendWithInt(213, value);
  } else {
    SendWithInt(204, id);
  }
  return 1;
}

int CVMapControl::OnRecordSuspend(int id, int batch, int value) {
  if (m_idataengine == nullptr) return 0;
  if (batch != 0) {
    SendWithInt(214, value);
  } else {
    SendWithInt(206, id);
  }
  return 1;
}

int CVMapControl::OnRecordReload(int id, int batch) {
  if (m_idataengine == nullptr) return 0;
  if (batch != 0) {
    SendWithInt(213, 1);
  } else {
    SendWithInt(205, id);
  }
  return 1;
}

int CVMapControl::OnRecordRemove(int id, int clean) {
  if (m_idataengine == nullptr) return 0;
  SendWithInt(clean != 0 ? 209 : 207, id);
  return 1;
}

int CVMapControl::OnRecordImport(int first, int second) {
  if (m_idataengine == nullptr) return 0;
  void* out = &first;
  m_idataengine->OnCommand(210, &second, &out);
  return 1;
}

int CVMapControl::OnWifilogRecordAdd(int id) {
  if (m_idataengine == nullptr) return 0;
  return SendWithInt(102, id);
}

// --- Caches ---

int CVMapControl::CleanCache(int kind) {
  if (m_idataengine == nullptr) return 0;
  switch (kind) {
    case 1: SendAll(m_idataengine, {302}); break;
    case 2: SendAll(m_idataengine, {501}); break;
    case 3: SendAll(m_idataengine, {401}); break;
    case 5: SendAll(m_idataengine, {702, 711, 707}); break;
    case 6: SendAll(m_idataengine, {801}); break;
    case 7: SendAll(m_idataengine, {661, 651}); break;
    case 8: SendAll(m_idataengine, {901}); break;
    default: break;
  }
  return 1;
}

int CVMapControl::GetCacheSize(int kind) {
  if (m_idataengine == nullptr) return 0;
  switch (kind) {
    case 1: return SendAll(m_idataengine, {301});
    case 2: return SendAll(m_idataengine, {500});
    case 3: return SendAll(m_idataengine, {400});
    // No engine answers the first three: the heat-map size is reported.
    case 5: return SendAll(m_idataengine, {701, 710, 706, 800});
    case 6: return SendAll(m_idataengine, {800});
    case 7: return SendAll(m_idataengine, {650}) + SendAll(m_idataengine, {660});
    case 8: return SendAll(m_idataengine, {900});
    default: return 0;
  }
}

// The -1 of an absent engine is ORed in like any other answer.
int CVMapControl::SaveCache() {
  if (m_idataengine == nullptr) return 0;
  int result = 0;
  for (int action : {303, 502, 405, 802, 902, 652, 662}) {
    result |= m_idataengine->OnCommand(action, nullptr, nullptr);
  }
  return result;
}

int CVMapControl::CloseCache() {
  if (m_idataengine == nullptr) return 0;
  m_idataengine->CloseCache();
  return 1;
}

int CVMapControl::ResumeCache() {
  if (m_idataengine == nullptr) return 0;
  return m_idataengine->ResumeCache();
}

}  // namespace _korva_framework
