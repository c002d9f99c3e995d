// The debugger channel and its test sink.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"

namespace {

struct Captured {
  std::mutex lock;
  std::vector<std::string> texts;
};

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
  os_set_debug_sink(nullptr, nullptr);
  os_debug_output("not captured\n");
  ASSERT_EQ(2u, captured.texts.size());
  EXPECT_EQ("first line\n", captured.texts[0]);
  EXPECT_EQ("", captured.texts[1]);
}

TEST(OsDebug, SinkTakesTextsFromManyThreads) {
  Captured captured;
  os_set_debug_sink(capture, &captured);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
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
    ASSERT_EQ(8u, text.size());
    per_thread[text[7] - '0']++;
  }
  for (int count : per_thread) EXPECT_EQ(500, count);
}

}  // namespace
