// The look-up of an already loaded factory module (Morfab.dll) and the trace
// logger that asks it for its settings. The fake Morfab copies live in
// folders of their own; the tests run in order: nothing loaded, a Morfab
// without CreateComponent, then one that hands out the test's factory.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_framework.h"
#include "module/framework_refs.h"
#include "os/os.h"
#include "os/os_host.h"
#include "support/failing_alloc.h"
#include "support/test_support.h"
#include "util/trace_log.h"

namespace {

typedef void (*SetAnswerFn)(void*);
typedef int32_t (*CallsFn)(int32_t*, uint32_t*);

TEST(LoadedFactory, NothingLoadedGivesNullWithoutAMessage) {
  DebugCapture capture;
  EXPECT_EQ(nullptr, FindLoadedFactory());
  TraceLogger logger;  // finds no framework: silent
  EXPECT_EQ(0u, logger.m_uDebuggerFlags);
  EXPECT_EQ(0u, logger.m_uFileFlags);
  EXPECT_EQ(-1, logger.m_hFile);
  EXPECT_TRUE(capture.lines.empty());
  EXPECT_EQ(nullptr, os_module_find_loaded("Morfab.dll"));  // and it was not loaded
}

TEST(LoadedFactory, MorfabWithoutCreateComponent) {
  void* module = os_module_load(
      (test_support::ProgramDirectory() + "\\fake_morfab_noexport\\Morfab.dll").c_str());
  ASSERT_NE(nullptr, module);
  {
    DebugCapture capture;
    EXPECT_EQ(nullptr, FindLoadedFactory());
    const std::vector<std::string> expected = {
        "Can't find CreateComponent() in Morfab.dll or Morfab.dll is missed\n"};
    EXPECT_EQ(expected, capture.lines);
  }
#if defined(LINKPROBE_FAILING_ALLOC)
  {
    // Without memory to list the loaded modules the look-up says so, not
    // that Morfab.dll lacks CreateComponent or is missing.
    DebugCapture capture;
    varno::IComponentFactory* factory = nullptr;
    {
      test_support::FailingAllocations failing(1024);  // the list's copy, not the line
      factory = FindLoadedFactory();
    }
    EXPECT_EQ(nullptr, factory);
    const std::vector<std::string> expected = {
        "Can't look up CreateComponent() in Morfab.dll: out of memory while listing the loaded "
        "modules\n"};
    EXPECT_EQ(expected, capture.lines);
  }
#endif
  os_module_unload(module);
  ASSERT_EQ(nullptr, os_module_find_loaded("Morfab.dll"));
}

TEST(LoadedFactory, MorfabHandsOutTheFactory) {
  void* module =
      os_module_load((test_support::ProgramDirectory() + "\\fake_morfab\\Morfab.dll").c_str());
  ASSERT_NE(nullptr, module);
  SetAnswerFn set_answer = test_support::ModuleSymbol<SetAnswerFn>(module, "FakeFactorySetAnswer");
  CallsFn calls = test_support::ModuleSymbol<CallsFn>(module, "FakeFactoryCalls");
  ASSERT_NE(nullptr, set_answer);
  {
    DebugCapture capture;
    EXPECT_EQ(nullptr, FindLoadedFactory());
    const std::vector<std::string> expected = {
        "Invoke CreateComponent() in Morfab.dll return null.\n"};
    EXPECT_EQ(expected, capture.lines);
  }
  FakeFactory factory;
  factory.debugger_flags = 2;
  factory.file_flags = 4;
  set_answer(static_cast<varno::IComponent*>(&factory));
  EXPECT_EQ(&factory, FindLoadedFactory());
  int32_t id = 0;
  uint32_t creator = 99;
  EXPECT_EQ(2, calls(&id, &creator));
  EXPECT_EQ(361, id);
  EXPECT_EQ(0u, creator);

  TraceLogger logger;
  EXPECT_EQ(1, factory.log_requests);
  EXPECT_EQ("", factory.log_name);
  EXPECT_EQ(1389, factory.log_module);
  EXPECT_EQ(2u, logger.m_uDebuggerFlags);
  EXPECT_EQ(4u, logger.m_uFileFlags);
  DebugCapture capture;
  WriteTrace(&logger, "[CLinkProbe]_Initialize %s", "ok");
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ("[T" + std::to_string(os_thread_id()) + "][M1389][Trace][CLinkProbe]_Initialize ok\n",
            capture.lines[0]);
  set_answer(nullptr);
}

}  // namespace
