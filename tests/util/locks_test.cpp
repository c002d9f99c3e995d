// The module's locks and their scoped guard: exclusion across threads on
// every path out of a scope, re-entry of the re-entrant lock, and a wait that
// lets the lock go.
#include "util/locks.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(Locks, WaitUntilLetsTheLockGoAndHoldsItAgain) {
  Mutex mutex;
  int state = 0;  // under the mutex
  std::atomic<bool> waiting{false};
  std::thread setter([&] {
    while (!waiting.load()) std::this_thread::yield();
    LockGuard hold(mutex);  // gets in only while the waiter lets go
    state = 1;
  });
  std::atomic<bool> second_in{false};
  std::thread second;
  {
    LockGuard hold(mutex);
    waiting = true;
    int looks = 0;
    hold.WaitUntil([&] {
      ++looks;
      return state == 1;
    });
    EXPECT_EQ(1, state);
    EXPECT_GE(looks, 2);
    // Held again on return: another thread waits for the end of the scope.
    second = std::thread([&] {
      LockGuard again(mutex);
      second_in = true;
    });
    os_sleep_ms(20);
    EXPECT_FALSE(second_in.load());
  }
  second.join();
  setter.join();
  EXPECT_TRUE(second_in.load());
}

}  // namespace
