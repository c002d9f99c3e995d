// Settings in effect, swapped whole on a reload while the workers read them:
// a reader keeps the copy it took for as long as it needs it.
#ifndef LINKPROBE_SERVICE_BASE_CURRENT_SETTINGS_H
#define LINKPROBE_SERVICE_BASE_CURRENT_SETTINGS_H

#include <memory>
#include <mutex>

namespace service {

template <typename T>
class CurrentSettings {
 public:
  explicit CurrentSettings(const T& first) : current_(std::make_shared<const T>(first)) {}
  std::shared_ptr<const T> get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return current_;
  }
  void Set(const T& fresh) {
    auto made = std::make_shared<const T>(fresh);
    std::lock_guard<std::mutex> hold(lock_);
    current_ = made;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const T> current_;
};

}  // namespace service

#endif
