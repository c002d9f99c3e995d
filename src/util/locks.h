// The module's locks and the one way they are held: a scoped guard. Nothing
// unlocks by hand; a guard lets its lock go when its scope ends, on every
// path out of it, early returns included. Waits for another thread are made
// on a Condition under a guard, never by sleeping and looking again.
#ifndef LINKPROBE_UTIL_LOCKS_H
#define LINKPROBE_UTIL_LOCKS_H

struct OsCondition;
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

// What a thread waits on while a state guarded by a Mutex is not yet what it
// needs (LockGuard::WaitUntil); whoever changes that state, under the mutex,
// calls WakeAll. Usable() as for Mutex.
class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  bool Usable() const { return m_pCondition != nullptr; }
  void WakeAll();

 private:
  friend class LockGuard;
  OsCondition* const m_pCondition;
};

// Holds a mutex, or a re-entrant lock (the module lock, the framework's log
// lock), from construction to the end of the scope. A null lock holds
// nothing. A mutex and condition the module builds on first use (state that
// must need no constructor) are held and waited on as OsMutex and
// OsCondition, through the same guard.
class LockGuard {
 public:
  explicit LockGuard(Mutex& mutex);
  explicit LockGuard(OsMutex* mutex);
  explicit LockGuard(OsLock* lock);
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

  // Waits on `changed` until `done()` answers true, letting the mutex go
  // while it waits, so that whoever must change the state can take it
  // meanwhile. `done` is called with the mutex held; on return it is held
  // again. Only for a guard that holds a Mutex.
  template <class Done>
  void WaitUntil(Condition& changed, Done done) {
    while (!done()) Wait(changed.m_pCondition);
  }
  template <class Done>
  void WaitUntil(OsCondition* changed, Done done) {
    while (!done()) Wait(changed);
  }

 private:
  void Acquire();
  void Release();
  // One wait on the condition (it may end without a wake).
  void Wait(OsCondition* changed);

  OsMutex* const m_pMutex;
  OsLock* const m_pLock;
};

// A gate for calls that may come from threads the owner does not control (a
// framework's callbacks): each call passes through Enter and Leave, and once
// the owner has closed the gate no call enters any more and Close returns
// only when the last one inside has left. Usable() is false when the system
// had no mutex or condition to give.
class CallGate {
 public:
  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  bool Usable() const { return m_mutex.Usable() && m_left.Usable(); }
  // True when the call may go on (Leave must follow); false once closed.
  [[nodiscard]] bool Enter();
  void Leave();
  // Whether Close has begun.
  bool Closed();
  // Refuses every later Enter and waits until every call that entered has
  // left. Must not be called from inside the gate.
  void Close();

 private:
  Mutex m_mutex;
  Condition m_left;
  int m_nInside = 0;       // under m_mutex
  bool m_bClosed = false;  // under m_mutex
};

#endif
