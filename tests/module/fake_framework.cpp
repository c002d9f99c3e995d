/*
 * Test-side ends of the fake framework: a factory that answers from its map, a bridge to the
 * separately loaded fake factory module, and a debugger capture. A test fills the FakeFactory,
 * hands it to the module, and the code under test gets it back through that module's
 * CreateComponent. The loaded module is one instance for the whole program, so its stored answer
 * and call count carry over between tests.
 */
#include "fake_framework.h"

#include <string.h>

#include <mutex>

#include "os/os.h"
#include "os/os_host.h"
#include "support/test_support.h"

varno::IComponent* FakeFactory::GetService(int32_t id, const char* registry_path) {
  requested_ids.push_back(id);
  requested_paths.push_back(registry_path != nullptr ? registry_path : "(null)");
  // An id without an entry gives null, but the request has already been recorded, so tests can
  // check failed look-ups too.
  std::map<int32_t, varno::IComponent*>::iterator it = services.find(id);
  return it != services.end() ? it->second : nullptr;
}

int FakeFactory::GetLogSettings(const char* name, int32_t module_id, uint32_t* debugger,
                                uint32_t* file, varno::LogSettings** out) {
  ++log_requests;
  log_name = name != nullptr ? name : "(null)";
  log_module = module_id;
  *debugger = debugger_flags;
  *file = file_flags;
  *out = settings;
  return 1;
}

namespace {

typedef void (*SetAnswerFn)(void*);
typedef int32_t (*CallsFn)(int32_t*, uint32_t*);

void* FakeModule() {
  // The static initialiser loads once and also keeps a failed load, so later calls get the same
  // null.
  static void* module = [] {
    const std::string file = test_support::ProgramFile("fake_factory.dll");
    return os_module_load(file.c_str());
  }();
  return module;
}

// Serialises appends, since debug text may come from several threads.
std::mutex g_capture_mutex;

void Capture(const char* text, void* context) {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  static_cast<DebugCapture*>(context)->lines.push_back(text);
}

}  // namespace

void* LoadFakeFactoryModule(FakeFactory* factory) {
  SetAnswerFn set = test_support::ModuleSymbol<SetAnswerFn>(FakeModule(), "FakeFactorySetAnswer");
  if (set == nullptr) return nullptr;
  set(static_cast<varno::IComponent*>(factory));
  return FakeModule();
}

// Answers -1 when the export is not found, which a test can tell from a count of zero.
int32_t FakeFactoryModuleCalls(int32_t* last_component_id, uint32_t* last_creator_id) {
  CallsFn calls = test_support::ModuleSymbol<CallsFn>(FakeModule(), "FakeFactoryCalls");
  return calls != nullptr ? calls(last_component_id, last_creator_id) : -1;
}

DebugCapture::DebugCapture() { os_set_debug_sink(Capture, this); }
DebugCapture::~DebugCapture() { os_set_debug_sink(nullptr, nullptr); }
