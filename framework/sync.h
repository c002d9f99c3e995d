// The stand-in's locks, waits and shared states, made of the OS layer's own
// primitives: the DLL carries nothing of the C++ library's threads, whose
// run-time would take a thread-local slot at every load and never give it
// back.
#ifndef MORFAB_SYNC_H
#define MORFAB_SYNC_H

#include <stdint.h>

#include <atomic>

#include "os/os.h"

namespace morfab {

// A plain mutex, made with the object; Made() is false when the system had
// none to give (every call is then a no-op, so callers check it first where
// they wait).
class Mutex {
 public:
  Mutex() : mutex_(os_mutex_create()) {}
  ~Mutex() { os_mutex_destroy(mutex_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool Made() const { return mutex_ != nullptr; }
  OsMutex* Get() const { return mutex_; }

 private:
  OsMutex* const mutex_;
};

// Holds a Mutex for a scope.
class Hold {
 public:
  explicit Hold(const Mutex& mutex) : mutex_(mutex.Get()) { os_mutex_lock(mutex_); }
  ~Hold() { os_mutex_unlock(mutex_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  OsMutex* const mutex_;
};

// A re-entrant lock, for callbacks that may call back in.
class ReentrantLock {
 public:
  ReentrantLock() : lock_(os_lock_create()) {}
  ~ReentrantLock() { os_lock_destroy(lock_); }
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  bool Made() const { return lock_ != nullptr; }
  void Enter() { os_lock_enter(lock_); }
  void Leave() { os_lock_leave(lock_); }

 private:
  OsLock* const lock_;
};

class HoldReentrant {
 public:
  explicit HoldReentrant(ReentrantLock& lock) : lock_(lock) { lock_.Enter(); }
  ~HoldReentrant() { lock_.Leave(); }
  HoldReentrant(const HoldReentrant&) = delete;
  HoldReentrant& operator=(const HoldReentrant&) = delete;

 private:
  ReentrantLock& lock_;
};

class Condition {
 public:
  Condition() : condition_(os_condition_create()) {}
  ~Condition() { os_condition_destroy(condition_); }
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  bool Made() const { return condition_ != nullptr; }
  void WakeAll() { os_condition_wake_all(condition_); }

  // Called with `mutex` held: waits until done() holds or `timeout_ms` have
  // passed (negative: no limit); answers done() at the end.
  template <typename Done>
  bool WaitFor(const Mutex& mutex, int timeout_ms, Done done) {
    const uint64_t start = os_monotonic_us();
    while (!done()) {
      int32_t remaining = -1;
      if (timeout_ms >= 0) {
        const uint64_t elapsed_ms = (os_monotonic_us() - start) / 1000;
        if (elapsed_ms >= static_cast<uint64_t>(timeout_ms)) return false;
        remaining = static_cast<int32_t>(static_cast<uint64_t>(timeout_ms) - elapsed_ms);
      }
      os_condition_wait(condition_, mutex.Get(), remaining);
    }
    return true;
  }

 private:
  OsCondition* const condition_;
};

// A state shared by a service and its worker thread: each drops its own
// reference, and the last one frees it.
class Shared {
 public:
  // Takes one more reference.
  void Keep() { references_.fetch_add(1, std::memory_order_relaxed); }

  template <typename T>
  static void Drop(T* state) {
    if (state != nullptr && state->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete state;
    }
  }

 private:
  std::atomic<int> references_{1};
};

// Keeps the stand-in loaded for the rest of the process: called when one of
// its threads is left to end on its own, which must not find the stand-in's
// code gone.
void KeepLoaded();

}  // namespace morfab

#endif
