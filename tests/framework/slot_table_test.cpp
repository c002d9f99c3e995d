// The stand-in's tables called by slot number through the raw table, as a
// host built with another compiler calls them: pins the slot order of the
// interfaces independently of their declarations.
#include <stddef.h>
#include <string.h>

#include <atomic>

#include "morfab_fixture.h"

namespace morfab_test {
namespace {

// Calls a slot with the platform's member-function convention. On 32-bit
// Windows that is thiscall (this in ECX, the arguments on the stack, popped
// by the callee), which a fastcall function with an unused second argument
// (EDX) reproduces exactly; elsewhere `this` is the first argument.
template <class R, class... Args>
R CallSlot(void* object, int slot, Args... args) {
  void** table = *static_cast<void***>(object);
#if defined(_WIN32) && defined(__i386__)
  typedef R(__attribute__((fastcall)) * Slot)(void*, int, Args...);
  Slot function;
  memcpy(&function, &table[slot], sizeof function);
  return function(object, 0, args...);
#else
  typedef R (*Slot)(void*, Args...);
  Slot function;
  memcpy(&function, &table[slot], sizeof function);
  return function(object, args...);
#endif
}

class SlotSink final : public varno::IThreadSink, public varno::IHostLookupSink {
 public:
  int IsAlive() override { return 1; }
  void OnThreadEntry() override { entries.fetch_add(1); }
  int Run() override { return 0; }
  void OnThreadExit() override { exits.fetch_add(1); }
  void OnHostLookupSuccess(const uint32_t*, uint32_t count) override {
    successes.fetch_add(static_cast<int>(count));
  }
  void OnHostLookupFail(int32_t) override { failures.fetch_add(1); }
  std::atomic<int> entries{0}, exits{0}, successes{0}, failures{0};
};

TEST(SlotTable, FactoryAndServicesBySlotNumber) {
  ASSERT_NE(Loaded().create, nullptr);
  SettingsFile settings("[Log]\nDebuggerFlags=2\n[Registry]\nRootPath=C:\\root\n");
  Loaded().clear_records();
  void* factory = Loaded().create(361, 0);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(CallSlot<int32_t>(factory, 0), 361);
  EXPECT_EQ(CallSlot<int>(factory, 1), 1);
  CallSlot<void>(factory, 4, 1);
  EXPECT_EQ(CallSlot<int>(factory, 3), 1);
  CallSlot<void>(factory, 4, 0);

  uint32_t debugger = 0, file = 7;
  varno::LogSettings* log = nullptr;
  EXPECT_EQ((CallSlot<int, const char*, int32_t, uint32_t*, uint32_t*, varno::LogSettings**>(
                factory, 9, "", 1389, &debugger, &file, &log)),
            1);
  EXPECT_EQ(debugger, 2u);
  EXPECT_EQ(file, 0u);
  int marker = 0;
  CallSlot<void, void*>(factory, 13, &marker);
  CallSlot<void, int32_t, void*>(factory, 16, 1389, &marker);

  // Registry service: open-key 11, query-value 14.
  void* registry = CallSlot<void*, int32_t, const char*>(factory, 8, 991, "");
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(CallSlot<int32_t>(registry, 0), 991);
  uintptr_t key = 0;
  ASSERT_NE((CallSlot<int, uint32_t, const char*, int, uint32_t, uintptr_t*>(
                registry, 11, 0x3FFFFFF4u, "varno_rootpath", 1, 0x3FFFFFF4u, &key)),
            0);
  char value[260] = {};
  int type = 1, size = 260;
  ASSERT_NE((CallSlot<int, uintptr_t, const char*, int*, char*, int*>(
                registry, 14, key, "varno_rootpath_data", &type, value, &size)),
            0);
  EXPECT_STREQ(value, "C:\\root");
  EXPECT_EQ((CallSlot<int, void*>(factory, 17, registry)), 1);

  // Thread service: start 13, stop 12.
  SlotSink sink;
  void* thread = CallSlot<void*, int32_t, const char*>(factory, 8, 132, "");
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(CallSlot<int32_t>(thread, 0), 132);
  EXPECT_EQ((CallSlot<int, varno::IThreadSink*, int>(thread, 13, &sink, 0)), 1);
  CallSlot<void, int>(thread, 12, 500);
  EXPECT_EQ(sink.entries.load(), 1);
  EXPECT_EQ(sink.exits.load(), 1);
  EXPECT_EQ((CallSlot<int, void*>(factory, 17, thread)), 1);

  // Host-lookup service: lookup 8; the listener table right after the first.
  void* lookup = CallSlot<void*, int32_t, const char*>(factory, 8, 66, "");
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(CallSlot<int32_t>(lookup, 0), 66);
  void* listeners = static_cast<void**>(lookup) + 1;
  CallSlot<void, varno::IHostLookupSink*, int>(listeners, 0, &sink, 0);
  CallSlot<void, const char*>(lookup, 8, "127.0.0.1");
  EXPECT_TRUE(WaitUntil([&] { return sink.successes.load() == 1; }));
  CallSlot<void, varno::IHostLookupSink*>(listeners, 1, &sink);
  CallSlot<void, const char*>(lookup, 8, "127.0.0.1");
  CallSlot<void, varno::IHostLookupSink*, int>(listeners, 0, &sink, 0);
  CallSlot<void, const char*>(lookup, 8, "");
  EXPECT_TRUE(WaitUntil([&] { return sink.failures.load() == 1; }));
  EXPECT_LE(sink.successes.load(), 2);
  CallSlot<void, varno::IHostLookupSink*>(listeners, 1, &sink);
  EXPECT_EQ((CallSlot<int, void*>(factory, 17, lookup)), 1);

  std::vector<MorfabRecord> records = Loaded().Records();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0].kind, MORFAB_RECORD_LOG_SETTINGS);
  EXPECT_EQ(records[1].kind, MORFAB_RECORD_MODULE_EMPTIED);
  EXPECT_EQ(records[2].kind, MORFAB_RECORD_REGISTER_INSTANCE);
  EXPECT_EQ(records[2].id, 1389);
}

}  // namespace
}  // namespace morfab_test
