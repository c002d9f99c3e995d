// Clocks, ids and local time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/os.h"
#include "os/os_host.h"

namespace {

// 11644473600 seconds in units of 100 ns.
const uint64_t kEpoch1601To1970 = 116444736000000000ull;

uint64_t fixed_clock(void* context) { return *static_cast<uint64_t*>(context); }

TEST(OsClock, SystemTimeCountsFrom1601) {
  // Seconds since 1970 from the 100 ns count agree with time().
  int64_t before = os_time_now();
  // Read between two calls of os_time_now, so its seconds must fall between theirs, give or take
  // the one second allowed below for clocks that turn over at slightly different moments.
  uint64_t count = os_system_time_100ns();
  int64_t after = os_time_now();
  ASSERT_GT(count, kEpoch1601To1970);
  int64_t seconds = static_cast<int64_t>((count - kEpoch1601To1970) / 10000000u);
  EXPECT_GE(seconds, before - 1);
  EXPECT_LE(seconds, after + 1);
}

TEST(OsClock, SourcesReplaceAndRestore) {
  uint64_t fake = kEpoch1601To1970 + 12345678;  // 1.2345678 s after 1970
  os_set_system_time_source(fixed_clock, &fake);
  EXPECT_EQ(fake, os_system_time_100ns());
  // Shows that the source is asked each time and its first answer is not kept.
  fake += 10;
  EXPECT_EQ(fake, os_system_time_100ns());
  os_set_system_time_source(nullptr, nullptr);
  // Fifty years of 365 days after 1970 is late 2019. The real clock is past that, while the fake
  // one stood in the second second of 1970.
  EXPECT_GT(os_system_time_100ns(), kEpoch1601To1970 + 10000000ull * 86400 * 365 * 50);

  uint64_t ticks = 42;
  os_set_monotonic_source(fixed_clock, &ticks);
  EXPECT_EQ(42u, os_monotonic_us());
  os_set_monotonic_source(nullptr, nullptr);
  EXPECT_NE(42u, os_monotonic_us());
}

TEST(OsClock, MonotonicAndTickAdvance) {
  uint64_t first = os_monotonic_us();
  uint32_t tick = os_tick_ms();
  os_sleep_ms(20);
  uint64_t second = os_monotonic_us();
  // Loose on purpose: the lower bound tolerates a coarse timer around the 20 ms sleep, the upper
  // one a busy machine.
  EXPECT_GE(second - first, 15000u);
  EXPECT_LT(second - first, 5000000u);
  // Unsigned subtraction stays right if the 32-bit count wraps between the reads: 5 - 0xFFFFFFFB
  // is 10.
  EXPECT_GE(static_cast<uint32_t>(os_tick_ms() - tick), 10u);
  uint64_t previous = os_monotonic_us();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = os_monotonic_us();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(OsClock, LocalTimeDiffersFromUtcByWholeQuarterHours) {
  const int64_t times[] = {0, 3661, 86399, 1700000000, os_time_now()};
  for (int64_t t : times) {
    SCOPED_TRACE(t);
    int h = -1, m = -1, s = -1;
    os_local_time(t, &h, &m, &s);
    ASSERT_GE(h, 0);
    ASSERT_LT(h, 24);
    ASSERT_GE(m, 0);
    ASSERT_LT(m, 60);
    ASSERT_GE(s, 0);
    // Allows 60, a leap second.
    ASSERT_LT(s, 61);
    int64_t local = h * 3600 + m * 60 + s;
    // No date is returned, so the offset is known only modulo a day. Adding 86400 is needed
    // because % keeps the sign: local 01:30 against UTC 23:30 gives 5400 - 84600 = -79200, which
    // becomes 7200, two hours.
    int64_t offset = ((local - t % 86400) % 86400 + 86400) % 86400;
    EXPECT_EQ(0, offset % 900);
  }
}

TEST(OsClock, LocalTimeFromManyThreadsAgrees) {
  int h0 = 0, m0 = 0, s0 = 0;
  os_local_time(1700000000, &h0, &m0, &s0);
  std::atomic<int> wrong{0};
  std::thread threads[4];
  for (std::thread& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < 2000; ++i) {
        int h = 0, m = 0, s = 0;
        // Odd rounds ask for a time 61 seconds later, which moves the seconds by one. Threads
        // sharing one result buffer would now and then see the other round's value.
        os_local_time(1700000000 + (i % 2) * 61, &h, &m, &s);
        int expected_s = (i % 2) ? (s0 + 1) % 60 : s0;
        if (s != expected_s) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

TEST(OsIds, ThreadIdsDifferPerThread) {
  int32_t mine = os_thread_id();
  EXPECT_EQ(mine, os_thread_id());
  EXPECT_GT(os_process_id(), 0);
  int32_t other = 0;
  // The join comes before the read of `other`, and this thread is still alive, so its id cannot
  // have been reused.
  std::thread([&] { other = os_thread_id(); }).join();
  EXPECT_NE(0, other);
  EXPECT_NE(mine, other);
#ifndef _WIN32
  // gettid, not pthread_self: the main thread's id is the process id.
  EXPECT_EQ(os_process_id(), mine);
#endif
}

TEST(OsLocks, LockIsReentrantAndMutexExcludes) {
  OsLock* lock = os_lock_create();
  ASSERT_NE(nullptr, lock);
  os_lock_enter(lock);
  // A lock that is not reentrant would hang here; each enter needs its own leave.
  os_lock_enter(lock);
  os_lock_leave(lock);
  os_lock_leave(lock);
  os_lock_destroy(lock);
  os_lock_destroy(nullptr);

  OsMutex* mutex = os_mutex_create();
  ASSERT_NE(nullptr, mutex);
  int counter = 0;
  std::thread threads[4];
  for (std::thread& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < 10000; ++i) {
        os_mutex_lock(mutex);
        // A plain int, so increments would get lost without the mutex and the total would fall
        // short of 4 * 10000.
        ++counter;
        os_mutex_unlock(mutex);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(40000, counter);
  os_mutex_destroy(mutex);
}

}  // namespace
