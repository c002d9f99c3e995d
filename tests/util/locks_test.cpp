// The module's locks and their scoped guard: exclusion across threads on
// every path out of a scope, re-entry of the re-entrant lock, and a wait that
// lets the lock go.
#include "util/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os/os.h"

namespace {

// A read-modify-write stretched over a yield, so that two threads inside it
// at once lose an update.
void SlowIncrement(volatile int* counter) {
  const int seen = *counter;
  std::this_thread::yield();
  *counter = seen + 1;
}

// Leaves its scope early on every other call, the guard still held.
int IncrementUnder(Mutex& mutex, volatile int* counter, int call) {
  LockGuard hold(mutex);
  SlowIncrement(counter);
  if (call % 2 == 0) return 0;
  SlowIncrement(counter);
  return 1;
}

TEST(Locks, MutexGuardExcludesOtherThreadsOnEveryPathOut) {
  Mutex mutex;
  ASSERT_TRUE(mutex.Usable());
  volatile int counter = 0;
  const int kThreads = 4;
  const int kCalls = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int call = 0; call < kCalls; ++call) IncrementUnder(mutex, &counter, call);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Half the calls add one, half add two.
  EXPECT_EQ(kThreads * kCalls / 2 * 3, counter);
}

TEST(Locks, ReentrantLockGuardNestsOnOneThreadAndIsFreeAfterTheScope) {
  OsLock* lock = os_lock_create();
  ASSERT_NE(nullptr, lock);
  {
    LockGuard outer(lock);
    LockGuard inner(lock);  // the same thread again: no deadlock
  }
  std::atomic<bool> taken{false};
  std::thread other([&] {
    LockGuard hold(lock);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken.load());
  os_lock_destroy(lock);

  LockGuard nothing(static_cast<OsLock*>(nullptr));  // holds nothing, breaks nothing
}

// The two ways a guard holds a mutex and waits on a condition: the module's
// Mutex and Condition, and an OsMutex and OsCondition built on first use
// (module-wide state).
struct ObjectLocks {
  Mutex mutex;
  Condition changed;
  bool Usable() const { return mutex.Usable() && changed.Usable(); }
  void WakeAll() { changed.WakeAll(); }
};
struct OsLocks {
  OsMutex* mutex = os_mutex_create();
  OsCondition* changed = os_condition_create();
  ~OsLocks() {
    os_condition_destroy(changed);
    os_mutex_destroy(mutex);
  }
  bool Usable() const { return mutex != nullptr && changed != nullptr; }
  void WakeAll() { os_condition_wake_all(changed); }
};

template <class Locks>
void WaitUntilLetsTheLockGoAndHoldsItAgain() {
  Locks locks;
  ASSERT_TRUE(locks.Usable());
  int state = 0;  // under the mutex
  std::atomic<bool> waiting{false};
  std::thread setter([&] {
    while (!waiting.load()) std::this_thread::yield();
    LockGuard hold(locks.mutex);  // gets in only while the waiter lets go
    state = 1;
    locks.WakeAll();
  });
  std::atomic<bool> second_in{false};
  std::thread second;
  {
    LockGuard hold(locks.mutex);
    waiting = true;
    int looks = 0;
    hold.WaitUntil(locks.changed, [&] {
      ++looks;
      return state == 1;
    });
    EXPECT_EQ(1, state);
    EXPECT_GE(looks, 2);
    // Held again on return: another thread waits for the end of the scope.
    second = std::thread([&] {
      LockGuard again(locks.mutex);
      second_in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(second_in.load());
  }
  second.join();
  setter.join();
  EXPECT_TRUE(second_in.load());
}

TEST(Locks, WaitUntilLetsTheLockGoAndHoldsItAgain) {
  WaitUntilLetsTheLockGoAndHoldsItAgain<ObjectLocks>();
  WaitUntilLetsTheLockGoAndHoldsItAgain<OsLocks>();
}

// The OS wait itself: it ends when woken, and when its time runs out with
// nobody to wake it, answering which; the mutex is held again either way.
TEST(Locks, ConditionWaitEndsWhenWokenOrWhenTheTimeRunsOut) {
  OsMutex* mutex = os_mutex_create();
  OsCondition* condition = os_condition_create();
  ASSERT_NE(mutex, nullptr);
  ASSERT_NE(condition, nullptr);
  os_mutex_lock(mutex);
  EXPECT_EQ(os_condition_wait(condition, mutex, 10), OS_FAILED);
  bool woken = false;  // under the mutex
  std::thread waker([&] {
    os_mutex_lock(mutex);
    woken = true;
    os_condition_wake_all(condition);
    os_mutex_unlock(mutex);
  });
  // A wake may come for no reason: the state is what tells.
  while (!woken) EXPECT_EQ(os_condition_wait(condition, mutex, -1), OS_OK);
  os_mutex_unlock(mutex);
  waker.join();
  EXPECT_EQ(os_condition_wait(nullptr, mutex, 10), OS_FAILED);
  os_condition_destroy(condition);
  os_mutex_destroy(mutex);
}

TEST(Locks, GateRefusesCallsOnceClosedAndCloseWaitsForTheOnesInside) {
  CallGate gate;
  ASSERT_TRUE(gate.Usable());
  ASSERT_TRUE(gate.Enter());
  ASSERT_TRUE(gate.Enter());  // two calls inside at once
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    gate.Close();
    closed = true;
  });
  while (!gate.Closed()) std::this_thread::yield();
  EXPECT_FALSE(gate.Enter());  // closing: no new call gets in
  gate.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed.load()) << "Close returned with a call still inside";
  gate.Leave();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_FALSE(gate.Enter());
  gate.Close();  // again, with nobody inside: returns at once
}

}  // namespace
