// A separately compiled host: loads the test module and the framework
// stand-in by their exports, calls every IComponent slot of a component
// through the raw table, releases it, sees the stand-in's records, and
// unloads the module with a component alive to see the leak report.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "morfab/morfab_inspect.h"
#include "os/os.h"
#include "os/os_host.h"
#include "support/test_support.h"
#include "varno/module_exports.h"

namespace {

// ---- the module's debugger channel, seen from outside ----------------------------
std::string Directory() { return test_support::ProgramDirectory(); }

#ifndef _WIN32
std::string DebugLogPath() { return Directory() + "\\module_host_test.debug"; }
#endif

void StartCapture() {
#ifdef _WIN32
  test_support::StartDebuggerCapture();
#else
  test_support::WriteFile(DebugLogPath(), "");
  test_support::SetEnvironment("LINKPROBE_DEBUG_CHANNEL", test_support::NativePath(DebugLogPath()));
#endif
}

// The text the module sent since the last call.
std::string TakeDebugText() {
#ifdef _WIN32
  return test_support::TakeDebuggerText();
#else
  std::string text = test_support::ReadFile(DebugLogPath());
  test_support::WriteFile(DebugLogPath(), "");
  return text;
#endif
}

// ---- raw table calls -----------------------------------------------------------------
// A slot is called the way a host built by another compiler calls it: by its
// index in the table, with the platform's member-function convention
// (thiscall on 32-bit Windows). A member-function pointer built from the raw
// address (Itanium layout: address, then a this-adjustment of 0) gives the
// compiler's own convention without naming any method.
struct RawObject {};

template <class Result, class... Args>
Result CallSlot(void* component, int index, Args... args) {
  void** table = *static_cast<void***>(component);
  typedef Result (RawObject::*Method)(Args...);
  struct Parts {
    void* address;
    ptrdiff_t adjustment;
  } parts = {table[index], 0};
  static_assert(sizeof(Method) == sizeof(Parts), "unexpected member-function pointer layout");
  Method method;
  memcpy(&method, &parts, sizeof method);
  return (static_cast<RawObject*>(component)->*method)(args...);
}

std::string Hex(uint64_t value, int digits) {
  std::ostringstream text;
  text << std::hex << std::setfill('0') << std::setw(digits) << value;
  return text.str();
}

TEST(ModuleHost, SlotsRecordsAndLeakReport) {
  StartCapture();
  void* morfab = os_module_load((Directory() + "\\Morfab.dll").c_str());
  ASSERT_NE(nullptr, morfab);
  MorfabGetRecordsFn get_records =
      test_support::ModuleSymbol<MorfabGetRecordsFn>(morfab, "MorfabGetRecords");
  MorfabClearRecordsFn clear_records =
      test_support::ModuleSymbol<MorfabClearRecordsFn>(morfab, "MorfabClearRecords");
  ASSERT_NE(nullptr, get_records);
  ASSERT_NE(nullptr, clear_records);

  void* module = os_module_load((Directory() + "\\lp_test_module.dll").c_str());
  ASSERT_NE(nullptr, module);
  auto create = test_support::ModuleSymbol<VarnoCreateComponentFn>(module, "CreateComponent");
  auto get_ids = test_support::ModuleSymbol<VarnoGetComponentIDsFn>(module, "GetComponentIDs");
  auto set_registry = test_support::ModuleSymbol<VarnoSetDLLRegistryFn>(module, "SetDLLRegistry");
  auto set_factory =
      test_support::ModuleSymbol<VarnoSetFactoryHandleFn>(module, "SetFactoryHandle");
  auto free_map = test_support::ModuleSymbol<VarnoDllFreeMapFn>(module, "VarnoDllFreeMap");
  auto can_unload =
      test_support::ModuleSymbol<VarnoDllCanUnloadNowFn>(module, "VarnoDllCanUnloadNow");
  auto set_safe = test_support::ModuleSymbol<VarnoSetDllSafeFn>(module, "VarnoSetDllSafe");
  ASSERT_TRUE(create && get_ids && set_registry && set_factory && free_map && can_unload &&
              set_safe);

  EXPECT_EQ(morfab, set_factory(morfab));
  EXPECT_EQ(0, set_registry("cfg\\Varno.ini"));
  int32_t ids[4] = {0, 0, 0, 0};
  EXPECT_EQ(2u, get_ids(ids, 4));
  EXPECT_EQ(4242, ids[0]);
  EXPECT_EQ(4243, ids[1]);
  EXPECT_EQ(1, can_unload());
  EXPECT_EQ(1, set_safe(1));
  clear_records();

  varno::IComponent* component = create(4242, 5);
  ASSERT_NE(nullptr, component);
  EXPECT_EQ(0, can_unload());
  EXPECT_EQ(4242, CallSlot<int32_t>(component, 0));
  EXPECT_EQ(1, CallSlot<int>(component, 1));
  EXPECT_EQ(0, CallSlot<int>(component, 3));
  CallSlot<void>(component, 4, 1);
  EXPECT_EQ(1, CallSlot<int>(component, 3));
  CallSlot<void>(component, 4, 0);
  for (int slot = 5; slot <= 7; ++slot) CallSlot<void>(component, slot);
  for (int slot = 8; slot <= 12; ++slot) {
    EXPECT_EQ(slot, CallSlot<int>(component, slot)) << "slot " << slot;
  }
  char path[260] = {};
  CallSlot<void, const char*, char*, int>(component, 14, nullptr, path, 260);
  EXPECT_STREQ("cfg\\Varno.ini", path);
  CallSlot<void, const char*, char*, int>(component, 14, "given.ini", path, 260);
  EXPECT_STREQ("given.ini", path);
  TakeDebugText();
  CallSlot<void>(component, 13);
  EXPECT_EQ("test component: Uninitialize\n", TakeDebugText());

  free_map();                       // auto-free is 0: nothing
  CallSlot<void>(component, 2, 0);  // guarded: nothing
  EXPECT_EQ(0, can_unload());
  EXPECT_EQ("", TakeDebugText());
  CallSlot<void>(component, 2, 1);
  EXPECT_EQ("test component: Uninitialize\ntest component: destroyed\n", TakeDebugText());
  EXPECT_EQ(1, can_unload());

  // The stand-in saw the module-emptied call with the module's handle.
  MorfabRecord records[64];
  const uint32_t count = get_records(records, 64);
  ASSERT_LE(count, 64u);
  int emptied = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (records[i].kind == MORFAB_RECORD_MODULE_EMPTIED) {
      ++emptied;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(module), records[i].pointer);
    }
    if (records[i].kind == MORFAB_RECORD_GET_SERVICE) {
      EXPECT_EQ(361, records[i].id);
      EXPECT_STREQ("cfg\\Varno.ini", records[i].text);
    }
  }
  EXPECT_EQ(1, emptied);

  // Unloading with one component alive writes the four lines of the report.
  varno::IComponent* kept = create(4243, 0x2A);
  ASSERT_NE(nullptr, kept);
  TakeDebugText();
  os_module_unload(module);
  const std::string separator =
      "Varno[Error]:=================================================================\n";
  const int digits = static_cast<int>(sizeof(void*) * 2);
  EXPECT_EQ(separator + "Varno[Error]:Found leak Varno components. Count:1\n" +
                "Varno[Error]:ComponentID:0x00001093 CreatorID:0x0000002a Pointer:0x" +
                Hex(reinterpret_cast<uintptr_t>(kept), digits) + "\n" + separator,
            TakeDebugText());
}

