// Clock sources for tests, installed through the OS layer's hooks and removed
// again when the object goes.
#ifndef LINKPROBE_TESTS_XQOS_FAKE_CLOCKS_H
#define LINKPROBE_TESTS_XQOS_FAKE_CLOCKS_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "os/os.h"
#include "os/os_host.h"

namespace fake_clocks {

inline uint64_t SteadyMicroseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A monotonic clock that runs `factor` times faster than real time, so the
// 3000 ms node deadline passes in 3000 / factor ms.
class FastMonotonic {
 public:
  explicit FastMonotonic(uint64_t factor) : factor_(factor), start_(SteadyMicroseconds()) {
    os_set_monotonic_source(&FastMonotonic::Read, this);
  }
  ~FastMonotonic() { os_set_monotonic_source(nullptr, nullptr); }

 private:
  static uint64_t Read(void* context) {
    auto* self = static_cast<FastMonotonic*>(context);
    return 1000000000ull + (SteadyMicroseconds() - self->start_) * self->factor_;
  }
  uint64_t factor_;
  uint64_t start_;
};

// A monotonic clock that answers the given readings in turn, then keeps the
// last one; counts the readings.
class ScriptedMonotonic {
 public:
  explicit ScriptedMonotonic(std::vector<uint64_t> readings) : readings_(std::move(readings)) {
    os_set_monotonic_source(&ScriptedMonotonic::Read, this);
  }
  ~ScriptedMonotonic() { os_set_monotonic_source(nullptr, nullptr); }
  int reads() const { return reads_; }

 private:
  static uint64_t Read(void* context) {
    auto* self = static_cast<ScriptedMonotonic*>(context);
    size_t at = static_cast<size_t>(self->reads_++);
    return at < self->readings_.size() ? self->readings_[at] : self->readings_.back();
  }
  std::vector<uint64_t> readings_;
  std::atomic<int> reads_{0};
};

// A monotonic clock that stands still until the test moves it on.
class ManualMonotonic {
 public:
  ManualMonotonic() { os_set_monotonic_source(&ManualMonotonic::Read, this); }
  ~ManualMonotonic() { os_set_monotonic_source(nullptr, nullptr); }
  void Advance(uint64_t microseconds) { now_ += microseconds; }

 private:
  static uint64_t Read(void* context) {
    return static_cast<ManualMonotonic*>(context)->now_.load();
  }
  std::atomic<uint64_t> now_{1000000000ull};
};

// A system clock that reads the real time until `after` readings, and from
// then on the real time shifted by `shift_100ns` (an administrator setting
// the clock during a query).
class JumpingSystemTime {
 public:
  JumpingSystemTime(int after, int64_t shift_100ns) : after_(after), shift_(shift_100ns) {
    base_ = 116444736000000000ull + 17040672000000000ull;  // 2024-01-01
    start_ = SteadyMicroseconds();
    os_set_system_time_source(&JumpingSystemTime::Read, this);
  }
  ~JumpingSystemTime() { os_set_system_time_source(nullptr, nullptr); }
  int reads() const { return reads_; }

 private:
  static uint64_t Read(void* context) {
    auto* self = static_cast<JumpingSystemTime*>(context);
    uint64_t now = self->base_ + (SteadyMicroseconds() - self->start_) * 10u;
    if (self->reads_++ >= self->after_)
      now = static_cast<uint64_t>(static_cast<int64_t>(now) + self->shift_);
    return now;
  }
  int after_;
  int64_t shift_;
  uint64_t base_ = 0;
  uint64_t start_ = 0;
  std::atomic<int> reads_{0};
};

}  // namespace fake_clocks

#endif
