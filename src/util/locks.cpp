/*
 * Wraps the OS mutex in Mutex and holds either that mutex or an OsLock through LockGuard, whose
 * constructors each set one pointer and null the other.
 */
#include "util/locks.h"

#include "os/os.h"

Mutex::Mutex() : m_pMutex(os_mutex_create()) {}

Mutex::~Mutex() { os_mutex_destroy(m_pMutex); }

LockGuard::LockGuard(Mutex& mutex) : m_pMutex(mutex.m_pMutex), m_pLock(nullptr) { Acquire(); }

LockGuard::LockGuard(OsLock* lock) : m_pMutex(nullptr), m_pLock(lock) { Acquire(); }

LockGuard::~LockGuard() { Release(); }

void LockGuard::Acquire() {
  if (m_pMutex != nullptr) os_mutex_lock(m_pMutex);
  if (m_pLock != nullptr) os_lock_enter(m_pLock);
}

void LockGuard::Release() {
  if (m_pMutex != nullptr) os_mutex_unlock(m_pMutex);
  if (m_pLock != nullptr) os_lock_leave(m_pLock);
}

void LockGuard::Pause() {
  Release();
  // Sleeping while unlocked gives another thread the chance to take the lock.
  os_sleep_ms(1);
  Acquire();
}
