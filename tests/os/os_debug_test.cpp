// The debugger channel and its test sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/os_host.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace {

struct Captured {
  std::mutex lock;
  std::vector<std::string> texts;
};

// Stores a copy of the text, so the caller's pointer matters only during the call. The lock is
// needed because os_debug_output may run on several threads at once.
void capture(const char* text, void* context) {
  Captured* captured = static_cast<Captured*>(context);
  std::lock_guard<std::mutex> hold(captured->lock);
  captured->texts.push_back(text);
}

TEST(OsDebug, SinkReceivesEveryTextUntilRemoved) {
  Captured captured;
  os_set_debug_sink(capture, &captured);
  os_debug_output("first line\n");
  os_debug_output("");
  os_debug_output(nullptr);  // ignored
  // The sink has to go before `captured` leaves scope, as it holds a pointer to it.
  os_set_debug_sink(nullptr, nullptr);
  os_debug_output("not captured\n");
  // Two of the four texts count: the empty one is delivered like any other, the null one and the
  // one after removal are not.
  ASSERT_EQ(2u, captured.texts.size());
  EXPECT_EQ("first line\n", captured.texts[0]);
  EXPECT_EQ("", captured.texts[1]);
}

TEST(OsDebug, SinkTakesTextsFromManyThreads) {
  Captured captured;
  os_set_debug_sink(capture, &captured);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([t] {
      std::string text = "thread " + std::to_string(t);
      for (int i = 0; i < 500; ++i) os_debug_output(text.c_str());
    });
  }
  for (std::thread& t : threads) t.join();
  os_set_debug_sink(nullptr, nullptr);
  ASSERT_EQ(2000u, captured.texts.size());
  int per_thread[4] = {};
  for (const std::string& text : captured.texts) {
    // "thread 0" has 8 characters with the digit at index 7; a text that was cut or mixed with
    // another would fail here or in the counts.
    ASSERT_EQ(8u, text.size());
    per_thread[text[7] - '0']++;
  }
  for (int count : per_thread) EXPECT_EQ(500, count);
}

// A sink that keeps the thread of its first text until told to let it go.
struct Holding {
  // Guards the fields below; `changed` signals each change to them.
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;
  bool let_go = false;
  std::vector<std::string> texts;
};

// The first caller sets `held` and sleeps until `let_go`; later callers record their text and
// return.
void hold_first(const char* text, void* context) {
  Holding* h = static_cast<Holding*>(context);
  std::unique_lock<std::mutex> hold(h->lock);
  h->texts.push_back(text);
  // Notifying before `held` is set loses nothing: a woken test thread cannot recheck until the
  // lock is given up, which for the first caller happens inside the wait below.
  h->changed.notify_all();
  if (h->held) return;
  h->held = true;
  // Waiting releases the lock, which is what lets a second thread into this function.
  h->changed.wait(hold, [h] { return h->let_go; });
}

TEST(OsDebug, AThreadInsideTheSinkHoldsUpNoOtherAndRemovalWaitsForIt) {
  Holding h;
  os_set_debug_sink(hold_first, &h);
  std::thread first([] { os_debug_output("held"); });
  {
    std::unique_lock<std::mutex> hold(h.lock);
    // Once this returns, the first thread is known to be in the sink, so "held" is certain to be
    // recorded before "passes".
    ASSERT_TRUE(h.changed.wait_for(hold, std::chrono::seconds(10), [&h] { return h.held; }));
  }
  // Another thread's text gets through while the first waits in the sink.
  std::thread second([] { os_debug_output("passes"); });
  {
    std::unique_lock<std::mutex> hold(h.lock);
    EXPECT_TRUE(
        h.changed.wait_for(hold, std::chrono::seconds(10), [&h] { return h.texts.size() == 2; }));
  }
  // Leaves the first thread as the only one inside the sink when removal starts.
  second.join();
  // Removing the sink returns only once the held thread has left it.
  std::atomic<bool> removed{false};
  // Removal needs a thread of its own: called from this one, it would block before `let_go` could
  // be set, and neither side would move again.
  std::thread remover([&removed] {
    os_set_debug_sink(nullptr, nullptr);
    removed = true;
  });
  // Gives a removal that does not wait enough time to finish and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed.load());
  {
    std::lock_guard<std::mutex> hold(h.lock);
    h.let_go = true;
    h.changed.notify_all();
  }
  remover.join();
  first.join();
  EXPECT_TRUE(removed.load());
  os_debug_output("not captured");
  std::lock_guard<std::mutex> hold(h.lock);
  // Still two: the text sent after removal did not reach the sink.
  ASSERT_EQ(2u, h.texts.size());
  EXPECT_EQ("held", h.texts[0]);
  EXPECT_EQ("passes", h.texts[1]);
}

#ifdef _WIN32
// OutputDebugStringA raises DBG_PRINTEXCEPTION_C; a vectored handler sees
// the text and lets the program go on.
std::string g_seen;

LONG CALLBACK see_debug_text(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  // The parameter count is checked first because the text pointer is read from the second
  // parameter.
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
    g_seen += reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    // Ends the search for handlers and resumes the program; other exceptions are passed on
    // untouched.
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST(OsDebug, WithoutSinkTextGoesToTheDebugger) {
  g_seen.clear();
  // The 1 puts this handler ahead of the others already registered.
  void* handler = AddVectoredExceptionHandler(1, see_debug_text);
  ASSERT_NE(nullptr, handler);
  os_debug_output("to the debugger\n");
  RemoveVectoredExceptionHandler(handler);
  EXPECT_EQ("to the debugger\n", g_seen);
}
#else
// The POSIX channel: silent unless LINKPROBE_DEBUG_CHANNEL names stderr or a
// file to append to.
TEST(OsDebug, WithoutSinkTextGoesWhereTheEnvironmentSays) {
  std::string file = test_support::ProgramFile("os_debug_channel.txt");
  const std::string native = test_support::NativePath(file);
  // The channel appends, so a file left by an earlier run would add its lines to the expected
  // "one\ntwo\n".
  test_support::RemoveFile(file);

  test_support::UnsetEnvironment("LINKPROBE_DEBUG_CHANNEL");
  os_debug_output("silent\n");
  ::testing::internal::CaptureStderr();
  // The variable changes between outputs within one process, so the test also requires that its
  // value is not fixed at the first output.
  test_support::SetEnvironment("LINKPROBE_DEBUG_CHANNEL", "stderr");
  os_debug_output("to stderr\n");
  EXPECT_EQ("to stderr\n", ::testing::internal::GetCapturedStderr());

  test_support::SetEnvironment("LINKPROBE_DEBUG_CHANNEL", native);
  os_debug_output("one\n");
  os_debug_output("two\n");
  // Unset before the last text, which therefore must not show up in the file read below.
  test_support::UnsetEnvironment("LINKPROBE_DEBUG_CHANNEL");
  os_debug_output("silent again\n");
  EXPECT_EQ("one\ntwo\n", test_support::ReadFile(file));
  test_support::RemoveFile(file);
}
#endif

}  // namespace
