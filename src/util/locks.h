// The module's locks and the one way they are held: a scoped guard. Nothing
// unlocks by hand; a guard lets its lock go when its scope ends, on every
// path out of it, early returns included.
#ifndef LINKPROBE_UTIL_LOCKS_H
#define LINKPROBE_UTIL_LOCKS_H

struct OsLock;
struct OsMutex;

// A plain (non-re-entrant) mutex, created with the object. Usable() is false
// when the system had none to give; a guard on such a mutex holds nothing, so
// an owner checks Usable() once, before the mutex is needed.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool Usable() const { return m_pMutex != nullptr; }

 private:
  friend class LockGuard;
  OsMutex* const m_pMutex;
};

// Holds a mutex, or a re-entrant lock (the module lock, the framework's log
// lock), from construction to the end of the scope. A null lock holds
// nothing.
class LockGuard {
 public:
  explicit LockGuard(Mutex& mutex);
  explicit LockGuard(OsLock* lock);
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

  // Waits until `done()` answers true, letting the lock go between looks (a
  // look every millisecond), so that whoever must change the state can take
  // it meanwhile. `done` is called with the lock held; on return the lock is
  // held again.
  template <class Done>
  void WaitUntil(Done done) {
    while (!done()) Pause();
  }

 private:
  void Acquire();
  void Release();
  // Lets the lock go for a millisecond and takes it again.
  void Pause();

  OsMutex* const m_pMutex;
  OsLock* const m_pLock;
};

#endif
