// The trace log: outputs switched by the flag words, the line formats with
// the shared line counter, the failed move to the end, concurrent writers.
#include "util/trace_log.h"

#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/os_host.h"
#include "support/test_support.h"
#include "varno/services.h"

namespace {

// Only the log-settings request of the component factory is used here.
class LogSettingsFactory : public varno::IComponentFactory {
 public:
  virtual ~LogSettingsFactory() = default;
  int32_t GetComponentID() override { return 361; }
  int IsAlive() override { return 1; }
  void Release(int) override {}
  int GetAutoFree() override { return 0; }
  void SetAutoFree(int) override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  varno::IComponent* GetService(int32_t, const char*) override { return nullptr; }
  // Hands out the fields below and notes what was asked for. It returns 1 even when the settings
  // are null, so the caller has to check the pointer itself.
  int GetLogSettings(const char* name, int32_t module_id, uint32_t* debugger, uint32_t* file,
                     varno::LogSettings** out) override {
    asked_name = name;
    asked_module = module_id;
    *debugger = debugger_flags;
    *file = file_flags;
    *out = settings;
    return 1;
  }
  void Reserved10() override {}
  void Reserved11() override {}
  void Reserved12() override {}
  void ModuleEmptied(void*) override {}
  void Reserved14() override {}
  void Reserved15() override {}
  void RegisterInstance(int32_t, varno::IComponent*) override {}
  int ReturnService(varno::IComponent*) override { return 1; }

  // The tests set these before they build a TraceLogger, because its constructor is what asks for
  // them.
  uint32_t debugger_flags = 0;
  uint32_t file_flags = 0;
  varno::LogSettings* settings = nullptr;
  std::string asked_name;
  int32_t asked_module = 0;
};

// The sink runs on whichever thread writes the trace, so adding a line needs this mutex. The tests
// read the lines without it, which holds because they have joined their writers by then.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
void Capture(const char* text, void*) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.push_back(text);
}

