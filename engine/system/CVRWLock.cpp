/*
 * Forwards each call to one pthread read-write lock; RLock and WLock give true only when the
 * platform call returns 0.
 */
#include "engine/system/CVRWLock.h"

namespace _korva_vi {

CVRWLock::CVRWLock() { pthread_rwlock_init(&m_lock, nullptr); }

CVRWLock::~CVRWLock() { pthread_rwlock_destroy(&m_lock); }

bool CVRWLock::RLock() { return pthread_rwlock_rdlock(&m_lock) == 0; }

bool CVRWLock::WLock() { return pthread_rwlock_wrlock(&m_lock) == 0; }

int CVRWLock::Unlock() { return pthread_rwlock_unlock(&m_lock); }

}  // namespace _korva_vi
