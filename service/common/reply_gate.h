// Whether a decoded query may be answered, the same for the node and the
// server: it is well formed, its source is no broadcast or multicast
// address, and the source's bucket and then the total one have a token. A
// query refused is counted under its reason.
#ifndef LINKPROBE_SERVICE_COMMON_REPLY_GATE_H
#define LINKPROBE_SERVICE_COMMON_REPLY_GATE_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/datagram_loop.h"
#include "common/rate_limit.h"
#include "common/service_counters.h"
#include "schema/qos_cs.h"

namespace service {

struct ReplyLimiters {
  SourceLimiter per_source;
  TotalLimiter total;
};

[[nodiscard]] bool MayAnswer(const QOSCSPkg& request, const Datagram& datagram, double now,
                             const RateSetting& per_source, const RateSetting& total,
                             ReplyLimiters* limiters, DatagramCounters* counters);

// Copies text into a wire string buffer of `size` bytes, cut to size - 1.
void CopyWireText(const std::string& text, char* out, size_t size);
// The game-server group of a reply from settings.
void FillGameServers(const std::string& mask, const std::vector<std::string>& servers,
                     QosCSGameSvrList* out);

// Settings in effect, swapped whole on a reload while the workers read them.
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