// The real module: component 1389 through the same raw table. Initialize and
// a direct Uninitialize are left out here (they start and stop the worker
// thread, which the component's own tests cover); their slots are covered by
// the test module above. The stand-in's log settings switch the trace lines
// to the debugger channel, so each slot shows which operation it reached.
TEST(ModuleHost, LinkProbeSlots) {
  StartCapture();
  const std::string ini = Directory() + "\\module_host_test_morfab.ini";
  test_support::WriteFile(ini, "[Log]\nDebuggerFlags=2\nFileFlags=0\n");
  test_support::SetEnvironment("MORFAB_INI", test_support::NativePath(ini));
  void* morfab = os_module_load((Directory() + "\\Morfab.dll").c_str());
  ASSERT_NE(nullptr, morfab);
  auto clear_records =
      test_support::ModuleSymbol<MorfabClearRecordsFn>(morfab, "MorfabClearRecords");
  auto get_records = test_support::ModuleSymbol<MorfabGetRecordsFn>(morfab, "MorfabGetRecords");
  void* module = os_module_load((Directory() + "\\linkprobe.dll").c_str());
  ASSERT_NE(nullptr, module);
  auto create = test_support::ModuleSymbol<VarnoCreateComponentFn>(module, "CreateComponent");
  auto set_factory =
      test_support::ModuleSymbol<VarnoSetFactoryHandleFn>(module, "SetFactoryHandle");
  auto set_registry = test_support::ModuleSymbol<VarnoSetDLLRegistryFn>(module, "SetDLLRegistry");
  auto can_unload =
      test_support::ModuleSymbol<VarnoDllCanUnloadNowFn>(module, "VarnoDllCanUnloadNow");
  ASSERT_TRUE(create && set_factory && set_registry && can_unload);
  set_factory(morfab);
  set_registry("cfg\\Varno.ini");
  clear_records();

  varno::IComponent* probe = create(1389, 3);
  ASSERT_NE(nullptr, probe);
  EXPECT_EQ(probe, create(1389, 4));  // the single instance
  EXPECT_EQ(1389, CallSlot<int32_t>(probe, 0));
  EXPECT_EQ(1, CallSlot<int>(probe, 1));
  CallSlot<void>(probe, 4, 1);
  EXPECT_EQ(1, CallSlot<int>(probe, 3));
  CallSlot<void>(probe, 4, 0);
  EXPECT_EQ(0, CallSlot<int>(probe, 3));
  for (int slot = 5; slot <= 7; ++slot) CallSlot<void>(probe, slot);
  TakeDebugText();
  EXPECT_EQ(1, (CallSlot<int, int, const char*>(probe, 9, 0, "text")));
  EXPECT_EQ(0, (CallSlot<int, int, const char*>(probe, 9, 10, "text")));
  EXPECT_EQ(1, (CallSlot<int, int, int32_t>(probe, 10, 29, 7)));
  EXPECT_EQ(0, (CallSlot<int, int, int32_t>(probe, 10, 30, 7)));
  const std::string set_data = TakeDebugText();
  EXPECT_NE(std::string::npos, set_data.find("[CLinkProbe]_SetData nIndex=0 data=text"))
      << set_data;
  EXPECT_NE(std::string::npos, set_data.find("[CLinkProbe]_SetData nIndex=29 data=7")) << set_data;
  CallSlot<void>(probe, 11);
  EXPECT_NE(std::string::npos, TakeDebugText().find("[CLinkProbe]_StartReport\n"));
  CallSlot<void>(probe, 12);
  EXPECT_NE(std::string::npos, TakeDebugText().find("[CLinkProbe]_StartReportSynchronize Entry"));
  char path[260] = {};
  CallSlot<void, const char*, char*, int>(probe, 14, nullptr, path, 260);
  EXPECT_STREQ("cfg\\Varno.ini", path);

  EXPECT_EQ(0, can_unload());
  CallSlot<void>(probe, 2, 0);  // the release guard is set: nothing
  EXPECT_EQ(0, can_unload());
  CallSlot<void>(probe, 2, 1);
  EXPECT_EQ(1, can_unload());

  MorfabRecord records[256];
  const uint32_t count = get_records(records, 256);
  int registered = 0;
  int emptied = 0;
  for (uint32_t i = 0; i < count && i < 256; ++i) {
    if (records[i].kind == MORFAB_RECORD_REGISTER_INSTANCE) {
      ++registered;
      EXPECT_EQ(1389, records[i].id);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(probe), records[i].pointer);
    }
    if (records[i].kind == MORFAB_RECORD_MODULE_EMPTIED) {
      ++emptied;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(module), records[i].pointer);
    }
  }
  EXPECT_EQ(1, registered);
  EXPECT_EQ(1, emptied);
  os_module_unload(module);
  test_support::UnsetEnvironment("MORFAB_INI");
}

