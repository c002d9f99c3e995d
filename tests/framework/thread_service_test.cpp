// The thread service (132) with a real sink: entry once, Run many times, exit
// once, on one thread of its own; and its misuse.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "morfab_fixture.h"
#include "support/test_support.h"

namespace morfab_test {
namespace {

// Counts the callbacks and notes the threads they came on. Run may be held
// at a gate, and may ask the service to stop from the worker thread.
class CountingSink final : public varno::IThreadSink {
 public:
  int IsAlive() override { return 1; }
  void OnThreadEntry() override {
    NoteThread();
    if (runs.load() != 0 || exits.load() != 0) out_of_order = true;
    entries.fetch_add(1);
  }
  int Run() override {
    NoteThread();
    if (entries.load() != 1 || exits.load() != 0) out_of_order = true;
    if (inside.fetch_add(1) != 0) overlapped = true;
    runs.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(gate_mutex);
      gate_changed.wait(lock, [this] { return gate_open; });
    }
    if (stop_from_run != nullptr) stop_from_run->Stop(500);
    inside.fetch_sub(1);
    return 0;
  }
  void OnThreadExit() override {
    NoteThread();
    exits.fetch_add(1);
  }
  void SetGate(bool open) {
    {
      std::lock_guard<std::mutex> guard(gate_mutex);
      gate_open = open;
    }
    gate_changed.notify_all();
  }

  std::atomic<int> entries{0};
  std::atomic<int> runs{0};
  std::atomic<int> exits{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> out_of_order{false};
  std::atomic<bool> threads_differ{false};
  varno::IThreadService* stop_from_run = nullptr;
  std::thread::id worker;

 private:
  void NoteThread() {
    std::lock_guard<std::mutex> guard(thread_mutex);
    if (worker == std::thread::id()) worker = std::this_thread::get_id();
    if (worker != std::this_thread::get_id()) threads_differ = true;
  }
  std::mutex thread_mutex;
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = true;
};

class ThreadServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Loaded().create, nullptr);
    ASSERT_NE(holder_.get(), nullptr);
  }
  varno::IThreadService* service() const {
    return static_cast<varno::IThreadService*>(holder_.get());
  }
  void ExpectCleanRun(const CountingSink& sink) {
    EXPECT_EQ(sink.entries.load(), 1);
    EXPECT_EQ(sink.exits.load(), 1);
    EXPECT_FALSE(sink.overlapped.load());
    EXPECT_FALSE(sink.out_of_order.load());
    EXPECT_FALSE(sink.threads_differ.load());
    EXPECT_NE(sink.worker, std::this_thread::get_id());
  }
  SettingsFile settings_{"[Thread]\nRunIntervalMs=2\n"};
  ServiceHolder holder_{132};
};

TEST_F(ThreadServiceTest, EntryThenRunsThenExitOnOneThread) {
  CountingSink sink;
  ASSERT_EQ(service()->Start(&sink, 0), 1);
  EXPECT_TRUE(WaitUntil([&] { return sink.runs.load() >= 5; }));
  EXPECT_EQ(Loaded().Stats().threads_running, 1);
  service()->Stop(500);
  EXPECT_EQ(sink.exits.load(), 1);  // the thread ended within the limit
  const int runs = sink.runs.load();
  EXPECT_GE(runs, 5);
  ExpectCleanRun(sink);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.runs.load(), runs);  // nothing after the stop
  EXPECT_EQ(Loaded().Stats().threads_running, 0);
}

TEST_F(ThreadServiceTest, MisuseIsRefusedOrHarmless) {
  service()->Stop(500);  // never started
  service()->Stop(0);
  EXPECT_EQ(service()->Start(nullptr, 0), 0);
  CountingSink sink;
  CountingSink other;
  ASSERT_EQ(service()->Start(&sink, 0), 1);
  EXPECT_EQ(service()->Start(&other, 0), 0);  // a second start while running
  EXPECT_EQ(service()->Start(&sink, 0), 0);
  service()->Stop(500);
  service()->Stop(500);  // a second stop
  ExpectCleanRun(sink);
  EXPECT_EQ(other.entries.load(), 0);
  // After the thread has ended a new start is accepted.
  ASSERT_EQ(service()->Start(&other, 0), 1);
  EXPECT_TRUE(WaitUntil([&] { return other.runs.load() >= 1; }));
  service()->Stop(500);
  ExpectCleanRun(other);
}

