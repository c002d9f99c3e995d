// The exports, the factory-method table, the live-component map and the leak
// report, with test components and the fake framework handed over through
// SetFactoryHandle.
#include "module/module_entry.h"

#include <gtest/gtest.h>
#include <string.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_framework.h"
#include "module/framework_refs.h"
#include "os/os.h"
#include "os/os_host.h"
#include "test_component.h"

namespace {

enum : int32_t {
  kNewEachTime = 4242,  // a new component per call
  kSingle = 4243,       // the same component every time
  kNull = 4244,         // the factory method answers null
  kRaced = 4245,        // a single instance built only after pending removals
};

// Totals for the whole run, never reset; tests take a value beforehand and compare the difference.
TestComponentCounters g_counters;

varno::IComponent* MakeNew() { return new CTestComponent(kNewEachTime, &g_counters); }

CTestComponent* g_single = nullptr;
void ForgetSingle() { g_single = nullptr; }
// ForgetSingle is handed to the component so that its destruction clears g_single. Otherwise the
// next call would answer a pointer to a destroyed object.
varno::IComponent* MakeSingle() {
  if (g_single == nullptr) g_single = new CTestComponent(kSingle, &g_counters, ForgetSingle);
  return g_single;
}

varno::IComponent* MakeNull() { return nullptr; }

// The single-instance pattern of module_entry.h, as a component uses it.
OsMutex* g_raced_mutex = os_mutex_create();
CTestComponent* g_raced = nullptr;
// Counts builds made while the live map still held something. The race test has no other component
// alive at that moment, so a count above 0 means the old instance was still listed.
std::atomic<int> g_raced_built_while_old_listed{0};
void (*g_raced_on_destroy)() = nullptr;
// The pointer is cleared under the mutex, but the hook runs after the unlock. The hook sleeps to
// let the creating thread act, and that thread needs the same mutex in MakeRaced.
void ForgetRaced() {
  os_mutex_lock(g_raced_mutex);
  g_raced = nullptr;
  os_mutex_unlock(g_raced_mutex);
  if (g_raced_on_destroy != nullptr) g_raced_on_destroy();
}
// Waiting alone is not enough: a release may mark its entry after WaitForLiveRemovals returns and
// before the lock is taken. The pending count is therefore read again under the mutex, and if it
// is not 0 the mutex is let go and the wait starts over. The break leaves the loop with the mutex
// held, which covers the check and the build below.
varno::IComponent* MakeRaced() {
  for (;;) {
    WaitForLiveRemovals();
    os_mutex_lock(g_raced_mutex);
    if (PendingLiveRemovals() == 0) break;
    os_mutex_unlock(g_raced_mutex);
  }
  if (g_raced == nullptr) {
    // The old instance, if any, must have left the map by now.
    if (VarnoDllCanUnloadNow() == 0) ++g_raced_built_while_old_listed;
    g_raced = new CTestComponent(kRaced, &g_counters, ForgetRaced);
  }
  // Copied while the mutex is held, because ForgetRaced on another thread may clear g_raced right
  // after the unlock.
  varno::IComponent* result = g_raced;
  os_mutex_unlock(g_raced_mutex);
  return result;
}

// Registered from static initialisers, as a component does at load.
const bool g_registered = [] {
  // The order of these calls is the order in which GetComponentIDs lists the ids, so ComponentIds
  // depends on it.
  RegisterFactoryMethod(kNewEachTime, MakeNew);
  RegisterFactoryMethod(kSingle, MakeSingle);
  RegisterFactoryMethod(kNull, MakeNull);
  RegisterFactoryMethod(kRaced, MakeRaced);
  RegisterFactoryMethod(0, MakeNew);              // ignored: id 0
  RegisterFactoryMethod(4246, nullptr);           // ignored: no method
  RegisterFactoryMethod(kNewEachTime, MakeNull);  // kept, but the first match wins
  return true;
}();
// Seven registrations less the two ignored ones; the repeated kNewEachTime counts as an entry of
// its own.
const uint32_t kRegisteredCount = 5;

// Pads to two digits per pointer byte, so 16 digits for an 8-byte pointer. The leak report prints
// lower case and the message about an unknown pointer upper case, hence the flag.
std::string Hex(const void* pointer, bool upper) {
  std::ostringstream text;
  if (upper) text << std::uppercase;
  text << std::hex << std::setfill('0') << std::setw(static_cast<int>(sizeof(void*) * 2))
       << reinterpret_cast<uintptr_t>(pointer);
  return text.str();
}

// Two factories keep the two roles apart: this one records service requests and returns, while the
// one below is what a request for service 361 gives and is told when the module has emptied.
FakeFactory g_factory;          // CreateComponent(361, 0) of the fake factory module
FakeFactory g_factory_service;  // get-service 361

class ModuleEntryTest : public ::testing::Test {
 protected:
  // Once per suite is enough, since no test here replaces the answer or the handle.
  static void SetUpTestSuite() {
    ASSERT_TRUE(g_registered);
    g_factory.services[varno::kComponentFactoryId] = &g_factory_service;
    void* module = LoadFakeFactoryModule(&g_factory);
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(module, SetFactoryHandle(module));
  }
  void SetUp() override {
    g_factory_service.emptied.clear();
    g_factory.requested_ids.clear();
    g_factory.returned.clear();
    // An answer of 1 means the live map is empty. Checking it before each test pins a leftover
    // component on the test that ran before, as it would upset the counts and notifications here.
    ASSERT_EQ(1, VarnoDllCanUnloadNow()) << "a test left a component alive";
  }
};

TEST_F(ModuleEntryTest, ComponentIds) {
  EXPECT_EQ(kRegisteredCount, GetComponentIDs(nullptr, 0));
  EXPECT_EQ(kRegisteredCount, GetComponentIDs(nullptr, 5));  // null array: nothing written
  int32_t ids[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // The return value is the full count even when the array is shorter. With room for 2, two ids
  // are written and the third slot keeps its -1.
  EXPECT_EQ(kRegisteredCount, GetComponentIDs(ids, 2));
  EXPECT_EQ(kNewEachTime, ids[0]);
  EXPECT_EQ(kSingle, ids[1]);
  EXPECT_EQ(-1, ids[2]);
  EXPECT_EQ(kRegisteredCount, GetComponentIDs(ids, 8));
  // The duplicate id shows up again in fifth place, and the slots past the count are left alone.
  const int32_t expected[8] = {kNewEachTime, kSingle, kNull, kRaced, kNewEachTime, -1, -1, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], ids[i]) << i;
}

TEST_F(ModuleEntryTest, UnknownIdAndNullFactoryWriteTwoLines) {
  DebugCapture capture;
  // Id 7 has no factory method, while kNull has one that answers null, so the two calls take
  // different error paths. The creator id 4000000000 is above the signed 32-bit maximum of
  // 2147483647 and shows that it is printed unsigned.
  EXPECT_EQ(nullptr, CreateComponent(7, 3));
  EXPECT_EQ(nullptr, CreateComponent(kNull, 4000000000u));
  const std::vector<std::string> expected = {
      "Varno[Error]: Can't find the factory method of Component\n",
      "Varno[Error]: ComponentID=7 CreatorID=3",
      "Varno[Error]:CreateComponent method return NULL.\n",
      "Varno[Error]: ComponentID=4244 CreatorID=4000000000",
  };
  EXPECT_EQ(expected, capture.lines);
  // A null answer adds no entry to the live map.
  EXPECT_EQ(1, VarnoDllCanUnloadNow());
}

TEST_F(ModuleEntryTest, SamePointerTwiceKeepsOneEntryWithTheNewestIds) {
  // Both calls give the same pointer, so the second overwrites the entry: creator id 2 replaces 1
  // in the report, and the count stays 1. The component id 4243 appears as 0x00001093.
  varno::IComponent* first = CreateComponent(kSingle, 1);
  varno::IComponent* second = CreateComponent(kSingle, 2);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(0, VarnoDllCanUnloadNow());
  {
    DebugCapture capture;
    WriteLeakReport();
    const std::string separator =
        "Varno[Error]:=================================================================\n";
    const std::vector<std::string> expected = {
        separator,
        "Varno[Error]:Found leak Varno components. Count:1\n",
        "Varno[Error]:ComponentID:0x00001093 CreatorID:0x00000002 Pointer:0x" + Hex(first, false) +
            "\n",
        separator,
    };
    EXPECT_EQ(expected, capture.lines);
  }
  // One Release balances two CreateComponent calls, because the map holds an entry per pointer and
  // no count of creations.
  first->Release(1);
  EXPECT_EQ(1, VarnoDllCanUnloadNow());
}

TEST_F(ModuleEntryTest, LeakReportListsEveryEntryInAddressOrder) {
  varno::IComponent* a = CreateComponent(kNewEachTime, 0x11);
  varno::IComponent* b = CreateComponent(kNewEachTime, 0xFFFFFFFFu);
  DebugCapture capture;
  WriteLeakReport();
  // A separator, the count, two entries and a closing separator.
  ASSERT_EQ(5u, capture.lines.size());
  EXPECT_EQ("Varno[Error]:Found leak Varno components. Count:2\n", capture.lines[1]);
  // The report goes by address, and the allocator may place either object lower. The expected
  // creator id is therefore chosen after comparing the pointers.
  varno::IComponent* low = a < b ? a : b;
  varno::IComponent* high = a < b ? b : a;
  const std::string creator_low = low == a ? "0x00000011" : "0xffffffff";
  EXPECT_EQ("Varno[Error]:ComponentID:0x00001092 CreatorID:" + creator_low + " Pointer:0x" +
                Hex(low, false) + "\n",
            capture.lines[2]);
  EXPECT_NE(std::string::npos, capture.lines[3].find(Hex(high, false)));
  a->Release(1);
  b->Release(1);
  capture.lines.clear();
  WriteLeakReport();
  EXPECT_TRUE(capture.lines.empty());  // nothing live: no report
}

TEST_F(ModuleEntryTest, ReleaseUninitialisesDestroysAndTellsTheFramework) {
  const int destroyed = g_counters.destroyed;
  const int uninitialized = g_counters.uninitialized;
  // The factory method registered for this id builds a CTestComponent, which makes the downcast
  // valid.
  CTestComponent* component = static_cast<CTestComponent*>(CreateComponent(kNewEachTime, 9));
  ASSERT_NE(nullptr, component);
  component->Release(0);  // the release guard is set: nothing happens
  EXPECT_EQ(0, VarnoDllCanUnloadNow());
  EXPECT_EQ(uninitialized, g_counters.uninitialized);
  EXPECT_TRUE(g_factory_service.emptied.empty());

  // A nonzero force overrides the release guard that stopped the call above. Uninitialize and
  // destruction each happen once, and the map is empty afterwards.
  component->Release(1);
  EXPECT_EQ(uninitialized + 1, g_counters.uninitialized);
  EXPECT_EQ(destroyed + 1, g_counters.destroyed);
  EXPECT_EQ(1, VarnoDllCanUnloadNow());
  // The map became empty, so the framework is told once, with this module's own handle.
  ASSERT_EQ(1u, g_factory_service.emptied.size());
  EXPECT_EQ(ModuleHandle(), g_factory_service.emptied[0]);
  // A holding reference: marked with auto-free 1, never given back.
  EXPECT_EQ(1, g_factory_service.GetAutoFree());
  EXPECT_TRUE(g_factory.returned.empty());
}

TEST_F(ModuleEntryTest, HoldCountKeepsTheObjectAfterUninitialize) {
  CTestComponent* component = static_cast<CTestComponent*>(CreateComponent(kNewEachTime, 1));
  const int uninitialized = g_counters.uninitialized;
  // With a hold count of 1 the forced release runs Uninitialize but leaves the object alive and
  // listed. Once the count is 0, the next release finishes the destruction.
  component->SetHoldCount(1);
  component->Release(1);
  EXPECT_EQ(uninitialized + 1, g_counters.uninitialized);
  EXPECT_EQ(0, VarnoDllCanUnloadNow());
  component->SetHoldCount(0);
  component->Release(1);  // destroyed now, without a second Uninitialize
  EXPECT_EQ(uninitialized + 1, g_counters.uninitialized);
  EXPECT_EQ(1, VarnoDllCanUnloadNow());
}

TEST_F(ModuleEntryTest, RemovingAnUnknownPointerWritesTwoLinesAndStillNotifies) {
  // The address of a local int cannot be that of a live component, so it is certain not to be in
  // the map.
  int marker = 0;
  varno::IComponent* unknown = reinterpret_cast<varno::IComponent*>(&marker);
  DebugCapture capture;
  RemoveLiveComponent(unknown, 1);
  const std::vector<std::string> expected = {
      "Varno[Error]: To remove a component not exist\n",
      "Varno[Error]: IComponent* = 0x" + Hex(unknown, true) + "\n",
  };
  EXPECT_EQ(expected, capture.lines);
  EXPECT_EQ(1u, g_factory_service.emptied.size());  // the map is empty: told again
  RemoveLiveComponent(unknown, 0);
  EXPECT_EQ(1u, g_factory_service.emptied.size());  // notify 0: not told
}

TEST_F(ModuleEntryTest, OnlyTheLastRemovalTellsTheFramework) {
  varno::IComponent* a = CreateComponent(kNewEachTime, 1);
  varno::IComponent* b = CreateComponent(kNewEachTime, 2);
  // The entry for b is still in the map, so this removal sends no notice; the next one empties the
  // map and does.
  a->Release(1);
  EXPECT_TRUE(g_factory_service.emptied.empty());
  b->Release(1);
  EXPECT_EQ(1u, g_factory_service.emptied.size());
}

TEST_F(ModuleEntryTest, ModuleSafeFlagZeroSwitchesReleaseOff) {
  varno::IComponent* component = CreateComponent(kNewEachTime, 1);
  // While the flag is 0 even a forced Release has no effect and the component stays listed. The
  // flag must be back at 1 before the second Release, or this component and those of later tests
  // could not be removed.
  EXPECT_EQ(0, VarnoSetDllSafe(0));
  EXPECT_EQ(0, ModuleSafeFlag());
  component->Release(1);
  EXPECT_EQ(0, VarnoDllCanUnloadNow());
  EXPECT_EQ(1, VarnoSetDllSafe(1));
  component->Release(1);
  EXPECT_EQ(1, VarnoDllCanUnloadNow());
}

TEST_F(ModuleEntryTest, FreeMapReleasesOnlyAutoFreeComponents) {
  VarnoDllFreeMap();  // empty map: nothing
  CTestComponent* kept = static_cast<CTestComponent*>(CreateComponent(kNewEachTime, 1));
  CTestComponent* guarded = static_cast<CTestComponent*>(CreateComponent(kNewEachTime, 2));
  CTestComponent* freed = static_cast<CTestComponent*>(CreateComponent(kNewEachTime, 3));
  // Three states are compared: kept has no auto-free mark, guarded has the mark but also the
  // guard, and freed gets the mark only later. The first pass calls Release on guarded alone, and
  // the guard keeps it alive.
  guarded->SetAutoFree(1);  // Release(0) does nothing while the guard is set
  const int releases = g_counters.releases;
  VarnoDllFreeMap();
  EXPECT_EQ(releases + 1, g_counters.releases);  // only the auto-free one, once

  freed->SetAutoFree(1);
  // With both the mark and a cleared guard, the unforced release in the second pass goes through
  // and destroys this one.
  freed->SetReleaseGuard(0);
  const int destroyed = g_counters.destroyed;
  VarnoDllFreeMap();
  EXPECT_EQ(destroyed + 1, g_counters.destroyed);
  DebugCapture capture;
  WriteLeakReport();
  ASSERT_EQ(5u, capture.lines.size());  // kept and guarded are still listed
  EXPECT_EQ("Varno[Error]:Found leak Varno components. Count:2\n", capture.lines[1]);
  // Neither was removed by the passes, so both are released by force to leave the map empty for
  // the next test.
  kept->Release(1);
  guarded->Release(1);
}

TEST_F(ModuleEntryTest, RegistryPathAt259And260Characters) {
  varno::IComponent* component = CreateComponent(kNewEachTime, 1);
  ITestComponent* test = static_cast<CTestComponent*>(component);
  char out[300] = {};
  // 259 characters and the terminator fill 260 places exactly. One character more does not fit,
  // and the stored path then becomes empty instead of being cut short or keeping the old value.
  const std::string fits(259, 'p');
  EXPECT_EQ(0, SetDLLRegistry(fits.c_str()));
  // A null or an empty argument both mean the module's own path; a non-empty argument, as in the
  // calls further down, is copied instead.
  test->GetRegistryPath(nullptr, out, sizeof out);
  EXPECT_EQ(fits, out);
  test->GetRegistryPath("", out, sizeof out);
  EXPECT_EQ(fits, out);
  const std::string too_long(260, 'q');
  EXPECT_EQ(0, SetDLLRegistry(too_long.c_str()));
  test->GetRegistryPath(nullptr, out, sizeof out);
  EXPECT_STREQ("", out);

  EXPECT_EQ(0, SetDLLRegistry("cfg\\Varno.ini"));
  test->GetRegistryPath("other.ini", out, sizeof out);
  EXPECT_STREQ("other.ini", out);
  // Copying "abc" takes 4 bytes with its terminator, one more than there is here.
  char small[3] = {'x', 'y', '\0'};
  test->GetRegistryPath("abc", small, sizeof small);  // does not fit: unchanged
  EXPECT_STREQ("xy", small);
  test->GetRegistryPath(nullptr, out, sizeof out);
  EXPECT_STREQ("cfg\\Varno.ini", out);
  // Every framework request carries the registry path.
  { CReleasingServiceRef probe(50); }
  // Service 50 is not in the map, but FakeFactory records the path before it looks the id up, so
  // the request can still be checked.
  ASSERT_FALSE(g_factory.requested_paths.empty());
  EXPECT_EQ("cfg\\Varno.ini", g_factory.requested_paths.back());

  // Null clears the stored path, which also keeps it from reaching the tests that follow.
  EXPECT_EQ(0, SetDLLRegistry(nullptr));
  test->GetRegistryPath(nullptr, out, sizeof out);
  EXPECT_STREQ("", out);
  component->Release(1);
}

TEST_F(ModuleEntryTest, RegistryPathFromAHostTakesTheInternalForm) {
  EXPECT_EQ(0, SetDLLRegistry("/opt/game/Varno.ini"));
  char out[300] = {};
  CopyRegistryPath(out, sizeof out);
#ifdef _WIN32
  EXPECT_STREQ("/opt/game/Varno.ini", out);  // a Windows host's path is taken as it is
#else
  EXPECT_STREQ("\\opt\\game\\Varno.ini", out);
#endif
  // Puts the shared path back to empty for the other tests.
  EXPECT_EQ(0, SetDLLRegistry(nullptr));
}

TEST_F(ModuleEntryTest, BeginLiveRemovalOfAnUnlistedPointerIsNotPending) {
  int marker = 0;
  // An address that is not in the map is ignored. Were it counted, no removal would follow to take
  // the count down again, and WaitForLiveRemovals would have nothing to end its wait.
  BeginLiveRemoval(reinterpret_cast<varno::IComponent*>(&marker));
  EXPECT_EQ(0, PendingLiveRemovals());
  varno::IComponent* component = CreateComponent(kNewEachTime, 1);
  BeginLiveRemoval(component);
  BeginLiveRemoval(component);  // counted once
  EXPECT_EQ(1, PendingLiveRemovals());
  // The release removes the entry that was already marked, and the pending count returns to 0.
  component->Release(1);
  EXPECT_EQ(0, PendingLiveRemovals());
}

// Release of the single instance racing CreateComponent: the new instance is
// built only once the old one has left the map, so the late removal never
// erases the new entry.
std::atomic<int> g_race_step{0};
// Runs on the releasing thread, called by ForgetRaced once g_raced is null. At this point a
// factory method that did not wait would build a second instance while the first is still in the
// map.
void OnRacedDestroy() {
  // Inside the release, between marking the entry and removing it: let the
  // creating thread run into the factory method and give it time to act.
  g_race_step = 1;
  os_sleep_ms(20);
}

TEST_F(ModuleEntryTest, CreateRacingReleaseKeepsTheNewInstanceListed) {
  g_raced_on_destroy = OnRacedDestroy;
  for (int round = 0; round < 5; ++round) {
    // Reset before the creating thread starts, or the 1 left by the previous round would let it
    // run before the release has begun.
    g_race_step = 0;
    varno::IComponent* old_instance = CreateComponent(kRaced, 1);
    ASSERT_NE(nullptr, old_instance);
    varno::IComponent* fresh = nullptr;
    std::thread creator([&fresh] {
      while (g_race_step.load() == 0) os_sleep_ms(0);
      fresh = CreateComponent(kRaced, 2);
    });
    // The creating thread spins until the hook sets the step, so whichever thread starts first,
    // its CreateComponent begins inside this release.
    std::thread releaser([old_instance] { old_instance->Release(1); });
    releaser.join();
    creator.join();
    ASSERT_NE(nullptr, fresh);
    // The new instance must still be listed after both threads end; an answer of 1 would mean that
    // the old removal took the new entry with it.
    EXPECT_EQ(0, VarnoDllCanUnloadNow()) << "round " << round;
    EXPECT_EQ(0, g_raced_built_while_old_listed.load()) << "round " << round;
    // The hook is a plain pointer, changed only while no other thread of the test runs. It is off
    // here because this release has no thread to race with and would only sleep.
    g_raced_on_destroy = nullptr;
    fresh->Release(1);
    g_raced_on_destroy = OnRacedDestroy;
    EXPECT_EQ(1, VarnoDllCanUnloadNow());
  }
  g_raced_on_destroy = nullptr;
}

}  // namespace
