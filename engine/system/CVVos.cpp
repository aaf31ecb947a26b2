#include "engine/system/CVVos.h"

#include "engine/base/CVCMMap.h"
#include "engine/base/CVException.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"
#include "engine/system/CVMutex.h"
#include "engine/system/CVThreadEventMan.h"
#include "engine/system/CVTimer.h"

namespace _korva_vi {

namespace {

unsigned int m_ulRefCnt = 0;

CVMutex& RefMutex() {
    static CVMutex m_cRefMutex;
    return m_cRefMutex;
}

}  // namespace

int CVVos::GlobalInit(const _VosEnv_t*) {
    CVMutex& mutex = RefMutex();
    if (!mutex.GetHandle()) mutex.Create(reinterpret_cast<const unsigned short*>(u"vos_lock"));
    mutex.Lock();
    const unsigned int count = ++m_ulRefCnt;
    mutex.Unlock();
    if (count != 1) return 1;
    CVException::Init();
    if (!CVCMMap::GlobalInit()) return 0;
    CVFile::InitFileSystem();
    vi_map::CVThreadEventMan::GetIntance();
    return 1;
}

void CVVos::GlobalUnInit() {
    CVMutex& mutex = RefMutex();
    if (!mutex.GetHandle()) return;
    mutex.Lock();
    const bool last = m_ulRefCnt > 0 && --m_ulRefCnt == 0;
    mutex.Unlock();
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
    CVMutex& mutex = RefMutex();
    if (!mutex.GetHandle()) return 0;
    mutex.Lock();
    const unsigned int count = m_ulRefCnt;
    mutex.Unlock();
    return count;
}

}  // namespace _korva_vi