// A factory handle that is no module's: the module says it cannot use it and
// goes on without the framework's services, on both builds alike.
TEST(ModuleHost, BogusFactoryHandleAnswersWithErrorLines) {
  StartCapture();
  void* module = os_module_load((Directory() + "\\linkprobe.dll").c_str());
  ASSERT_NE(nullptr, module);
  auto create = test_support::ModuleSymbol<VarnoCreateComponentFn>(module, "CreateComponent");
  auto set_factory =
      test_support::ModuleSymbol<VarnoSetFactoryHandleFn>(module, "SetFactoryHandle");
  auto can_unload =
      test_support::ModuleSymbol<VarnoDllCanUnloadNowFn>(module, "VarnoDllCanUnloadNow");
  ASSERT_TRUE(create && set_factory && can_unload);
  void* bogus = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(bogus, set_factory(bogus));
  TakeDebugText();

  varno::IComponent* probe = create(1389, 1);
  ASSERT_NE(nullptr, probe);
  const std::string lines = TakeDebugText();
  EXPECT_NE(std::string::npos, lines.find("[Varno_Error] Can't find CreateComponent().\n"))
      << lines;
  EXPECT_NE(std::string::npos,
            lines.find("[Varno_Error] Create ComponentFactory in Morfab.dll Fail\n"))
      << lines;
  CallSlot<void>(probe, 2, 1);
  EXPECT_EQ(1, can_unload());
  set_factory(nullptr);
  os_module_unload(module);
}

}  // namespace
