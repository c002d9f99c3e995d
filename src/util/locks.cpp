/*
 * Ties the OS layer's mutexes, re-entrant locks and conditions to object lifetimes. A guard skips
 * a null pointer in both Acquire and Release. CallGate builds on this, changing its count and
 * closed flag under one mutex.
 */
#include "util/locks.h"

#include "os/os.h"

Mutex::Mutex() : m_pMutex(os_mutex_create()) {}

Mutex::~Mutex() { os_mutex_destroy(m_pMutex); }

Condition::Condition() : m_pCondition(os_condition_create()) {}

Condition::~Condition() { os_condition_destroy(m_pCondition); }

void Condition::WakeAll() { os_condition_wake_all(m_pCondition); }

LockGuard::LockGuard(Mutex& mutex) : m_pMutex(mutex.m_pMutex), m_pLock(nullptr) { Acquire(); }

LockGuard::LockGuard(OsMutex* mutex) : m_pMutex(mutex), m_pLock(nullptr) { Acquire(); }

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

// The result is dropped because WaitUntil tests its predicate again after each return.
void LockGuard::Wait(OsCondition* changed) {
  // No limit: the state's owner wakes the waiters whenever it changes it.
  (void)os_condition_wait(changed, m_pMutex, -1);
}

bool CallGate::Enter() {
  LockGuard hold(m_mutex);
  if (m_bClosed) return false;
  ++m_nInside;
  return true;
}

void CallGate::Leave() {
  LockGuard hold(m_mutex);
  // Lowered before the test: closed with two inside, the first Leave gets 1 and wakes nobody, the
  // second gets 0 and wakes Close.
  if (--m_nInside == 0 && m_bClosed) m_left.WakeAll();
}

bool CallGate::Closed() {
  LockGuard hold(m_mutex);
  return m_bClosed;
}

void CallGate::Close() {
  LockGuard hold(m_mutex);
  m_bClosed = true;
  // The wait lets m_mutex go, so Leave can lower the count.
  hold.WaitUntil(m_left, [this] { return m_nInside == 0; });
}
