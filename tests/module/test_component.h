// A component of the tests, built on the component base: its interface has
// the shape of a real component's (slots 8-12 its own operations, 13
// Uninitialize, 14 GetRegistryPath), and it counts what the base calls.
#ifndef LINKPROBE_TESTS_MODULE_TEST_COMPONENT_H
#define LINKPROBE_TESTS_MODULE_TEST_COMPONENT_H

#include <stdint.h>

#include <atomic>

#include "module/component_base.h"
#include "varno/component.h"

class ITestComponent : public varno::IComponent {
 public:
  virtual int Slot8() = 0;                                                          // slot 8
  virtual int Slot9() = 0;                                                          // slot 9
  virtual int Slot10() = 0;                                                         // slot 10
  virtual int Slot11() = 0;                                                         // slot 11
  virtual int Slot12() = 0;                                                         // slot 12
  virtual void Uninitialize() = 0;                                                  // slot 13
  virtual void GetRegistryPath(const char* text, char* destination, int size) = 0;  // slot 14

 protected:
  ~ITestComponent() = default;
};

struct TestComponentCounters {
  std::atomic<int> constructed{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> uninitialized{0};
  std::atomic<int> releases{0};
};

class CTestComponent : public CComponentBase<ITestComponent> {
 public:
  CTestComponent(int32_t id, TestComponentCounters* counters, void (*on_destroy)() = nullptr)
      : m_nId(id), m_pCounters(counters), m_pOnDestroy(on_destroy) {
    ++m_pCounters->constructed;
  }
  ~CTestComponent() override {
    ++m_pCounters->destroyed;
    if (m_pOnDestroy != nullptr) m_pOnDestroy();
  }

  int32_t GetComponentID() override { return m_nId; }
  void Release(int force) override {
    ++m_pCounters->releases;
    CComponentBase<ITestComponent>::Release(force);
  }
  // Slots 8-12 answer their slot number, so a host calling through the raw
  // table can tell which slot it reached.
  int Slot8() override { return 8; }
  int Slot9() override { return 9; }
  int Slot10() override { return 10; }
  int Slot11() override { return 11; }
  int Slot12() override { return 12; }
  void Uninitialize() override { ++m_pCounters->uninitialized; }

  void SetReleaseGuard(int32_t value) { m_nReleaseGuard = value; }
  void SetHoldCount(int32_t value) { m_nHoldCount = value; }

 private:
  int32_t m_nId;
  TestComponentCounters* m_pCounters;
  void (*m_pOnDestroy)();
};

#endif