TEST_F(ThreadServiceTest, StopPastItsLimitLeavesTheThreadToFinish) {
  CountingSink sink;
  sink.SetGate(false);
  ASSERT_EQ(service()->Start(&sink, 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return sink.inside.load() == 1; }));
  service()->Stop(20);  // Run is held: the limit passes
  EXPECT_EQ(sink.exits.load(), 0);
  EXPECT_EQ(Loaded().Stats().threads_running, 1);
  CountingSink other;
  EXPECT_EQ(service()->Start(&other, 0), 0);  // the old thread has not ended
  sink.SetGate(true);
  EXPECT_TRUE(WaitUntil([&] { return sink.exits.load() == 1; }));
  EXPECT_EQ(sink.runs.load(), 1);  // the stop was seen after the held Run
  ExpectCleanRun(sink);
  EXPECT_TRUE(WaitUntil([] { return Loaded().Stats().threads_running == 0; }));
  EXPECT_EQ(holder_.GiveBack(), 1);
}

TEST_F(ThreadServiceTest, GivenBackWhileRunningStopsAndWaits) {
  CountingSink sink;
  ASSERT_EQ(service()->Start(&sink, 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return sink.runs.load() >= 2; }));
  EXPECT_EQ(holder_.GiveBack(), 1);  // no Stop first
  ExpectCleanRun(sink);
}

TEST_F(ThreadServiceTest, GivenBackAfterStopPastTheLimit) {
  CountingSink sink;
  sink.SetGate(false);
  ASSERT_EQ(service()->Start(&sink, 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return sink.inside.load() == 1; }));
  service()->Stop(0);
  EXPECT_EQ(holder_.GiveBack(), 1);  // the service goes; the thread is still held
  sink.SetGate(true);
  EXPECT_TRUE(WaitUntil([&] { return sink.exits.load() == 1; }));
  ExpectCleanRun(sink);
  EXPECT_TRUE(WaitUntil([] { return Loaded().Stats().threads_running == 0; }));
}

// MorfabWakeThread brings the next Run at once, well before the interval of
// a second; a wake during a Run brings one more right after it; a sink no
// thread serves is ignored.
TEST(ThreadServiceWake, AWakeBringsTheNextRunBeforeTheInterval) {
  ASSERT_NE(Loaded().create, nullptr);
  typedef void (*WakeFn)(varno::IThreadSink*);
  const WakeFn wake = test_support::ModuleSymbol<WakeFn>(Loaded().module, "MorfabWakeThread");
  ASSERT_NE(wake, nullptr);
  SettingsFile settings("[Thread]\nRunIntervalMs=1000\n");
  ServiceHolder holder(132);
  ASSERT_NE(holder.get(), nullptr);
  auto* service = static_cast<varno::IThreadService*>(holder.get());
  CountingSink sink;
  CountingSink stranger;
  wake(&sink);  // not started yet: nothing to wake
  ASSERT_EQ(service->Start(&sink, 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return sink.runs.load() == 1; }));
  wake(&stranger);
  wake(nullptr);
  for (int runs = 2; runs <= 4; ++runs) {
    wake(&sink);
    EXPECT_TRUE(WaitUntil([&] { return sink.runs.load() == runs; }, 700)) << runs;
  }
  sink.SetGate(false);
  wake(&sink);
  ASSERT_TRUE(WaitUntil([&] { return sink.inside.load() == 1; }, 700));
  wake(&sink);  // while the Run is held
  sink.SetGate(true);
  EXPECT_TRUE(WaitUntil([&] { return sink.runs.load() == 6; }, 700));
  service->Stop(500);
  EXPECT_EQ(stranger.runs.load(), 0);
  EXPECT_EQ(sink.exits.load(), 1);
}

TEST_F(ThreadServiceTest, StopFromInsideRun) {
  CountingSink sink;
  sink.stop_from_run = service();
  ASSERT_EQ(service()->Start(&sink, 0), 1);
  EXPECT_TRUE(WaitUntil([&] { return sink.exits.load() == 1; }));
  EXPECT_EQ(sink.runs.load(), 1);
  service()->Stop(500);
  ExpectCleanRun(sink);
}

}  // namespace
}  // namespace morfab_test