class TraceLogTest : public ::testing::Test {
 protected:
  // The file is emptied before it is opened for appending, so no test sees another's lines. The
  // settings carry the lock and the handle but reach a logger only once a test puts them into the
  // factory.
  void SetUp() override {
    path_ = test_support::ProgramFile("trace_log_test.log");
    test_support::WriteFile(path_, "");
    file_ = os_file_open_append(path_.c_str());
    ASSERT_NE(-1, file_);
    lock_ = os_lock_create();
    settings_.lock = lock_;
    settings_.file = file_;
    g_lines.clear();
    os_set_debug_sink(Capture, nullptr);
  }
  // The sink goes first, so that nothing is captured after the test. The loggers are locals of the
  // test body and are gone before the handle and the lock they were given.
  void TearDown() override {
    os_set_debug_sink(nullptr, nullptr);
    os_file_close(file_);
    os_lock_destroy(lock_);
  }
  std::vector<std::string> FileLines() {
    // Binary mode keeps a stray carriage return in the line, where the comparisons would show it.
    // getline takes the line feed off.
    std::ifstream in(test_support::NativePath(path_), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // Holds the id of the calling thread, so it matches only lines that the test's own thread has
  // written.
  std::string Prefix() { return "[T" + std::to_string(os_thread_id()) + "][M1389][Trace]"; }

  std::string path_;
  intptr_t file_ = -1;
  OsLock* lock_ = nullptr;
  varno::LogSettings settings_ = {nullptr, -1};
  LogSettingsFactory factory_;
};

TEST_F(TraceLogTest, FirstFileLinesAreNumberedFromZeroAcrossLoggers) {
  ASSERT_EQ(0, TraceLineCounter());  // this test runs first in the program
  factory_.file_flags = 2;
  factory_.settings = &settings_;
  // Two loggers share one line counter, so the second one's line has number 1 and not 0.
  TraceLogger first(1389, "", &factory_);
  TraceLogger second(1389, "", &factory_);
  WriteTrace(&first, "one %d", 1);
  WriteTrace(&second, "two %s", "2");
  const std::vector<std::string> lines = FileLines();
  ASSERT_EQ(2u, lines.size());
  const std::string tail = "\t[P" + std::to_string(os_process_id()) + "]" + Prefix();
  const std::regex time("[0-9]{2}:[0-9]{2}:[0-9]{2}");
  // A one-digit number and a tab take 2 characters and the time 8, so the rest starts at 10. This
  // holds only for numbers below ten, which is why the test has to run first.
  EXPECT_EQ("0\t", lines[0].substr(0, 2));
  EXPECT_TRUE(std::regex_match(lines[0].substr(2, 8), time)) << lines[0];
  EXPECT_EQ(tail + "one 1", lines[0].substr(10));
  EXPECT_EQ("1\t", lines[1].substr(0, 2));
  EXPECT_EQ(tail + "two 2", lines[1].substr(10));
  EXPECT_EQ(2, TraceLineCounter());
  EXPECT_TRUE(g_lines.empty());  // the debugger output is off
  // Line feeds only, no carriage returns.
  std::ifstream in(test_support::NativePath(path_), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string::npos, bytes.find('\r'));
  EXPECT_EQ('\n', bytes.back());
}

TEST_F(TraceLogTest, ConstructionAsksForTheSettings) {
  // The two words differ, so a logger that mixed them up would fail.
  factory_.debugger_flags = 6;
  factory_.file_flags = 3;
  factory_.settings = &settings_;
  TraceLogger logger(1389, "", &factory_);
  EXPECT_EQ("", factory_.asked_name);
  EXPECT_EQ(1389, factory_.asked_module);
  EXPECT_EQ(6u, logger.m_uDebuggerFlags);
  EXPECT_EQ(3u, logger.m_uFileFlags);
  EXPECT_EQ(file_, logger.m_hFile);
  EXPECT_EQ(static_cast<void*>(lock_), logger.m_pLock);

  factory_.settings = nullptr;
  TraceLogger no_settings(1389, "", &factory_);
  EXPECT_EQ(-1, no_settings.m_hFile);
  EXPECT_EQ(nullptr, no_settings.m_pLock);
  // Without a factory there is no one to ask, and the logger stays silent: no flags and no file.
  TraceLogger silent(1389, "", nullptr);
  EXPECT_EQ(0u, silent.m_uDebuggerFlags);
  EXPECT_EQ(0u, silent.m_uFileFlags);
  EXPECT_EQ(-1, silent.m_hFile);
}

TEST_F(TraceLogTest, FlagWordsWithoutBitTwoWriteNothing) {
  // The last word has every bit set except the one worth 2, so no other bit can switch an output
  // on. The counter stands still as well, since a number is used up only by a line that reaches
  // the file.
  for (uint32_t flags : {0u, 1u, 4u, 0xFFFFFFFDu}) {
    factory_.debugger_flags = flags;
    factory_.file_flags = flags;
    factory_.settings = &settings_;
    TraceLogger logger(1389, "", &factory_);
    const int32_t counter = TraceLineCounter();
    WriteTrace(&logger, "nothing %d", 1);
    EXPECT_TRUE(g_lines.empty()) << flags;
    EXPECT_TRUE(FileLines().empty()) << flags;
    EXPECT_EQ(counter, TraceLineCounter()) << flags;
  }
}

TEST_F(TraceLogTest, DebuggerOnlyAndFlagsReadAtEveryCall) {
  factory_.debugger_flags = 2;
  factory_.settings = &settings_;
  TraceLogger logger(1389, "", &factory_);
  const int32_t counter = TraceLineCounter();
  WriteTrace(&logger, "[CLinkProbe]_SetData IntNum=%d", 5);
  WriteTrace(&logger, "%s", "100%d done");  // a percent sign in an argument stays
  logger.m_uDebuggerFlags = 0;              // the framework switched it off
  WriteTrace(&logger, "gone");
  const std::vector<std::string> expected = {
      Prefix() + "[CLinkProbe]_SetData IntNum=5\n",
      Prefix() + "100%d done\n",
  };
  // Debugger lines carry neither number, time nor process id, and they leave the counter alone.
  EXPECT_EQ(expected, g_lines);
  EXPECT_TRUE(FileLines().empty());
  EXPECT_EQ(counter, TraceLineCounter());
}

TEST_F(TraceLogTest, LongTextsAreCut) {
  factory_.debugger_flags = 2;
  TraceLogger logger(1389, "", &factory_);
  const std::string prefix = Prefix();
  // The prefixed format keeps 255 characters: the caller's format loses its
  // end and the line feed; a conversion cut in half is dropped.
  const std::string format_text(300, 'f');
  WriteTrace(&logger, format_text.c_str(), 0);
  // For a prefix of 21 characters, as in "[T1234][M1389][Trace]", 234 are left: of the 300 letters
  // 234 stay. The second format has 233 letters and then '%' as the last kept character, its 'd'
  // cut off, so just the letters come out.
  const size_t kept = 255 - prefix.size();
  std::string cut(kept - 1, 'g');
  cut += "%d";  // the '%' lands on the last kept position
  WriteTrace(&logger, cut.c_str(), 7);
  // The formatted line keeps 1023 characters.
  WriteTrace(&logger, "%s", std::string(2000, 'x').c_str());
  ASSERT_EQ(3u, g_lines.size());
  EXPECT_EQ(prefix + std::string(kept, 'f'), g_lines[0]);
  EXPECT_EQ(prefix + std::string(kept - 1, 'g'), g_lines[1]);
  // The limit covers the prefix too, and the line feed is lost with the end of the text.
  EXPECT_EQ(1023u, g_lines[2].size());
}

TEST_F(TraceLogTest, InvalidHandleWritesNothingButTakesTheLock) {
  settings_.file = -1;
  factory_.file_flags = 2;
  factory_.settings = &settings_;
  TraceLogger logger(1389, "", &factory_);
  const int32_t counter = TraceLineCounter();
  WriteTrace(&logger, "lost");
  EXPECT_EQ(counter, TraceLineCounter());
  EXPECT_TRUE(g_lines.empty());
  // The lock was left: another thread can take it.
  std::thread other([this] {
    // It has to be another thread: the lock is re-entrant, so this one would get in even if it
    // still held it. A lock that was kept would make the join below hang.
    os_lock_enter(lock_);
    os_lock_leave(lock_);
  });
  other.join();
}

TEST_F(TraceLogTest, FailedMoveToTheEndIsReported) {
  settings_.file = 1000003;  // not an open file
  factory_.file_flags = 2;
  factory_.settings = &settings_;
  TraceLogger logger(1389, "", &factory_);
  const int32_t counter = TraceLineCounter();
  WriteTrace(&logger, "lost");
  EXPECT_EQ(counter, TraceLineCounter());
  // The message reaches the debug sink although the debugger flags are 0, so a failing log file is
  // reported even with that output off.
  ASSERT_EQ(1u, g_lines.size());
  const std::regex message("Set log file pointer at end fail , error id = [1-9][0-9]* !\n");
  EXPECT_TRUE(std::regex_match(g_lines[0], message)) << g_lines[0];
  // Later lines try again.
  logger.m_hFile = file_;
  WriteTrace(&logger, "kept");
  EXPECT_EQ(1u, FileLines().size());
}

TEST_F(TraceLogTest, ConcurrentWritersGetDistinctNumbersAndWholeLines) {
  factory_.file_flags = 2;
  factory_.debugger_flags = 2;
  factory_.settings = &settings_;
  // Both loggers got the same lock from the settings, so writers exclude each other across loggers
  // and not just within one.
  TraceLogger a(1389, "", &factory_);
  TraceLogger b(1389, "", &factory_);
  const int32_t start = TraceLineCounter();
  const int kThreads = 4;
  const int kLines = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread's number is captured by value because the loop goes on changing it, while the
    // loggers outlive the join and can be referenced.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) WriteTrace(t % 2 == 0 ? &a : &b, "writer %d line %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = FileLines();
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), lines.size());
  EXPECT_EQ(start + kThreads * kLines, TraceLineCounter());
  const std::regex shape(
      "([0-9]+)\t[0-9]{2}:[0-9]{2}:[0-9]{2}\t\\[P[0-9]+\\]\\[T[0-9]+\\]\\[M1389\\]\\[Trace\\]"
      "writer [0-3] line [0-9]+");
  // 400 distinct numbers whose first is the start and whose last is the start plus 399 leave no
  // room for a gap or a repeat. The order of the lines in the file is not checked.
  std::set<int> numbers;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    numbers.insert(std::stoi(match[1]));
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kLines), numbers.size());
  EXPECT_EQ(start, *numbers.begin());
  EXPECT_EQ(start + kThreads * kLines - 1, *numbers.rbegin());
  EXPECT_EQ(static_cast<size_t>(kThreads * kLines), g_lines.size());
}

}  // namespace
