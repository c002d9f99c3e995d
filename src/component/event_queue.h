// The component's event queue: a first-in first-out ring of event codes that
// the host's threads fill and the worker thread empties. It lives inside the
// component, so queueing never allocates and never fails for want of memory.
//
// Report requests are bounded: without a finished host lookup the worker takes
// nothing, and a host that keeps asking for reports would otherwise grow the
// queue forever. The create event is never refused; it has a slot of its own.
// Not thread-safe: the component lock guards every call.
#ifndef LINKPROBE_COMPONENT_EVENT_QUEUE_H
#define LINKPROBE_COMPONENT_EVENT_QUEUE_H

#include <stdint.h>

namespace linkprobe {

enum : int32_t {
  kEventCreateQos = 1,  // create the probe handle
  kEventReport = 2,     // send one report
};

class EventQueue {
 public:
  // Report requests kept at most; one more is refused.
  static constexpr int32_t kMaxReports = 4096;
  // Create events kept at most (one per Initialize, and Initialize runs once).
  static constexpr int32_t kMaxCreates = 1;
  static constexpr int32_t kCapacity = kMaxReports + kMaxCreates;

  EventQueue() = default;

  // Appends a code; 0 when the queue holds as many events of that kind as it
  // may (the queue is then unchanged), else 1.
  [[nodiscard]] int Push(int32_t code) {
    if (code == kEventReport) {
      if (reports_ >= kMaxReports) return 0;
    } else if (others_ >= kMaxCreates) {
      return 0;
    }
    events_[(head_ + count_) % kCapacity] = code;
    ++count_;
    if (code == kEventReport) {
      ++reports_;
    } else {
      ++others_;
    }
    return 1;
  }

  // Takes the first code into *code; 0 when the queue is empty.
  [[nodiscard]] int Pop(int32_t* code) {
    if (count_ == 0) return 0;
    *code = events_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    if (*code == kEventReport) {
      --reports_;
    } else {
      --others_;
    }
    return 1;
  }

  // Drops every event.
  void Clear() { head_ = count_ = reports_ = others_ = 0; }

  int32_t Size() const { return count_; }
  int32_t Reports() const { return reports_; }

 private:
  int32_t events_[kCapacity] = {};
  int32_t head_ = 0;
  int32_t count_ = 0;
  int32_t reports_ = 0;
  int32_t others_ = 0;
};

}  // namespace linkprobe

#endif
