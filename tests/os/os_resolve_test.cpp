// Name look-ups that can be given up: answered ones on both paths of each
// backend (the platform's asynchronous look-up, and on Windows the thread
// that holds the module), and, inside the resolver trap, requests given up
// while the resolver waits for an answer that never comes: ending one
// returns at once, and what it held is freed once the resolver gives up.
#include <gtest/gtest.h>

#include <string>

#include "os/os.h"
#include "os/os_host.h"
#include "support/resolver_trap.h"

namespace {

enum class Path { kAsynchronous, kThread };

class OsResolvePaths : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    started_ = os_sockets_start() == OS_OK;
    os_set_resolve_by_thread(GetParam() == Path::kThread);
  }
  void TearDown() override {
    os_set_resolve_by_thread(false);
    if (started_) os_sockets_stop();
  }

 private:
  bool started_ = false;
};

// Waits for a request's answer, however long it takes.
OsResult Answer(OsResolve* request, uint32_t* addresses, int capacity, int* count, int* error) {
  OsResult result;
  do {
    result = os_resolve_wait(request, 100, addresses, capacity, count, error);
  } while (result == OS_IN_PROGRESS);
  return result;
}

TEST_P(OsResolvePaths, AnswersNamesTheSystemKnows) {
  struct Case {
    const char* name;
    int capacity;
    int expected_count;  // -1: at least one
  };
  const Case cases[] = {
      {"localhost", 4, -1},
      {"127.0.0.9", 4, 1},
      {"127.0.0.9", 0, 0},  // no room: answered, nothing stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " capacity " + std::to_string(c.capacity));
    OsResolve* request = nullptr;
    ASSERT_EQ(OS_OK, os_resolve_start(c.name, &request));
    ASSERT_NE(request, nullptr);
    uint32_t addresses[4] = {};
    int count = -1;
    int error = -1;
    ASSERT_EQ(OS_OK,
              Answer(request, c.capacity > 0 ? addresses : nullptr, c.capacity, &count, &error));
    EXPECT_EQ(0, error);
    if (c.expected_count < 0) {
      EXPECT_GE(count, 1);
    } else {
      EXPECT_EQ(c.expected_count, count);
    }
    if (count > 0) {
      EXPECT_EQ(127, reinterpret_cast<const unsigned char*>(&addresses[0])[0]);
    }
    // Asked again, it answers the same.
    uint32_t again[4] = {};
    int count_again = -1;
    EXPECT_EQ(OS_OK, os_resolve_wait(request, 0, c.capacity > 0 ? again : nullptr, c.capacity,
                                     &count_again, nullptr));
    EXPECT_EQ(count, count_again);
    EXPECT_EQ(addresses[0], again[0]);
    os_resolve_end(request);
  }
}

TEST_P(OsResolvePaths, RefusesWhatCannotBeLookedUp) {
  const std::string too_long(OS_RESOLVE_NAME_MAX + 1, 'a');
  const char* names[] = {nullptr, "", too_long.c_str()};
  for (const char* name : names) {
    OsResolve* request = reinterpret_cast<OsResolve*>(&request);
    EXPECT_EQ(OS_FAILED, os_resolve_start(name, &request));
    EXPECT_EQ(request, nullptr);
  }
  EXPECT_EQ(OS_FAILED, os_resolve_start("localhost", nullptr));
  int count = 5;
  int error = 0;
  uint32_t address = 0;
  EXPECT_EQ(OS_FAILED, os_resolve_wait(nullptr, 0, &address, 1, &count, &error));
  EXPECT_EQ(0, count);
  EXPECT_EQ(-1, error);
  OsResolve* request = nullptr;
  ASSERT_EQ(OS_OK, os_resolve_start("localhost", &request));
  EXPECT_EQ(OS_FAILED, os_resolve_wait(request, 0, nullptr, 1, &count, &error));
  os_resolve_end(request);
  os_resolve_end(nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, OsResolvePaths,
                         ::testing::Values(Path::kAsynchronous, Path::kThread));

class OsResolveTrap : public OsResolvePaths {};

TEST_P(OsResolveTrap, GivenUpWhileTheResolverWaitsLeavesNothingOnceItGivesUp) {
  const std::string name = resolver_trap::Name();
  if (name.empty()) GTEST_SKIP() << resolver_trap::SkipReason();
#if !defined(_WIN32)
  if (GetParam() == Path::kThread) GTEST_SKIP() << "the thread look-up is the Windows fallback";
#endif
  resolver_trap::Resolver resolver;
  // The platform's look-up threads start with the first request and stay a
  // while when idle: the counts are taken once they exist.
  OsResolve* warm = nullptr;
  ASSERT_EQ(OS_OK, os_resolve_start("localhost", &warm));
  uint32_t address = 0;
  int count = 0;
  ASSERT_EQ(OS_OK, Answer(warm, &address, 1, &count, nullptr));
  os_resolve_end(warm);
  const int threads = resolver_trap::ThreadCount();
  const int handles = resolver_trap::HandleCount();
  resolver.SkipQueries();

  const int kRequests = 3;
  for (int i = 0; i < kRequests; ++i) {
    OsResolve* request = nullptr;
    ASSERT_EQ(OS_OK, os_resolve_start(name.c_str(), &request));
    // The resolver has the query; the request waits for its answer.
    ASSERT_TRUE(resolver.NextQuery(5000));
    int error = 0;
    EXPECT_EQ(OS_IN_PROGRESS, os_resolve_wait(request, 0, &address, 1, &count, &error));
    EXPECT_EQ(OS_IN_PROGRESS, os_resolve_wait(request, 20, &address, 1, &count, &error));
    EXPECT_EQ(0, count);
    os_resolve_end(request);
  }
  // The platform's requests stay until the resolver gives up; the thread
  // look-up's thread frees its own.
  if (GetParam() == Path::kAsynchronous) {
    EXPECT_GE(os_resolve_abandoned(), 1);
  }
  const uint64_t limit = os_monotonic_us() + (resolver_trap::kResolverWaitMs + 5000) * 1000ull;
  while (os_resolve_abandoned() != 0 && os_monotonic_us() < limit) os_sleep_ms(20);
  EXPECT_EQ(0, os_resolve_abandoned());
  EXPECT_TRUE(resolver_trap::WaitForCountsAtMost(threads, handles, 5000))
      << "threads " << threads << " -> " << resolver_trap::ThreadCount() << ", handles " << handles
      << " -> " << resolver_trap::HandleCount();
}

INSTANTIATE_TEST_SUITE_P(BothPaths, OsResolveTrap,
                         ::testing::Values(Path::kAsynchronous, Path::kThread));

}  // namespace
