/*
 * Holds the registry's static state and implements the leak record array. CVLeakInfoManager keeps
 * its live records in the first m_nCount slots: registering appends, with GrowUp making room, and
 * unregistering closes the gap. The CVException hooks pass nothing on to the two static managers.
 * Init and Cleanup own the single CVErrorInfo, which GetLastError does not hand out.
 */
#include "engine/base/CVException.h"

#include <cstring>
#include <new>

#include "engine/base/CVMem.h"

namespace _korva_vi {

CVErrorInfo* CVException::m_pLastError = nullptr;
CVMutex CVException::m_cMutexError;
CVMutex CVException::m_cMutexMem;
CVMutex CVException::m_cMutexFile;
CVLeakInfoManager CVException::m_cMemLeakMgr;
CVLeakInfoManager CVException::m_cFileLeakMgr;

CVLeakInfoManager::~CVLeakInfoManager() {
  delete[] m_pRecords;
  m_pRecords = nullptr;
  m_nCapacity = 0;
  m_nCount = 0;
}

int CVLeakInfoManager::GrowUp() {
  if (m_pRecords != nullptr && m_nCount < m_nCapacity) return 1;
  // The nothrow form answers null on failure, leaving the old array and its records in place.
  auto* grown = new (std::nothrow) _VLeakInfo[static_cast<std::size_t>(m_nCapacity + m_nGrowBy)]();
  if (grown == nullptr) return 0;
  if (m_pRecords != nullptr)
    std::memcpy(grown, m_pRecords, sizeof(_VLeakInfo) * static_cast<std::size_t>(m_nCapacity));
  delete[] m_pRecords;
  m_pRecords = grown;
  // Growth happens only when the array is full or absent, so count and capacity are already equal
  // here. Capacity goes 0, 64, 128 and so on.
  m_nCount = m_nCapacity;
  m_nCapacity += m_nGrowBy;
  return 1;
}

int CVLeakInfoManager::RegisterLeak(void* p, unsigned int size, const char* file, int line) {
  if (p == nullptr) return 0;
  for (int i = 0; i < m_nCount; ++i) {
    // A repeated pointer keeps its first record, and its size is not added to the total again.
    if (m_pRecords[i].p == p) return 1;
  }
  if (GrowUp() == 0) return 0;
  m_pRecords[m_nCount++] = _VLeakInfo{p, size, file, line};
  m_nTotal += static_cast<int>(size);
  if (m_nTotal > m_nPeak) m_nPeak = m_nTotal;
  return 1;
}

int CVLeakInfoManager::UnRegisterLeak(void* p) {
  if (p == nullptr || m_pRecords == nullptr) return 0;
  for (int i = 0; i < m_nCount; ++i) {
    if (m_pRecords[i].p != p) continue;
    m_nTotal -= static_cast<int>(m_pRecords[i].size);
    // Keeps the remaining records in order: removing index 1 of 5 moves 3 records down. The peak
    // is left alone, as it is a high-water mark.
    std::memmove(m_pRecords + i, m_pRecords + i + 1,
                 sizeof(_VLeakInfo) * static_cast<std::size_t>(m_nCount - i - 1));
    --m_nCount;
    return 1;
  }
  return 0;
}

int CVLeakInfoManager::CheckLeak(_VLeakInfo*& records, int& count, int& peak) {
  // The outputs are set even when the answer is 0. The pointer goes stale once a later
  // RegisterLeak grows the array.
  records = m_pRecords;
  count = m_nCount;
  peak = m_nPeak;
  return (m_nCount >= 1 && m_pRecords != nullptr) ? 1 : 0;
}

void CVException::Init() {
  if (m_pLastError == nullptr) m_pLastError = VNew<CVErrorInfo>(1, __FILE__, __LINE__);
}

void CVException::Cleanup() {
  VDelete(m_pLastError);
  // Clearing the pointer lets a later Init allocate again.
  m_pLastError = nullptr;
}

void CVException::SetLastError(CVString, const char*, const char*, unsigned int) {}
void CVException::SetLastError(char*, const char*, const char*, unsigned int) {}
void CVException::SetLastError(CVString, CVString, CVString, unsigned int) {}
void CVException::SetLastError(CVErrorInfo) {}

CVErrorInfo* CVException::GetLastError() { return nullptr; }

int CVException::RegisterMemoryLeak(void*, unsigned int, const char*, unsigned int) { return 0; }
int CVException::UnregisterMemoryLeak(void*) { return 0; }
int CVException::CheckMemoryLeak(_VLeakInfo*&, int&, int&) { return 0; }
int CVException::PrintMemoryLeak() { return 0; }
int CVException::RegisterFileLeak(CVFile*, const char*, unsigned int) { return 0; }
int CVException::UnregisterFileLeak(CVFile*) { return 0; }
int CVException::CheckFileLeak(_VLeakInfo*&, int&) { return 0; }
int CVException::PrintFileLeak() { return 0; }

namespace {

void CreateNamed(CVMutex& mutex, const char16_t* name) {
  // A mutex that already has a handle is kept, so repeated calls do not create it twice.
  if (mutex.GetHandle() == nullptr) mutex.Create(reinterpret_cast<const unsigned short*>(name), 0);
}

}  // namespace

void CVException::CreateMutexError() { CreateNamed(m_cMutexError, u"MutexError"); }
void CVException::CreateMutexMem() { CreateNamed(m_cMutexMem, u"MutexMem"); }
void CVException::CreateMutexFile() { CreateNamed(m_cMutexFile, u"MutexFile"); }

}  // namespace _korva_vi
