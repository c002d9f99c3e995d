// The IComponent slots 0-7 every object of the stand-in answers. The slots
// carry no data of their own, so that a second interface of a service (the
// host-lookup listeners) directly follows the first table pointer; the
// auto-free flag lives in the derived object (CRTP).
#ifndef MORFAB_SERVICE_SLOTS_H
#define MORFAB_SERVICE_SLOTS_H

#include <stdint.h>

#include <atomic>

namespace morfab {

// The auto-free flag of a service object: stored, handed back, otherwise
// without effect (services go back through return-service).
struct AutoFreeFlag {
  std::atomic<int> value{0};
};

template <class Derived, class Interface, int32_t kId>
class ServiceSlots : public Interface {
 public:
  int32_t GetComponentID() override { return kId; }
  int IsAlive() override { return 1; }
  // Services belong to the component factory and are destroyed only when they
  // are given back (return-service); a Release of any force leaves them be.
  void Release(int) override {}
  int GetAutoFree() override { return static_cast<Derived*>(this)->auto_free.value.load(); }
  void SetAutoFree(int value) override {
    static_cast<Derived*>(this)->auto_free.value.store(value);
  }
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}

 protected:
  ServiceSlots() = default;
  ~ServiceSlots() = default;
};

}  // namespace morfab

#endif
