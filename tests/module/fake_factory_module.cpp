// A stand-in factory module for the module tests: its CreateComponent hands
// out whatever object the test program put in (the test's fake component
// factory) and records how it was called. Built three ways: as
// fake_factory.dll, as Morfab.dll in a folder of its own (for the look-up of
// an already loaded factory module), and without CreateComponent.
#include <stdint.h>

#ifdef _WIN32
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

namespace {
void* g_answer = nullptr;
int32_t g_calls = 0;
int32_t g_last_component_id = 0;
uint32_t g_last_creator_id = 0xFFFFFFFFu;
}  // namespace

extern "C" {

FAKE_EXPORT void FakeFactorySetAnswer(void* answer) { g_answer = answer; }

FAKE_EXPORT int32_t FakeFactoryCalls(int32_t* last_component_id, uint32_t* last_creator_id) {
  if (last_component_id != nullptr) *last_component_id = g_last_component_id;
  if (last_creator_id != nullptr) *last_creator_id = g_last_creator_id;
  return g_calls;
}

#ifndef FAKE_FACTORY_NO_CREATE
FAKE_EXPORT void* CreateComponent(int32_t component_id, uint32_t creator_id) {
  ++g_calls;
  g_last_component_id = component_id;
  g_last_creator_id = creator_id;
  return g_answer;
}
#endif
}
