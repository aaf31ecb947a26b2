#include "engine/system/CVVos.h"

#include "engine/base/CVCMMap.h"
#include "engine/base/CVException.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"
#include "engine/base/CVMutex.h"
#include "engine/system/CVThreadEventMan.h"
#include "engine/system/CVTimer.h"

namespace _korva_vi {

namespace {

unsigned int m_ulRefCnt = 0;

struct RefLock {
  RefLock() { mutex.Create(reinterpret_cast<const unsigned short*>(u"vos_lock")); }
  CVMutex mutex;
};

CVMutex& RefMutex() {
  static RefLock m_cRefMutex;
  return m_cRefMutex.mutex;
}

}  // namespace

int CVVos::GlobalInit(const _VosEnv_t*) {
  unsigned int count;
  {
    CVMutexGuard lock(RefMutex());
    count = ++m_ulRefCnt;
  }
  if (count != 1) return 1;
  CVException::Init();
  if (!CVCMMap::GlobalInit()) return 0;
  CVFile::InitFileSystem();
  vi_map::CVThreadEventMan::GetIntance();
  return 1;
}

void CVVos::GlobalUnInit() {
  bool last;
  {
    CVMutexGuard lock(RefMutex());
    last = m_ulRefCnt > 0 && --m_ulRefCnt == 0;
  }
  if (!last) return;
  // Every thread that waits at a gate is stopped and joined before the gates go.
  vi_map::CVTimer::Shutdown();
  vi_map::CVThreadEventMan::Release();
  CVCMMap::GlobalUnInit();
  CVFile::UnInitFileSystem();
  CVException::Cleanup();
}

int CVVos::GlobalInitMapMsg() { return vi_map::CVMsg::GlobalInit() ? 1 : 0; }

void CVVos::GlobalUnInitMapMsg() { vi_map::CVMsg::GlobalUnInit(); }

unsigned int CVVos::RefCount() {
  CVMutexGuard lock(RefMutex());
  return m_ulRefCnt;
}

}  // namespace _korva_vi
