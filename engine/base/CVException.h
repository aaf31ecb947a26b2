// The engine's error and leak registry.
//
// Engine code reports conditions through SetLastError; the registry accepts
// and drops every report, and its leak hooks answer 0 without recording. The
// leak record manager itself is a working container. Nothing here locks: the
// static mutexes exist for callers that create them.
#pragma once

#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"

namespace _korva_vi {

class CVFile;

struct CVErrorInfo {
  CVString m_strError;
  CVString m_strModule;
  CVString m_strFile;
  unsigned int m_nLine = 0;
};

struct _VLeakInfo {
  void* p;
  unsigned int size;
  const char* file;
  int line;
};

class CVLeakInfoManager {
 public:
  CVLeakInfoManager() = default;
  virtual ~CVLeakInfoManager();
  CVLeakInfoManager(const CVLeakInfoManager&) = delete;
  CVLeakInfoManager& operator=(const CVLeakInfoManager&) = delete;

  // 1 when p is (or already was) registered; 0 for NULL or when growth fails.
  int RegisterLeak(void* p, unsigned int size, const char* file, int line);
  int GrowUp();
  // 1 when p was registered.
  int UnRegisterLeak(void* p);
  // The records stay owned by the manager.
  int CheckLeak(_VLeakInfo*& records, int& count, int& peak);

 private:
  int m_nGrowBy = 64;
  _VLeakInfo* m_pRecords = nullptr;
  int m_nCapacity = 0;
  int m_nCount = 0;
  int m_nPeak = 0;
  int m_nTotal = 0;
};

class CVException {
 public:
  virtual ~CVException() = default;

  static void Init();
  static void Cleanup();
  static void SetLastError(CVString text, const char* module, const char* file, unsigned int line);
  static void SetLastError(char* text, const char* module, const char* file, unsigned int line);
  static void SetLastError(CVString text, CVString module, CVString file, unsigned int line);
  static void SetLastError(CVErrorInfo info);
  static CVErrorInfo* GetLastError();

  static int RegisterMemoryLeak(void* p, unsigned int size, const char* file, unsigned int line);
  static int UnregisterMemoryLeak(void* p);
  static int CheckMemoryLeak(_VLeakInfo*& records, int& count, int& peak);
  static int PrintMemoryLeak();
  static int RegisterFileLeak(CVFile* file, const char* source, unsigned int line);
  static int UnregisterFileLeak(CVFile* file);
  static int CheckFileLeak(_VLeakInfo*& records, int& count);
  static int PrintFileLeak();

  static void CreateMutexError();
  static void CreateMutexMem();
  static void CreateMutexFile();

  static CVErrorInfo* m_pLastError;
  static CVMutex m_cMutexError;
  static CVMutex m_cMutexMem;
  static CVMutex m_cMutexFile;
  static CVLeakInfoManager m_cMemLeakMgr;
  static CVLeakInfoManager m_cFileLeakMgr;
};

}  // namespace _korva_vi
