/*
 * Loads the fake framework library once per process, hands its handle to the module under test and
 * installs a debugger sink that sorts incoming text into trace lines and other messages. The sink
 * and the test helpers share one capture under one mutex: the sink appends and notifies, the
 * helpers copy, wait or clear. HoldTrace arms a prefix, the first matching line blocks its writer
 * inside the sink, and ReleaseHeldTrace lets it go. SetUp restores the fake, the settings file and
 * the capture before a test, and TearDown releases a remaining component before it checks that the
 * module can unload.
 */
#include "component_fixture.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "module/framework_refs.h"
#include "module/module_entry.h"
#include "os/os.h"
#include "os/os_host.h"
#include "support/test_support.h"

namespace lptest {
namespace {

struct Capture {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> traces;
  std::vector<std::string> messages;
  // Empty while no hold is armed. The sink clears it at the first match, so one HoldTrace stops
  // one line.
  std::string hold_prefix;
  bool holding = false;  // a thread waits inside the sink
};

// Allocated once and not freed, so a thread that still writes while static objects are destroyed
// at exit finds a usable mutex.
Capture& TheCapture() {
  static Capture* capture = new Capture();
  return *capture;
}

void Sink(const char* text, void*) {
  Capture& c = TheCapture();
  std::string line(text ? text : "");
  std::unique_lock<std::mutex> hold(c.mutex);
  size_t tag = line.find("[M1389][Trace]");
  if (tag == std::string::npos || line.compare(0, 2, "[T") != 0) {
    c.messages.push_back(line);
    c.changed.notify_all();
    return;
  }
  // The tag is 14 characters long: in "[T12][M1389][Trace]abc" it is found at 5, so the text kept
  // starts at 19 and is "abc".
  std::string trace = line.substr(tag + 14);
  if (!trace.empty() && trace.back() == '\n') trace.pop_back();
  c.traces.push_back(trace);
  c.changed.notify_all();
  // The line is already stored here, so WaitForTrace and Traces see it while its writer is held.
  if (!c.hold_prefix.empty() && trace.compare(0, c.hold_prefix.size(), c.hold_prefix) == 0) {
    c.hold_prefix.clear();
    c.holding = true;
    c.changed.notify_all();
    // The wait gives up the mutex, so other threads can go on tracing and the test can read the
    // capture meanwhile.
    c.changed.wait(hold, [&c] { return !c.holding; });
  }
}

fakemorfab::IControl* LoadFake() {
  std::string path = test_support::ProgramFile("component_morfab\\Morfab.dll");
  void* module = os_module_load(path.c_str());
  if (module == nullptr) return nullptr;
  auto control = test_support::ModuleSymbol<FakeMorfabControlFn>(module, "FakeMorfabControl");
  if (control == nullptr) return nullptr;
  SetFactoryHandle(module);
  SetDLLRegistry("");
  os_set_debug_sink(&Sink, nullptr);
  return control();
}

}  // namespace

// A failed load is remembered as null and not tried again in this process.
fakemorfab::IControl* Fake() {
  static fakemorfab::IControl* fake = LoadFake();
  return fake;
}

namespace {

// One root folder per test process: the component's test programs run at the
// same time, and each writes its own settings file. Removed at exit.
struct RootFolder {
  const std::string path =
      test_support::ProgramFile("component_root-" + std::to_string(os_process_id()));
  RootFolder() { std::filesystem::create_directories(test_support::NativePath(path + "\\config")); }
  ~RootFolder() { test_support::RemoveFolder(path); }
};

}  // namespace

const std::string& RootDirectory() {
  static const RootFolder root;
  return root.path;
}

// A failed assertion leaves this function but not the test that called it.
void WriteSettings(const std::string& contents) {
  std::string path = RootDirectory() + "\\config\\Service.ini";
  if (contents.empty()) {
    test_support::RemoveFile(path);
    return;
  }
  ASSERT_TRUE(test_support::WriteFile(path, contents)) << path;
}

std::vector<std::string> Traces() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  return c.traces;
}

std::vector<std::string> DebuggerMessages() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  return c.messages;
}

// Leaves an armed prefix and a held thread as they are.
void ClearCapture() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  c.traces.clear();
  c.messages.clear();
}

std::vector<std::string> TracesStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& t : Traces()) {
    if (t.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
  }
  return out;
}

// Lines captured before the call count too, so clear the capture first when a new one is meant.
bool WaitForTrace(const std::string& prefix, int timeout_ms) {
  Capture& c = TheCapture();
  std::unique_lock<std::mutex> hold(c.mutex);
  return c.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
    for (const std::string& t : c.traces) {
      if (t.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  });
}

void HoldTrace(const std::string& prefix) {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  c.hold_prefix = prefix;
}

bool WaitHeld(int timeout_ms) {
  Capture& c = TheCapture();
  std::unique_lock<std::mutex> hold(c.mutex);
  return c.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                            [&c] { return c.holding; });
}

void ReleaseHeldTrace() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> hold(c.mutex);
  // Disarms a prefix that has not matched yet, so no later thread is caught by it.
  c.hold_prefix.clear();
  c.holding = false;
  c.changed.notify_all();
}

uint32_t Address(const char* dotted) {
  uint32_t address = 0;
  os_inet_addr(dotted, &address);
  return address;
}

void ComponentTest::SetUp() {
  ASSERT_NE(Fake(), nullptr) << "the fake framework library did not load";
  Fake()->Reset();
  // Has to follow Reset, which forgets the root directory.
  Fake()->SetRootDirectory(RootDirectory().c_str());
  ClearRootDirectoryCache();
  WriteSettings("");
  ClearCapture();
}

void ComponentTest::TearDown() {
  // Comes first because a thread still held in the sink could keep the release below, or the joins
  // in Reset, waiting forever.
  ReleaseHeldTrace();
  if (component_ != nullptr) ReleaseComponent();
  Fake()->Reset();
  EXPECT_EQ(VarnoDllCanUnloadNow(), 1) << "a component is still live";
  for (const std::string& m : DebuggerMessages()) {
    EXPECT_EQ(m.find("Varno[Error]"), std::string::npos) << m;
  }
}

linkprobe::ILinkProbe* ComponentTest::Create(uint32_t creator) {
  varno::IComponent* made = CreateComponent(linkprobe::kComponentId, creator);
  component_ = static_cast<linkprobe::ILinkProbe*>(made);
  return component_;
}

void ComponentTest::ReleaseComponent() {
  linkprobe::ILinkProbe* component = component_;
  // Forgotten before the release, so TearDown does not release it a second time.
  component_ = nullptr;
  component->Release(1);
}

}  // namespace lptest
