// Slots 0-7 of a fake framework object, shared by the test programs' fakes of
// the framework's services and factory. It records what the module asked of
// it (the releases and the auto-free values set), under a lock of its own: a
// component's worker thread may call a service while the test reads.
#ifndef LINKPROBE_TESTS_SUPPORT_FAKE_COMPONENT_H
#define LINKPROBE_TESTS_SUPPORT_FAKE_COMPONENT_H

#include <stdint.h>

#include <mutex>
#include <vector>

namespace test_support {

template <class Interface>
class FakeComponentOf : public Interface {
 public:
  explicit FakeComponentOf(int32_t id) : m_id(id) {}
  // Test objects only: the destructor's table entries follow every slot of
  // the interface, so the slots keep their places.
  virtual ~FakeComponentOf() = default;
  FakeComponentOf(const FakeComponentOf&) = delete;
  FakeComponentOf& operator=(const FakeComponentOf&) = delete;

  int32_t GetComponentID() override { return m_id; }
  int IsAlive() override { return 1; }
  void Release(int force) override {
    std::lock_guard<std::mutex> hold(m_recordLock);
    m_releases.push_back(force);
  }
  int GetAutoFree() override {
    std::lock_guard<std::mutex> hold(m_recordLock);
    return m_autoFree;
  }
  void SetAutoFree(int value) override {
    std::lock_guard<std::mutex> hold(m_recordLock);
    m_autoFree = value;
    m_autoFreeSets.push_back(value);
  }
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}

  // The force argument of every Release, in order.
  std::vector<int> Releases() const {
    std::lock_guard<std::mutex> hold(m_recordLock);
    return m_releases;
  }
  // Every value SetAutoFree was given, in order.
  std::vector<int> AutoFreeSets() const {
    std::lock_guard<std::mutex> hold(m_recordLock);
    return m_autoFreeSets;
  }
  void ForgetRecords() {
    std::lock_guard<std::mutex> hold(m_recordLock);
    m_releases.clear();
    m_autoFreeSets.clear();
    m_autoFree = -1;
  }

 private:
  const int32_t m_id;
  mutable std::mutex m_recordLock;
  std::vector<int> m_releases;
  std::vector<int> m_autoFreeSets;
  int m_autoFree = -1;
};

}  // namespace test_support

#endif
