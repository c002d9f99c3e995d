// Watches the module's debugger channel: echoes what arrives and counts the
// trace lines by which the host knows how far the component has come.
#ifndef LINKPROBE_TOOLS_LINE_WATCH_H
#define LINKPROBE_TOOLS_LINE_WATCH_H

#include <stddef.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace lphost {

struct WatchCounts {
  int reports_over = 0;            // "[LinkProbe]_OnStartReport over bred="
  int reports_without_handle = 0;  // "[LinkProbe]_OnStartReport Error m_hXqosHandler=0"
  int reports_sent = 0;            // "[LinkProbe]_OnStartReport node="
  int reports_failed = 0;          // "[LinkProbe]_OnStartReport Error ret=" (no usable node, or
                                   // the send failed)
  // Report requests the full queue refused: the totals of "[LinkProbe]_Run
  // queue has room again, reports dropped total=N" and the refused=N of the
  // line below.
  int reports_refused = 0;
  // "[CLinkProbe]_Uninitialize Error queued events dropped ... reports=N":
  // reports still queued when the component stopped.
  int reports_dropped = 0;
  int creations = 0;  // "[CLinkProbe]_OnCreateQos Out bRed="
  int created = 0;    // ... with bRed=1
  // "[CLinkProbe]_OnThreadEntry Lookup host err": no QoS server's name, so
  // no report will ever be sent.
  int lookup_refused = 0;
  // "[CLinkProbe]_OnCreateQos Retry in N s": a failed creation that is to be
  // tried again (written before its "Out bRed=0").
  int retries_planned = 0;
};

class LineWatch {
 public:
  explicit LineWatch(bool echo) : echo_(echo) {}

  // A piece of debugger text (DebugTextFn).
  static void Receive(const char* text, size_t length, void* self);

  WatchCounts Counts();
  // Waits until the predicate holds for the counts or the deadline passes;
  // answers whether it holds.
  template <typename Predicate>
  bool WaitUntil(std::chrono::steady_clock::time_point deadline, Predicate predicate) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_until(hold, deadline, [&] { return predicate(counts_); });
  }

 private:
  void Feed(const char* text, size_t length);
  void Line(const std::string& line);

  const bool echo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_;
  WatchCounts counts_;
};

}  // namespace lphost

#endif
